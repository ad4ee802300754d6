/*
 * Writes an MPEG stream from macroblocks that a test fills in and works out, in floating point,
 * the pictures it should decode to. The constructor opens the output and puts the sequence and GOP
 * headers; each call of add() then codes one picture and models it from the same records,
 * predicting from the last two anchors. Modelled pictures are collected in display order.
 * is_understood() ends and closes the stream before decoding it, so it has to be the last call,
 * and it compares each decoded block with the unrounded model.
 */
#include "coding/synthetic_stream.h"

#include "coding/slice_writer.h"
#include "support/outside_decoder.h"

#include <cmath>
#include <numbers>

namespace tarvex::test {
namespace {

// Of a block. Rounding alone can cost 16; a coefficient that is off by 6 costs 36.
constexpr double most_squared_error = 30;

// Orthonormal: the divisor is the root of 8 for u = 0 and 2 for the rest. In two dimensions a DC
// coefficient of 800 therefore adds 800 / 8 = 100 to each sample.
const auto dct_basis = [] {
    std::array<std::array<double, 8>, 8> basis{};
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 8; ++x)
            basis[u][x] = std::cos((2 * x + 1) * u * std::numbers::pi / 16) / std::sqrt(u ? 4 : 8);
    }
    return basis;
}();

int sign(int value)
{
    return (value > 0) - (value < 0);
}

bool is_coded(const block& levels)
{
    return levels != block{};
}

// A view, not a copy: it starts at the row of that parity and steps over the other field by
// doubling the stride.
plane_desc field_of(const plane_desc& frame, int parity)
{
    return {frame.row(parity), 2 * frame.stride, frame.width, frame.height / 2};
}

int halfpel_sample(const plane_desc& plane, int x, int y, xy vector)
{
    // The shift floors and the low bit is the half, so -3 means -2 plus a half. Without a half,
    // both neighbours are the same sample and the sum gives it back unchanged; vectors have to
    // stay inside the plane, as nothing is clamped here.
    const int left = x + (vector.x >> 1), right = left + (vector.x & 1);
    const uint8_t* upper = plane.row(y + (vector.y >> 1));
    const uint8_t* lower = upper + (vector.y & 1) * plane.stride;
    return (upper[left] + upper[right] + lower[left] + lower[right] + 2) >> 2;
}

// Into the field of that parity from the other one, the top field being first (7.6.3.6).
xy opposite_parity_vector(xy vector, motion_vector dmv, int parity)
{
    // The bottom field lies three field periods from the opposite one where the top field lies
    // one, hence 3/2 and 1/2. Halves round away from zero: 3 becomes 2 for the top field, and -3
    // becomes -2.
    const auto scaled = [&](int value) { return (value * (parity ? 3 : 1) + (value > 0)) >> 1; };
    return {scaled(vector.x) + dmv.x, scaled(vector.y) + dmv.y + (parity ? 1 : -1)};
}

} // namespace

synthetic_stream::synthetic_stream(const sequence_params& seq) : seq_(seq)
{
    // An f_code of 1 spans vector components of -16 to 15 half samples. A test that wants longer
    // ones changes `pic` before it calls add().
    pic.f_code = {{{1, 1}, {1, 1}}};
    pic.frame_pred_frame_dct = true;
    pic.top_field_first = true;
    EXPECT_TRUE(out_.bits.open(host_));
    put_sequence_hdr(out_, seq_, seq_.matrices);
    put_gop_hdr(out_, seq_, 0, true);
    pic.matrices = seq_.matrices;
}

void synthetic_stream::add_reference()
{
    add(pic_type::i, [&](synthetic_mb& mb, int, int) {
        mb.macroblock_type = mb_type::intra;
        // The shift cancels the scaling in residual(): 100 at a precision of 1 is level 200, times
        // 4 is 800, which is a flat 100. Being whole, it leaves nothing to round.
        for (block& levels : mb.levels)
            levels[0] = static_cast<int16_t>(random(64, 192) << seq_.dc_precision);
    });
}

