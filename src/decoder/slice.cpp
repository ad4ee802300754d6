// The slice and macroblock layers (ISO/IEC 13818-2, 6.2.4, 6.2.5 and 7.6.3).
#include "core/numeric.h"
#include "decoder/blocks.h"
#include "decoder/picture_state.h"
#include "decoder/reconstruction.h"
#include "decoder/vlc_lookup.h"

namespace tarvex {
namespace {

// An f_code outside 1 to 9, such as the 15 that MPEG-2 gives an unused direction, makes
// read_vector_set fail. At 9 a component stays within -4096 to 4095, so even doubled it fits
// int16_t.
constexpr int max_f_code = 9;
// A start code prefix is 23 zeros and a one, so this many zeros where a macroblock could begin
// mean that the slice is over.
constexpr int start_code_zeros = 23;

// Both markers are negative, because real increments start at 1 and get_mb_address_increment
// returns 0 for an error.
constexpr int address_escape = -1;
constexpr int address_stuffing = -2;
constexpr vlc_lookup<11> address_increment_lookup(vlc::address_increment,
                                                  {{address_escape, vlc::macroblock_escape},
                                                   {address_stuffing, vlc::macroblock_stuffing}});

using type_lookup = vlc_lookup<6>;
// By picture_coding_type - 1.
constexpr std::array macroblock_type_lookups{
    type_lookup(vlc::macroblock_type_i), type_lookup(vlc::macroblock_type_p),
    type_lookup(vlc::macroblock_type_b), type_lookup(vlc::macroblock_type_d)};
constexpr vlc_lookup<9> block_pattern_lookup(vlc::coded_block_pattern);
constexpr vlc_lookup<10> motion_code_lookup(vlc::motion_code);
constexpr vlc_lookup<2> dmvector_lookup(vlc::dmvector);

// The functions that return bool return false after a syntax error.
template <bool Mpeg2>
class slice_decoder {
public:
    slice_decoder(picture_state& picture, const syntax_unit& slice)
        : picture_(picture), header_(picture.header), seq_(picture.seq), in_(slice.payload()),
          row_(static_cast<int>(slice.code() - start_code::first_slice)), buffer_(picture)
    {
    }

    // Alternates between decoding a macroblock and reading the increment to the next. As
    // finish_macroblock has already advanced address_, an increment of 1 goes straight on, and 3
    // puts two skipped macroblocks in between.
    bool run()
    {
        read_slice_header();
        const int limit = picture_.mb_limit();
        int increment = get_mb_address_increment(limit);
        // With 45 columns, row 2 and increment 1 give address 90. A larger first increment only
        // moves the start; it produces no skipped macroblocks.
        address_ = row_ * seq_.mb_columns + increment - 1;
        if (increment == 0 || address_ >= limit)
            return false;

        // The slice header and the first increment are charged to no macroblock. Later increments
        // count towards the next macroblock that is not skipped.
        reported_bits_ = in_.bits_consumed();
        while (decode_macroblock()) {
            if (address_ == limit || in_.show_bits(start_code_zeros) == 0)
                return ends_with_zeros();
            increment = get_mb_address_increment(limit);
            if (increment == 0)
                return false;
            for (; increment > 1; --increment) {
                skip_macroblock();
                if (address_ == limit)
                    return ends_with_zeros();
            }
        }
        return false;
    }

private:
    // Only zero stuffing may follow the last macroblock. Decoders that read on behind it, or that
    // take the slice for cut short, show other pictures.
    bool ends_with_zeros()
    {
        if (!in_.only_zeros_left())
            picture_.damage.forbidden = true;
        return true;
    }

    void read_slice_header()
    {
        // An extension of 1 turns row 5 of the start code into row 133.
        if (Mpeg2 && seq_.vertical_size > max_plain_slice_height)
            row_ += 128 * in_.get_bits(3);
        read_quantiser();
        // intra_slice and its reserved bits have the form of extra_information_slice.
        while (in_.get_bit())
            in_.flush_bits(8);
    }

    void read_quantiser()
    {
        const int code = in_.get_bits(5);
        if (code == 0)
            picture_.damage.forbidden = true;
        // The scale stays in mb_ until another code replaces it, which is how macroblocks without
        // the quant flag inherit it.
        mb_.mquant = static_cast<int16_t>(scale_of_code(code, header_.q_scale_type));
    }

    // 0 after a syntax error. Escapes stop counting once they are past `limit`.
    int get_mb_address_increment(int limit)
    {
        for (int escaped = 0;;) {
            const int value = address_increment_lookup.read(in_);
            if (value == no_code)
                return 0;
            // Two escapes and a 5 give 33 + 33 + 5 = 71. The cap keeps a long run of escapes from
            // overflowing, and a capped sum still reaches the end of the picture.
            if (value == address_escape)
                escaped = std::min(escaped + vlc::max_address_increment, limit);
            else if (value != address_stuffing)
                return escaped + value;
        }
    }

