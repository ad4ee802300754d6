/*
 * Turns macroblock records and quantised levels into slice bits while tracking what a decoder will
 * predict: vectors, DC values, the quantiser and the address increment. `put_macroblock` drives
 * the work: it secures room, starts a slice where one is due, then either counts the macroblock as
 * skipped or settles its type and writes header and blocks. The type has to be settled before the
 * header, since that step may also alter the pattern and vectors. The next macroblock's bits
 * depend on the predictors left behind, so calls must follow raster order, with `finish` after the
 * last.
 */
#include "coding/slice_writer.h"

#include "coding/code_lookup.h"

#include <cstdlib>

namespace tarvex {
namespace {

// A slice header, the escapes of the widest row, four vectors and the rest stay well below this.
constexpr int max_header_bytes = 128;
// Room is checked once per macroblock, so this has to cover the largest one whole, slice header
// included.
constexpr int macroblock_room =
    max_header_bytes + max_blocks * max_block_bytes + bit_packer::overhang;

// The blocks that a coded_block_pattern code covers; further ones get a bit each.
constexpr int pattern_code_blocks = 6;

constexpr code_lookup<1, vlc::max_address_increment> address_codes{vlc::address_increment};
constexpr per_type<code_lookup<0, 31>> type_codes{
    {vlc::macroblock_type_i}, {vlc::macroblock_type_p}, {vlc::macroblock_type_b}};
constexpr code_lookup<0, 63> pattern_codes{vlc::coded_block_pattern};
constexpr code_lookup<0, vlc::max_motion_code> motion_codes{vlc::motion_code};
constexpr code_lookup<-1, 1> dmvector_codes{vlc::dmvector};

// One component of a vector's difference from its predictor (the inverse of 7.6.3.1).
bit_field vector_difference(int difference, int f_code)
{
    const int r_size = f_code - 1;
    const int half_range = vlc::max_motion_code << r_size;
    // Wraps the difference into the range that `f_code` can express, which the decoder undoes.
    // With `f_code` 2 the range is -32 to 31, and 40 becomes -24. Its 23 steps then give motion
    // code 12 and the residual bit 1.
    const int wrapped = ((difference + half_range) & (2 * half_range - 1)) - half_range;
    // A difference of 0, with -1 steps, has neither sign nor residual. It is too erratic to branch
    // on.
    const int steps = std::abs(wrapped) - 1;
    const bit_field tail = sign_of(wrapped) + low_bits(steps, r_size);
    return motion_codes[(steps >> r_size) + 1] +
           low_bits(static_cast<int>(tail.bits), tail.length * (wrapped != 0));
}

bit_field quantiser_scale_code(int mquant, bool q_scale_type)
{
    return low_bits(code_of_scale(mquant, q_scale_type), 5);
}

} // namespace

slice_writer::slice_writer(const sequence_params& seq, const picture_params& pic,
                           const kernel_table& kernels, memory_bufstream& stream)
    : seq_(seq), pic_(pic), coders_(select_block_coders(kernels, seq.mpeg2, pic)), stream_(stream),
      bits_(stream.chunk().data())
{
    stream.rewind();
    reset_dc_predictors();
}

bool slice_writer::put_macroblock(mb_info& mb, int column, int row, const block* levels)
{
    if (!make_room())
        return false;
    // Taken after `make_room`, which may move the position to another chunk. The packer may still
    // hold bits from earlier macroblocks; subtracting them leaves in `mb_bits` what this one adds,
    // with any slice header before it.
    const uint8_t* start = bits_.position();
    const int64_t earlier_bits = bits_.bits_since(start);
    if (starts_slice(column))
        put_slice_header(column, row, mb.mquant);

    // A slice must begin and end with a coded macroblock, and one may begin with any row.
    const bool inside_row = column > 0 && column < seq_.mb_columns - 1;
    if (inside_row && is_implied(mb)) {
        mb.mb_flags |= mb_flag::skipped;
        // Two skipped macroblocks after a coded one make the next increment 3.
        ++mb_increment_;
    } else {
        mb.mb_flags &= ~mb_flag::skipped;
        mb.macroblock_type = coded_type(mb);
        put_mb_header(mb);
        mb_increment_ = 1;
        if (mb.is_intra())
            put_intra_blocks(levels);
        else
            put_non_intra_blocks(levels, mb.coded_block_pattern);
    }

    // Read after `coded_type`, which may have turned a macroblock without motion into a forward
    // one.
    prev_directions_ = mb.macroblock_type & mb_type::bidirectional;
    if (prev_directions_ == 0)
        pmv_ = {};
    // DC prediction runs only through consecutive intra macroblocks; a skipped one breaks the
    // chain too.
    if (!mb.is_intra())
        reset_dc_predictors();
    mb.mb_bits = static_cast<int16_t>(bits_.bits_since(start) - earlier_bits);
    return true;
}

uint32_t slice_writer::finish()
{
    bits_.align();
    stream_.commit(&stream_, static_cast<uint32_t>(bits_.position() - stream_.chunk().data()));
    return last_slice_byte_;
}

inline bool slice_writer::make_room()
{
    // Kept as an offset, because after growing the old position need not lie in the chunk. On
    // failure nothing has been written and the record is untouched.
    const auto used = static_cast<size_t>(bits_.position() - stream_.chunk().data());
    if (stream_.chunk().size() - used >= macroblock_room) [[likely]]
        return true;
    if (!stream_.grow(macroblock_room))
        return false;
    bits_.move_to(stream_.chunk().data() + used);
    return true;
}

// An MPEG-1 slice goes on for as long as this writer does.
inline bool slice_writer::starts_slice(int column) const
{
    // With `d10_intra_only` each macroblock is a slice, and in MPEG-2 each row. Otherwise
    // `prev_mquant_` is 0 only before the writer's first slice, so no second one starts.
    return seq_.d10_intra_only || (column == 0 && (seq_.mpeg2 || prev_mquant_ == 0));
}

void slice_writer::put_slice_header(int column, int row, int mquant)
{
    const auto start_code_of = [](int position) {
        return bit_field{start_code::first_slice + position, 32};
    };

    bits_.align();
    // An offset from the chunk's start, so that it stays valid when the stream grows.
    last_slice_byte_ = static_cast<uint32_t>(bits_.position() - stream_.chunk().data());
    // Tall pictures have more rows than there are slice start codes. Row 130 is written as start
    // code position 2 with 1 in the three extension bits.
    if (seq_.mpeg2 && seq_.vertical_size > max_plain_slice_height) {
        bits_.put(start_code_of(row & 127));
        bits_.put(low_bits(row >> 7, 3));
    } else {
        bits_.put(start_code_of(row));
    }
    bits_.put(quantiser_scale_code(mquant, pic_.q_scale_type));
    bits_.put({0, 1}); // extra_bit_slice

    // The header has just named this quantiser, so the slice's first macroblock needs no change of
    // its own.
    prev_mquant_ = mquant;
    // The first increment counts from the start of the row: a slice that begins in column 5 starts
    // with 6.
    mb_increment_ = column + 1;
    pmv_ = {};
    reset_dc_predictors();
}

// Whether a decoder would make up exactly this macroblock for a skipped one (7.6.6).
inline bool slice_writer::is_implied(const mb_info& mb) const
{
    if (mb.is_intra() || mb.coded_block_pattern != 0)
        return false;
    // In a P picture a skipped macroblock means a zero vector, so one that uses forward prediction
    // is coded whatever its vector is.
    if (pic_.is(pic_type::p))
        return !mb.uses(forward);
    // In a B picture the decoder repeats the directions and vectors of the macroblock before, so
    // both have to match.
    return mb.motion_type == mb_motion::frame &&
           (mb.macroblock_type & mb_type::bidirectional) == prev_directions_ &&
           (!mb.uses(forward) || mb.mv[0][forward] == pmv_[0][forward]) &&
           (!mb.uses(backward) || mb.mv[0][backward] == pmv_[0][backward]);
}

// The macroblock_type that expresses the modes, with the rest of the record made to agree.
inline uint8_t slice_writer::coded_type(mb_info& mb) const
{
    // A macroblock without coefficients drops this flag below. `prev_mquant_` then stays as it
    // was, and the next macroblock is still compared with the quantiser that the decoder holds.
    const uint8_t quant = mb.mquant != prev_mquant_ ? mb_type::quant : 0;
    if (mb.is_intra()) {
        mb.coded_block_pattern = static_cast<int16_t>((1 << seq_.blocks_per_mb) - 1);
        return mb_type::intra | quant;
    }
    const uint8_t motion = mb.macroblock_type & mb_type::bidirectional;
    if (mb.coded_block_pattern != 0)
        return motion | mb_type::pattern | quant;
    if (motion != 0)
        return motion;

    // There is no type for "no motion, not coded", so the zero vector has to be spelt out.
    mb.motion_type = mb_motion::frame;
    // In a P picture this happens only in the first and last columns, where skipping is not
    // allowed.
    mb.mv[0][forward] = {};
    return mb_type::forward;
}

inline void slice_writer::put_mb_header(const mb_info& mb)
{
    const int type = mb.macroblock_type;
    // A working copy, stored back at the end. Until then everything has to go through it, which is
    // why the vectors take the packer as an argument.
    bit_packer bits = bits_;

    int increment = mb_increment_;
    // With a largest increment of 33, 40 is written as one escape and the code for 7.
    for (; increment > vlc::max_address_increment; increment -= vlc::max_address_increment)
        bits.put(field_of(vlc::macroblock_escape));

    bit_field modes = address_codes[increment] + type_codes[pic_.picture_type][type];
    if (!pic_.frame_pred_frame_dct) {
        if (type & mb_type::bidirectional)
            modes = modes + low_bits(static_cast<int>(mb.motion_type), 2);
        // Intra macroblocks get here with a full pattern from `coded_type`, so they carry their
        // `dct_type` as well.
        if (mb.coded_block_pattern != 0)
            modes = modes + low_bits(mb.dct_type, 1);
    }
    if (type & mb_type::quant) {
        modes = modes + quantiser_scale_code(mb.mquant, pic_.q_scale_type);
        prev_mquant_ = mb.mquant;
    }
    bits.put(modes);

    for (const direction dir : directions) {
        if (mb.uses(dir))
            put_motion_vectors(bits, mb, dir);
    }
    // Intra types lack this flag, as all their blocks are coded. With 8 blocks, pattern 10110101
    // is split into the code for 101101 and the two bits 01.
    if (type & mb_type::pattern) {
        const int further_blocks = seq_.blocks_per_mb - pattern_code_blocks;
        bits.put(pattern_codes[mb.coded_block_pattern >> further_blocks] +
                 low_bits(mb.coded_block_pattern, further_blocks));
    }
    bits_ = bits;
}

inline void slice_writer::put_motion_vectors(bit_packer& bits, const mb_info& mb, direction dir)
{
    const xy f_code = pic_.f_code[dir];
    if (mb.motion_type == mb_motion::frame) {
        const motion_vector vector = mb.mv[0][dir];
        bits.put(vector_difference(vector.x - pmv_[0][dir].x, f_code.x));
        bits.put(vector_difference(vector.y - pmv_[0][dir].y, f_code.y));
        // Both predictors take the vector, since a later field vector may be predicted from
        // either.
        pmv_[0][dir] = pmv_[1][dir] = vector;
        return;
    }

    // These vectors are coded in field lines, and a decoder doubles them for its predictors.
    const auto put_field_vector = [&](int index, bit_field after_x, bit_field after_y) {
        const motion_vector vector = mb.mv[index][dir];
        motion_vector& predictor = pmv_[index][dir];
        bits.put(vector_difference(vector.x - predictor.x, f_code.x) + after_x);
        // With y at 11 and a predictor of 6, 5 - 3 = 2 is coded. The predictor becomes 10, which
        // is what a decoder gets by doubling 5; keeping 11 would let the two drift apart.
        bits.put(vector_difference((vector.y >> 1) - (predictor.y >> 1), f_code.y) + after_y);
        predictor = {vector.x, static_cast<int16_t>(vector.y & ~1)};
    };
    if (mb.motion_type == mb_motion::dual_prime) {
        put_field_vector(0, dmvector_codes[mb.dmv.x], dmvector_codes[mb.dmv.y]);
        // Only one vector is sent, yet the decoder updates both predictors.
        pmv_[1][dir] = pmv_[0][dir];
        return;
    }
    for (const int field : {0, 1}) {
        bits.put(low_bits(mb.field_select[field][dir], 1));
        put_field_vector(field, {}, {});
    }
}

inline void slice_writer::put_intra_blocks(const block* levels)
{
    for (int index = 0; index < seq_.blocks_per_mb; ++index) {
        const bool chroma_block = index >= luma_blocks;
        // Luma shares predictor 0. The chroma blocks alternate, even indices using 1 and odd ones
        // 2.
        int& predictor = dc_predictor_[chroma_block ? 1 + index % 2 : 0];
        const int dc = levels[index][0];
        coders_.put_intra_block(bits_, coders_.scan_block, levels[index], dc - predictor,
                                chroma_block);
        predictor = dc;
    }
}

inline void slice_writer::put_non_intra_blocks(const block* levels, unsigned pattern)
{
    for_each_coded_block(pattern, seq_.blocks_per_mb, [&](int index) {
        coders_.put_non_intra_block(bits_, coders_.scan_block, levels[index]);
    });
}

inline void slice_writer::reset_dc_predictors()
{
    // The middle of the DC range: 128 at precision 0 and 512 at precision 2.
    dc_predictor_.fill(128 << seq_.dc_precision);
}

} // namespace tarvex