std::vector<mb_info> synthetic_stream::add(pic_type type, const mb_source& source)
{
    pic.picture_type = type;
    put_picture_hdr(out_, seq_, pic, 0);
    ++pic.temporal_reference;

    // Both sample arrays have the same size, so that one offset serves for either.
    ideal_picture ideal{{seq_.coded_width, seq_.coded_height, seq_.chroma_format}, {}};
    ideal.samples.resize(ideal.rounded.samples.size());
    std::vector<mb_info> written;
    memory_bufstream slices;
    EXPECT_TRUE(slices.init(1));
    slice_writer writer(seq_, pic, kernels_of_level(simd_level::plain, seq_.mpeg2), slices);
    for (int index = 0; index < seq_.mbs_per_picture; ++index) {
        const int column = index % seq_.mb_columns, row = index / seq_.mb_columns;
        synthetic_mb mb;
        mb.mquant = 12;
        mb.motion_type = mb_motion::frame;
        source(mb, column, row);
        // Derived after `source` has run, so whatever pattern it sets is replaced. The first block
        // ends up in the highest bit: in 4:2:0, block 0 alone gives 32.
        mb.coded_block_pattern = 0;
        for (int i = 0; i < seq_.blocks_per_mb; ++i)
            mb.coded_block_pattern = mb.coded_block_pattern << 1 | is_coded(mb.levels[i]);
        model(ideal, mb, column, row);
        EXPECT_TRUE(writer.put_macroblock(mb, column, row, mb.levels.data()));
        written.push_back(mb);
    }
    writer.finish();
    out_.bits.put_data(slices.contents());

    // Updated after modelling, since a P picture must predict from the anchor before it. The
    // rounded samples are kept because decoders predict from whole numbers.
    if (is_anchor(type))
        anchors_ = {anchors_[1], ideal.rounded};
    // A B picture goes in front of the last entry, the anchor that is coded before it but shown
    // after it. Coding I0 P3 B1 B2 thus yields I0 B1 B2 P3.
    display_order_.insert(display_order_.end() - !is_anchor(type), std::move(ideal));
    return written;
}

void synthetic_stream::model(ideal_picture& out, const synthetic_mb& mb, int column, int row) const
{
    for (int index = 0; index < seq_.blocks_per_mb; ++index) {
        const bool luma = index < 4;
        // From block 4 on, Cb and Cr alternate, each pair moves down a block, and blocks 8 to 11
        // form the right half in 4:4:4.
        const int plane = luma ? 0 : 1 + index % 2;
        const int right = luma ? index % 2 : index >= 8;
        const int lower = index / 2 % 2;
        const plane_desc samples = out.rounded.plane(plane);
        const int mb_width = samples.width / seq_.mb_columns;
        const int mb_height = samples.height / seq_.mb_rows;
        const bool field_dct = mb.dct_type && mb_height == 16;

        const std::array<double, 64> difference = residual(mb, index);
        for (int i = 0; i < 64; ++i) {
            const int x = column * mb_width + 8 * right + i % 8;
            const int y = row * mb_height + (field_dct ? i / 8 * 2 + lower : i / 8 + 8 * lower);
            const double value = std::clamp(predicted(mb, plane, x, y) + difference[i], 0.0, 255.0);
            samples.row(y)[x] = static_cast<uint8_t>(std::lround(value));
            out.samples[samples.row(y) + x - out.rounded.samples.data()] = value;
        }
    }
}

// ISO/IEC 13818-2, 7.6.
int synthetic_stream::predicted(const mb_info& mb, int plane, int x, int y) const
{
    if (mb.is_intra())
        return 0;
    const bool p_picture = pic.is(pic_type::p);
    if (p_picture && !mb.uses(forward))
        return anchors_[1].plane(plane).row(y)[x];

    const int parity = y % 2;
    const auto from = [&](direction dir) {
        // P pictures use the newer anchor; in B pictures forward means the older one and backward
        // the newer.
        const plane_desc frame = anchors_[p_picture || dir == backward].plane(plane);
        const auto sample = [&](const plane_desc& area, int line, xy vector) {
            // Division truncates towards zero, as the standard has it for chroma: -3 becomes -1 at
            // half width. For luma both ratios are 1.
            return halfpel_sample(area, x, line,
                                  {vector.x / (seq_.coded_width / frame.width),
                                   vector.y / (seq_.coded_height / frame.height)});
        };
        if (mb.motion_type == mb_motion::frame)
            return sample(frame, y, {mb.mv[0][dir].x, mb.mv[0][dir].y});
        // Each line takes the vector and the reference field chosen for its own parity. The
        // vertical component is halved to count field lines before any chroma scaling: 6 becomes
        // 3, then 1 in 4:2:0.
        if (mb.motion_type == mb_motion::field)
            return sample(field_of(frame, mb.field_select[parity][dir]), y / 2,
                          {mb.mv[parity][dir].x, mb.mv[parity][dir].y >> 1});
        // Dual prime: the mean, rounded up, of the same-parity field and the opposite one, whose
        // vector is derived from this one.
        const xy same{mb.mv[0][dir].x, mb.mv[0][dir].y >> 1};
        const xy opposite = opposite_parity_vector(same, mb.dmv, parity);
        return (sample(field_of(frame, parity), y / 2, same) +
                sample(field_of(frame, !parity), y / 2, opposite) + 1) /
               2;
    };
    if (mb.is_bidirectional())
        return (from(forward) + from(backward) + 1) / 2;
    return from(mb.uses(forward) ? forward : backward);
}