    // Reads everything in bitstream order, then settles the predictors, then reconstructs. Nothing
    // is stored until all reads have succeeded, so a syntax error leaves the target as it was at
    // this macroblock.
    bool decode_macroblock()
    {
        if (!read_macroblock_modes())
            return false;
        if (mb_.macroblock_type & mb_type::quant)
            read_quantiser();

        // Concealment vectors are read like forward ones although an intra macroblock is not
        // predicted; they remain as predictors for the vectors that follow.
        const bool concealed = mb_.is_intra() && header_.concealment_motion_vectors;
        if ((mb_.uses(forward) || concealed) && !read_vector_set(forward))
            return false;
        if (mb_.uses(backward) && !read_vector_set(backward))
            return false;
        if (concealed)
            in_.flush_bits(1); // marker_bit

        if (!read_coded_block_pattern() || !read_blocks())
            return false;
        if (header_.is(pic_type::d))
            in_.flush_bits(1); // end_of_macroblock
        // Tested before anything is stored, so a macroblock that ran past the end of the slice
        // does not reach the picture.
        if (in_.overran())
            return false;

        if (!mb_.is_intra())
            dc_pred_ = {};
        // Must come before finish_macroblock: a P macroblock without forward motion is predicted
        // with the zero vector set here. After an intra macroblock, the reset gives the next one
        // its predictors.
        if (mb_.is_intra() ? !concealed : header_.is(pic_type::p) && !mb_.uses(forward))
            reset_vectors();
        // read_macroblock_modes left the motion type at none, with which no prediction would be
        // made.
        if (!mb_.is_intra() && !mb_.uses(forward) && !mb_.uses(backward))
            predict_whole();

        mb_.mb_flags = 0;
        mb_.mb_bits = saturate<int16_t>(static_cast<int64_t>(in_.bits_consumed() - reported_bits_));
        reported_bits_ = in_.bits_consumed();
        finish_macroblock(std::span(blocks_).first(seq_.blocks_per_mb));
        return true;
    }

    // In a B picture it has the directions and the vectors of the macroblock before it.
    void skip_macroblock()
    {
        if (header_.is(pic_type::i))
            picture_.damage.forbidden = true;
        dc_pred_ = {};
        // Clearing the type drops an intra flag too, so a skipped P macroblock is predicted. In
        // other pictures the old type stays, and with it the directions that a B macroblock
        // repeats.
        if (header_.is(pic_type::p)) {
            mb_.macroblock_type = 0;
            reset_vectors();
        }
        predict_whole();
        mb_.mb_flags = mb_flag::skipped;
        mb_.mb_bits = 0;
        mb_.dct_type = 0;
        mb_.coded_block_pattern = 0;
        finish_macroblock({});
    }

    void finish_macroblock(std::span<block> blocks)
    {
        const decode_job& job = picture_.job;
        // The callback goes first, because reconstruct transforms the blocks in place and address_
        // must still be that of this macroblock.
        if (job.mb_info_callback)
            job.mb_info_callback(job.mb_info_arg, {header_, address_, mb_, blocks});
        buffer_.reconstruct(address_, mb_, blocks);
        ++picture_.mbs_decoded;
        ++address_;
    }

    void reset_vectors()
    {
        for (auto& pair : mb_.mv)
            pair[forward] = pair[backward] = {};
    }

    // The motion type of a macroblock that has none in the stream: one vector for all of it, into
    // the frame or into the field of its own parity.
    void predict_whole()
    {
        mb_.motion_type = header_.is_frame() ? mb_motion::frame : mb_motion::field;
        for (const direction dir : directions)
            mb_.field_select[0][dir] = static_cast<uint8_t>(header_.parity());
    }

    bool read_macroblock_modes()
    {
        // The index cannot be negative, because decode_stream passes on no slice of a picture
        // whose type is none.
        const int type =
            macroblock_type_lookups[static_cast<int>(header_.picture_coding_type) - 1].read(in_);
        if (type == no_code)
            return false;
        mb_.macroblock_type = static_cast<uint8_t>(type);
        mb_.motion_type = mb_motion::none;
        mb_.dmv = {};
        for (auto& pair : mb_.field_select)
            pair[forward] = pair[backward] = 0;

        const bool frames_only = header_.is_frame() && header_.frame_pred_frame_dct;
        if (type & mb_type::bidirectional)
            mb_.motion_type = frames_only ? mb_motion::frame : mb_motion(in_.get_bits(2));
        else if (mb_.is_intra() && header_.concealment_motion_vectors)
            predict_whole();

        const bool has_blocks = type & (mb_type::intra | mb_type::pattern);
        // The order of the conditions decides whether a bit is consumed: dct_type is present only
        // in frame pictures without frame_pred_frame_dct, and only for macroblocks with blocks.
        mb_.dct_type = header_.is_frame() && !frames_only && has_blocks && in_.get_bit();
        return true;
    }

    bool read_vector_set(direction dir)
    {
        const xy f_code = header_.f_code[dir];
        if (std::min(f_code.x, f_code.y) < 1 || std::max(f_code.x, f_code.y) > max_f_code)
            return false;

        const mb_motion motion = mb_.motion_type;
        const bool field_format = !header_.is_frame() || motion != mb_motion::frame;
        const bool dual_prime = motion == mb_motion::dual_prime && dir == forward;
        // Two vectors come with `field` in a frame picture and with `frame` in a field picture,
        // where it stands for 16x8 halves.
        const int count =
            motion == (header_.is_frame() ? mb_motion::field : mb_motion::frame) ? 2 : 1;

        for (int i = 0; i < count; ++i) {
            if (field_format && !dual_prime)
                mb_.field_select[i][dir] = in_.get_bit();
            if (!read_vector(mb_.mv[i][dir], dir, field_format && header_.is_frame(), dual_prime))
                return false;
        }
        // A lone vector updates both predictors, so a later macroblock with two vectors starts
        // both from it.
        if (count == 1) {
            mb_.mv[1][dir] = mb_.mv[0][dir];
            mb_.field_select[1][dir] = mb_.field_select[0][dir];
        }
        return true;
    }

    bool read_vector(motion_vector& vector, direction dir, bool doubled_y, bool dual_prime)
    {
        const bool full_pel = header_.full_pel[dir];
        if (!read_component(vector.x, header_.f_code[dir].x, full_pel))
            return false;
        // Each dmvector directly follows the component it belongs to, so the reads cannot be
        // grouped.
        if (dual_prime)
            mb_.dmv.x = read_dmvector();
        // Field vectors in a frame picture count field lines; keeping y doubled puts them in the
        // same unit as frame vectors, so either can predict the other.
        if (!read_component(vector.y, header_.f_code[dir].y, full_pel || doubled_y))
            return false;
        if (dual_prime)
            mb_.dmv.y = read_dmvector();
        return true;
    }

    // Updates a predictor. A `doubled` one is kept at twice the unit of the stream.
    bool read_component(int16_t& predictor, int f_code, bool doubled)
    {
        const int magnitude = motion_code_lookup.read(in_);
        if (magnitude == no_code)
            return false;

        int value = predictor >> int{doubled};
        if (magnitude != 0) {
            const int r_size = f_code - 1;
            const int limit = 16 << r_size;
            const bool negative = in_.get_bit();
            // With f_code 3, r_size is 2 and limit 64. Magnitude 5 and residual bits of 3 make a
            // delta of (4 << 2) + 3 + 1 = 20. A predictor of 50 then becomes 70, which wraps to 70
            // - 128 = -58.
            const int delta = ((magnitude - 1) << r_size) + (r_size ? in_.get_bits(r_size) : 0) + 1;
            value += negative ? -delta : delta;
            if (negative ? value < -limit : value >= limit)
                value += negative ? 2 * limit : -2 * limit;
        }
        predictor = static_cast<int16_t>(doubled ? 2 * value : value);
        return true;
    }

    // The codes 0, 10 and 11 cover every bit pattern, so there is no syntax error to report.
    int16_t read_dmvector() { return static_cast<int16_t>(dmvector_lookup.read(in_)); }

    bool read_coded_block_pattern()
    {
        // With no pattern in the stream an intra macroblock has all its blocks, 63 for 4:2:0, and
        // another has none.
        int pattern = mb_.is_intra() ? (1 << seq_.blocks_per_mb) - 1 : 0;
        if (mb_.macroblock_type & mb_type::pattern) {
            pattern = block_pattern_lookup.read(in_);
            if (pattern == no_code)
                return false;
            // The code covers the six blocks of 4:2:0, and each further block appends one bit. In
            // 4:2:2, a pattern of 32 and the bits 01 give 129, which names blocks 0 and 7.
            if (const int further = seq_.blocks_per_mb - block_count(chroma::yuv420))
                pattern = pattern << further | in_.get_bits(further);
        }
        mb_.coded_block_pattern = static_cast<int16_t>(pattern);
        return true;
    }

    bool read_blocks()
    {
        const block_context context{header_, picture_.matrices, mb_.mquant};
        for (int i = 0; i < seq_.blocks_per_mb; ++i) {
            block& out = blocks_[i];
            // Cleared before the test, because the callback is shown the blocks that are not coded
            // as well.
            out = {};
            if (!is_coded_block(mb_.coded_block_pattern, i, seq_.blocks_per_mb))
                continue;
            if (mb_.is_intra() ? !decode_intra_block<Mpeg2>(in_, context, i, dc_pred_, out)
                               : !decode_non_intra_block<Mpeg2>(in_, context, i, out))
                return false;
        }
        return true;
    }

    picture_state& picture_;
    const picture_header& header_;
    const sequence_params& seq_;
    bit_reader in_;
    int row_;
    int address_ = 0;
    uint64_t reported_bits_ = 0;

    // From one macroblock to the next it carries the quantiser, and its vectors as the predictors.
    mb_info mb_;
    dc_predictors dc_pred_{};
    std::array<block, max_blocks> blocks_;
    macroblock_buffer buffer_;
};

} // namespace

bool decode_slice(picture_state& picture, const syntax_unit& slice)
{
    return picture.seq.mpeg2 ? slice_decoder<true>(picture, slice).run()
                             : slice_decoder<false>(picture, slice).run();
}

} // namespace tarvex