// ISO/IEC 13818-2, 7.4 and annex A. Its mismatch control is too slight to matter here.
std::array<double, 64> synthetic_stream::residual(const synthetic_mb& mb, int index) const
{
    const quant_matrices& m = pic.matrices;
    const bool luma_matrix = index < 4 || seq_.chroma_format == chroma::yuv420;
    const quant_matrix& weights = mb.is_intra() ? (luma_matrix ? m.intra : m.chroma_intra)
                                  : luma_matrix ? m.non_intra
                                                : m.chroma_non_intra;
    std::array<double, 64> samples{};
    for (int k = 0; k < 64; ++k) {
        const int level = mb.levels[index][k];
        if (level == 0)
            continue;
        // Level 1 with weight 16 and quantiser 12 gives 3 * 16 * 12 / 32 = 18, or 12 in an intra
        // block.
        int value = (2 * level + (mb.is_intra() ? 0 : sign(level))) * weights[k] * mb.mquant / 32;
        // MPEG-1 moves even values one towards zero, so 18 becomes 17; zero stays, its sign being
        // 0.
        if (!seq_.mpeg2 && value % 2 == 0)
            value -= sign(value);
        // Intra DC ignores weight and quantiser, and has to replace the value after the step
        // above, which would make it odd.
        if (mb.is_intra() && k == 0)
            value = level * (8 >> seq_.dc_precision);
        for (int i = 0; i < 64; ++i)
            samples[i] += value * dct_basis[k / 8][i / 8] * dct_basis[k % 8][i % 8];
    }
    return samples;
}

testing::AssertionResult synthetic_stream::matches(const char* decoder, const clip& shown) const
{
    if (shown.size() != display_order_.size())
        return testing::AssertionFailure() << decoder << " shows " << shown.size() << " pictures";
    for (size_t number = 0; number < shown.size(); ++number) {
        for (int plane = 0; plane < 3; ++plane) {
            const plane_desc area = shown[number].plane(plane);
            const double* ideal = display_order_[number].samples.data() +
                                  (area.first_row - shown[number].samples.data());
            // One sum for each 8 by 8 block of the plane. This relies on planes whose sides are
            // multiples of 8, which whole macroblocks give.
            std::vector<double> errors(area.width * area.height / 64);
            for (int i = 0; i < area.width * area.height; ++i) {
                const int x = i % area.width, y = i / area.width;
                double& error = errors[y / 8 * (area.width / 8) + x / 8];
                error += std::pow(area.first_row[i] - ideal[i], 2);
                // The sum can only grow, so the place reported is where it passed the limit, not
                // necessarily the worst sample.
                if (error > most_squared_error)
                    return testing::AssertionFailure()
                           << decoder << " differs in picture " << number << ", plane " << plane
                           << ", at " << x << ',' << y;
            }
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult synthetic_stream::is_understood()
{
    // The end code has to go in before the output is closed, and the decoders read the bytes after
    // that.
    put_sequence_end(out_, seq_);
    EXPECT_TRUE(out_.bits.close());

    const decoded_stream decoded = decode_with_ffmpeg(host_.bytes);
    if (!decoded.complaints.empty())
        return testing::AssertionFailure() << "ffmpeg complains: " << decoded.complaints;
    const testing::AssertionResult verdict = matches("ffmpeg", decoded.pictures);
    // mpeg2dec cannot write 4:4:4 pictures.
    if (!verdict || seq_.chroma_format == chroma::yuv444)
        return verdict;
    return matches("mpeg2dec", decode_with_mpeg2dec(host_.bytes).pictures);
}

} // namespace tarvex::test
