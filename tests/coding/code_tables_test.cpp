// Every code that the writers know, read back by the outside decoders.
#include "bitstream/vlc_tables.h"
#include "coding/synthetic_stream.h"
#include "support/outside_decoder.h"

#include <algorithm>
#include <set>

namespace tarvex::test {
namespace {

constexpr int16_t mid_grey = 128;

// Equal weights make the size of a coefficient depend on its level and scale alone, not on its
// position. The first intra weight is put back to 8, the value MPEG fixes for the DC coefficient.
void load_flat_matrices(quant_matrices& matrices, int16_t weight)
{
    for (quant_matrix* matrix : {&matrices.intra, &matrices.non_intra})
        matrix->fill(weight);
    matrices.intra[0] = 8;
    matrices.intra_matrix_loaded = matrices.non_intra_matrix_loaded = true;
}

// Fills the blocks of a picture, one after another and over again, from a list.
synthetic_stream::mb_source from_list(std::vector<block> blocks, uint8_t type, int16_t mquant)
{
    // The lambda owns the list and its place in it, so the count runs on from macroblock to
    // macroblock and wraps at the end. The list must not be empty, as the remainder would divide
    // by zero. Six blocks are filled, the number in a 4:2:0 macroblock.
    return [=, next = size_t{0}](synthetic_mb& mb, int, int) mutable {
        mb.macroblock_type = type;
        mb.mquant = mquant;
        for (int index = 0; index < 6; ++index)
            mb.levels[index] = blocks[next++ % blocks.size()];
    };
}

// Each run with each level, behind a first coefficient unless that is 0.
std::vector<block> runs_and_levels(const scan_order& order, int16_t first,
                                   const std::vector<int>& magnitudes)
{
    std::vector<block> blocks;
    // Starts at 1 when `first` takes position 0, otherwise at 0. Since all other coefficients are
    // 0, the position sets the run: with `first` present, position 5 follows a run of 4; without
    // it, a run of 5.
    for (int position = first != 0; position < 64; ++position) {
        for (const int magnitude : magnitudes) {
            for (const int level : {magnitude, -magnitude}) {
                block& levels = blocks.emplace_back(block{{first}});
                levels[order[position]] = static_cast<int16_t>(level);
            }
        }
    }
    return blocks;
}

struct block_syntax {
    bool mpeg2;
    bool intra_vlc_format;
    bool alternate_scan;
};

class coefficients : public testing::TestWithParam<block_syntax> {
protected:
    // As intra blocks, as the opening of predicted blocks, and further on in those.
    void expect_understood(const std::vector<int>& magnitudes, int16_t weight, int16_t mquant)
    {
        const auto [mpeg2, intra_vlc_format, alternate_scan] = GetParam();
        // The picture is 30 rows high and wide enough to hold each block at least once. Six
        // magnitudes give 64 * 2 * 6 = 768 blocks, and 768 / 180 + 1 = 5 columns hold 900. The
        // list wraps to fill the rest.
        const int blocks = 64 * 2 * static_cast<int>(magnitudes.size());
        sequence_params seq = synthetic_sequence(mpeg2, blocks / (6 * 30) + 1, 30);
        load_flat_matrices(seq.matrices, weight);
        synthetic_stream stream(seq);
        stream.pic.intra_vlc_format = intra_vlc_format;
        stream.pic.alternate_scan = alternate_scan;

        const scan_order& order = alternate_scan ? alternate_order : zigzag_order;
        stream.add(pic_type::i,
                   from_list(runs_and_levels(order, mid_grey, magnitudes), mb_type::intra, mquant));
        // In a predicted block the opening coefficient has its own short code for a level of 1.
        // With `first` at 0 the tested level can itself be the opening one; with -1 it comes later
        // and needs the ordinary code.
        for (const int16_t first : {0, -1}) {
            stream.add_reference();
            stream.add(pic_type::p,
                       from_list(runs_and_levels(order, first, magnitudes), 0, mquant));
        }
        EXPECT_TRUE(stream.is_understood());
    }
};

TEST_P(coefficients, every_run_and_level_up_to_the_first_escapes)
{
    static_assert(vlc::dct_coefficients.size() == 111);
    std::vector<int> magnitudes;
    // One level beyond the largest in the table, so that each run is also written with an escape.
    for (int level = 1; level <= vlc::max_coded_level + 1; ++level)
        magnitudes.push_back(level);
    expect_understood(magnitudes, 16, 12);
}

// MPEG-1 escapes have a short form up to 127 and a longer one up to 255, while MPEG-2 has a single
// form up to 2047, so the values sit at those borders. The small weights and scale keep the
// results in range: for intra blocks 2047 * 2 * 2 / 16 is about 511 and 255 * 16 * 2 / 16 is 510.
TEST_P(coefficients, the_limits_of_the_escapes)
{
    if (GetParam().mpeg2)
        expect_understood({127, 128, 256, 1024, 1365, 2047}, 2, 2);
    else
        expect_understood({127, 128, 129, 170, 255}, 16, 2);
}

INSTANTIATE_TEST_SUITE_P(, coefficients,
                         testing::Values(block_syntax{false, false, false},
                                         block_syntax{true, false, true},
                                         block_syntax{true, true, false}),
                         [](const auto& test) {
                             return !test.param.mpeg2             ? "mpeg1"
                                    : test.param.intra_vlc_format ? "table_one"
                                                                  : "alternate_scan";
                         });

// Each coefficient is as large as it can be without clipping, so that a weight off by one shows.
TEST(code_tables, default_matrices_and_non_linear_scales)
{
    synthetic_stream stream(synthetic_sequence(true, 32, 4));
    stream.pic.q_scale_type = true;
    const auto one_coefficient = [&](uint8_t type, const quant_matrix& weights) {
        // `type` is copied because the returned lambda outlives this call. `weights` is a
        // reference to a matrix that outlives both, so it can be captured as one.
        return [&, type](synthetic_mb& mb, int column, int row) {
            // The first two rows of 32 macroblocks visit the 64 positions at one scale. The other
            // two stay at position 2 and step through the non-linear scales, with column 0
            // repeating entry 1 because a scale code of 0 is not allowed.
            const bool by_position = row < 2;
            const int position = by_position ? 32 * row + column : 2;
            mb.macroblock_type = type;
            mb.mquant = by_position ? 2 : nonlinear_scale_value[std::max(column, 1)];
            for (block& levels : mb.levels) {
                // Solves level * weight * scale / 16 = 520 for the level, rounding down. A weight
                // of 16 and a scale of 2 give 260. The intra DC is set afterwards, as it must
                // replace the level when the position is 0.
                levels[position] = static_cast<int16_t>(16 * 520 / weights[position] / mb.mquant);
                if (mb.is_intra())
                    levels[0] = mid_grey;
            }
        };
    };
    stream.add(pic_type::i, one_coefficient(mb_type::intra, default_intra_matrix));
    stream.add_reference();
    stream.add(pic_type::p, one_coefficient(0, default_non_intra_matrix));
    EXPECT_TRUE(stream.is_understood());
}

TEST(code_tables, every_dc_size_at_both_ends_with_either_sign)
{
    sequence_params seq = synthetic_sequence(true, 48, 2);
    // The highest DC precision, 11 bits, is needed for differences of size 11, which go up to
    // 2047.
    seq.dc_precision = 3;
    synthetic_stream stream(seq);
    stream.add(pic_type::i, [](synthetic_mb& mb, int column, int row) {
        // The 48 columns give four to each size from 0 to 11. Row 0 has the largest difference of
        // a size and row 1 the smallest: for size 3 these are 7 and 4.
        const int size = column / 4;
        const int difference = row == 0 ? (1 << size) - 1 : (1 << size) / 2;
        mb.macroblock_type = mb_type::intra;
        for (block& levels : mb.levels)
            levels[0] = static_cast<int16_t>(column % 2 * difference);
    });
    EXPECT_TRUE(stream.is_understood());
}

TEST(code_tables, every_address_increment_and_two_escapes)
{
    // With a largest single increment of 33 this is 68, two escapes and a remainder of 2.
    constexpr int longest = 2 * vlc::max_address_increment + 2;
    for (const bool mpeg2 : {false, true}) {
        // Each row is split in two, so that it holds a short and a long increment.
        synthetic_stream stream(synthetic_sequence(mpeg2, longest + 2, longest / 2));
        stream.add_reference();
        const auto written = stream.add(pic_type::p, [](synthetic_mb& mb, int column, int row) {
            // The first and last macroblocks of a slice are always written. In row r the coded one
            // at column r + 1 therefore has an increment of r + 1, and the last, at column 69, one
            // of 68 - r. Over 34 rows that covers 1 to 34 and 35 to 68.
            mb.levels[0][0] = column == row + 1 ? 20 : 0;
        });
        const auto skipped = [](const mb_info& mb) { return mb.mb_flags & mb_flag::skipped; };
        // Three of the 70 macroblocks in a row are written, which leaves 67 skipped in each of 34
        // rows.
        EXPECT_EQ(std::ranges::count_if(written, skipped), (longest - 1) * longest / 2);
        EXPECT_TRUE(stream.is_understood());
    }
}

TEST(code_tables, every_coded_block_pattern)
{
    for (const chroma format : {chroma::yuv420, chroma::yuv422}) {
        synthetic_stream stream(synthetic_sequence(true, 16, 16, format));
        stream.add_reference();
        stream.add(pic_type::p, [](synthetic_mb& mb, int column, int row) {
            // The macroblock number, 0 to 255, serves as the pattern, one bit for each block.
            // 4:2:2 has eight blocks and uses all 256; 4:2:0 has six, so each of its 64 patterns
            // comes up four times.
            for (int index = 0; index < 8; ++index)
                mb.levels[index][0] = (16 * row + column) >> index & 1 ? 9 : 0;
        });
        EXPECT_TRUE(stream.is_understood());
    }
}

// A vector that keeps `size` samples from `position` on inside `extent`.
int16_t random_component(synthetic_stream& stream, int range, int position, int size, int extent)
{
    // Vectors count half samples, hence the factor of 2 on the distances to the edges. At column 0
    // the lower limit is 0; at column 1 it is -32, so an f_code of 1 with its range of -16 to 15
    // decides instead.
    return static_cast<int16_t>(stream.random(std::max(-range, -2 * position),
                                              std::min(range - 1, 2 * (extent - size - position))));
}

void choose_motion(synthetic_stream& stream, const sequence_params& seq, synthetic_mb& mb,
                   int column, int row)
{
    const bool field = !stream.pic.frame_pred_frame_dct && stream.random(0, 1);
    mb.motion_type = field ? mb_motion::field : mb_motion::frame;
    const int lines = field ? 8 : 16;
    for (const direction dir : directions) {
        const xy f_code = stream.pic.f_code[dir];
        // Both vectors are set even for frame motion, which needs only the first. The second is
        // then a leftover that the writer has to disregard.
        for (const int index : {0, 1}) {
            motion_vector& vector = mb.mv[index][dir];
            vector.x = random_component(stream, 8 << f_code.x, 16 * column, 16, seq.coded_width);
            // A field vector has half the vertical range (ISO/IEC 13818-2, table 7-8).
            vector.y = random_component(stream, lines / 2 << f_code.y, lines * row, lines,
                                        lines * seq.mb_rows);
            // Field vectors are drawn in field lines and stored in frame lines, so they come out
            // even. At f_code 1 the draw is -8 to 7 and the stored value -16 to 14.
            vector.y *= field ? 2 : 1;
            mb.field_select[index][dir] = static_cast<uint8_t>(stream.random(0, 1));
        }
    }
}

// Thousands of random differences meet each of the 33 codes, and wrap around, at every f_code.
TEST(code_tables, motion_codes_at_every_f_code)
{
    for (const bool mpeg2 : {false, true}) {
        // The width leaves room for the longest vectors. At f_code 9 they reach 8 << 9 = 4096 half
        // samples, or 2048 samples, in a picture 3200 wide; MPEG-1 stops at f_code 7, 512 samples
        // in 1024.
        const sequence_params seq = synthetic_sequence(mpeg2, mpeg2 ? 200 : 64, mpeg2 ? 2 : 6);
        synthetic_stream stream(seq);
        stream.add_reference();
        stream.add_reference();
        const int most = mpeg2 ? 9 : 7;
        for (int f_code = 1; f_code <= most; ++f_code) {
            // The backward direction runs through the codes the other way, so a mix-up of the two
            // directions shows wherever they differ. For MPEG-2 the vertical codes stay small, as
            // the picture is only two macroblocks high.
            const int other = most + 1 - f_code;
            stream.pic.f_code = {{{f_code, mpeg2 ? 1 : f_code}, {other, mpeg2 ? 2 : other}}};
            stream.add(pic_type::b, [&](synthetic_mb& mb, int column, int row) {
                mb.macroblock_type = mb_type::bidirectional;
                choose_motion(stream, seq, mb, column, row);
            });
        }
        EXPECT_TRUE(stream.is_understood());
    }
}

TEST(code_tables, dual_prime_among_other_vectors)
{
    const sequence_params seq = synthetic_sequence(true, 20, 8);
    synthetic_stream stream(seq);
    stream.add_reference();
    stream.pic.frame_pred_frame_dct = false;
    stream.add(pic_type::p, [&](synthetic_mb& mb, int column, int row) {
        mb.macroblock_type = mb_type::forward;
        choose_motion(stream, seq, mb, column, row);
        // Dual prime derives further vectors from the coded one, up to one and a half times as
        // long plus the small difference, so macroblocks at the edges are left out. Every fourth
        // column keeps its ordinary vectors, which makes the predictors pass between the kinds.
        if (column % 4 != 0 && column != 19 && row > 1 && row < 6) {
            mb.motion_type = mb_motion::dual_prime;
            // Makes the vector even, as a field vector stored in frame lines has to be. Each part
            // of `dmv` then cycles through -1, 0 and 1.
            mb.mv[0][forward].y &= ~1;
            mb.dmv = {static_cast<int16_t>(column % 3 - 1), static_cast<int16_t>(row % 3 - 1)};
        }
    });
    EXPECT_TRUE(stream.is_understood());
}

struct mb_syntax {
    const char* name;
    bool mpeg2;
    chroma format;
    bool frame_pred_frame_dct;
};

class macroblocks : public testing::TestWithParam<mb_syntax> {};

// Runs of like macroblocks invite skips, and stale vectors and modes lie in wait for every rule
// about predictors.
TEST_P(macroblocks, every_type_after_every_other)
{
    const sequence_params seq = synthetic_sequence(GetParam().mpeg2, 40, 20, GetParam().format);
    synthetic_stream stream(seq);
    stream.pic.frame_pred_frame_dct = GetParam().frame_pred_frame_dct;
    stream.pic.f_code = {{{1, 1}, {2, 2}}};

    // Adds one random picture of the given type. `types_in_table` is the number of distinct
    // macroblock types that must turn up: the list of modes is shorter, because a changed scale
    // and the presence of coefficients add further types.
    const auto add = [&](pic_type type, std::vector<uint8_t> modes, size_t types_in_table) {
        mb_info previous;
        const auto written = stream.add(type, [&](synthetic_mb& mb, int column, int row) {
            choose_motion(stream, seq, mb, column, row);
            // A copied vector was chosen for the macroblock to the left, so it could leave the
            // picture from the last column. With f_code at most 2 a vector spans no more than 16
            // samples, and the margin kept here is enough for that.
            const bool vectors_fit = column > 1 && column < 39 && row > 1 && row < 18;
            if (vectors_fit && stream.random(0, 1)) {
                // Copies only the mb_info part, so the levels are not inherited. Equal modes and
                // vectors are what lets a macroblock be skipped in a B picture.
                static_cast<mb_info&>(mb) = previous;
                if (stream.random(0, 1))
                    mb.motion_type = mb_motion::frame;
            }
            mb.macroblock_type = column > 0 && stream.random(0, 1)
                                     ? previous.macroblock_type
                                     : modes[stream.random(0, std::ssize(modes) - 1)];
            // In a P picture a macroblock can be skipped only with a zero vector, which random
            // choice would seldom give.
            if (stream.random(0, 3) == 0 && mb.motion_type == mb_motion::frame)
                mb.mv[0][forward] = mb.mv[0][backward] = {};
            mb.mquant = static_cast<int16_t>(8 * stream.random(1, 2));
            mb.dct_type = !stream.pic.frame_pred_frame_dct && stream.random(0, 1);
            // One draw for the whole macroblock: at 0 every predicted block is empty, which is
            // needed for the types without coefficients and for skips.
            const bool coded = stream.random(0, 1);
            for (block& levels : mb.levels) {
                levels[stream.random(0, 63)] = static_cast<int16_t>(coded * stream.random(-2, 2));
                if (mb.is_intra())
                    levels[0] = static_cast<int16_t>(stream.random(0, 255));
            }
            previous = mb;
        });

        std::set<int> types;
        int skipped = 0;
        for (const mb_info& mb : written) {
            if (mb.mb_flags & mb_flag::skipped)
                ++skipped;
            else
                types.insert(mb.macroblock_type);
        }
        EXPECT_EQ(types.size(), types_in_table);
        EXPECT_EQ(skipped > 10, type != pic_type::i);
    };
    add(pic_type::i, {mb_type::intra}, 2);
    stream.add_reference();
    stream.add_reference();
    add(pic_type::b, {mb_type::intra, mb_type::forward, mb_type::backward, mb_type::bidirectional},
        11);
    add(pic_type::p, {mb_type::intra, mb_type::forward, 0}, 7);
    EXPECT_TRUE(stream.is_understood());
}

INSTANTIATE_TEST_SUITE_P(, macroblocks,
                         testing::Values(mb_syntax{"mpeg1", false, chroma::yuv420, true},
                                         mb_syntax{"frames_only", true, chroma::yuv420, true},
                                         mb_syntax{"fields420", true, chroma::yuv420, false},
                                         mb_syntax{"fields422", true, chroma::yuv422, false},
                                         mb_syntax{"fields444", true, chroma::yuv444, false}),
                         [](const auto& test) { return test.param.name; });

// Only the decoder meets these two codes, so the pictures are written by hand.
TEST(code_tables, stuffing_and_d_pictures)
{
    const sequence_params seq = synthetic_sequence(false, 2, 1);
    for (const pic_type type : {pic_type::i, pic_type::d}) {
        output_stream host;
        // The qualified name is needed because the plain one means the test host declared in this
        // namespace.
        tarvex::output_stream out;
        ASSERT_TRUE(out.bits.open(host));
        const auto put = [&](vlc::code code) { out.bits.put_bits(code.bits, code.length); };
        picture_params pic;
        pic.picture_type = type;
        put_sequence_hdr(out, seq, {});
        put_gop_hdr(out, seq, 0, true);
        put_picture_start(out, seq, pic, 0);
        out.bits.put_start_code(start_code::first_slice);
        // Completes the slice header: five bits of quantiser scale, 1, and a zero bit for no extra
        // information.
        put("00001 0");
        for (int column = 0; column < 2; ++column) {
            put(vlc::macroblock_stuffing);
            put(vlc::address_increment[0].code);
            put((type == pic_type::d ? vlc::macroblock_type_d[0] : vlc::macroblock_type_i[0]).code);
            for (int index = 0; index < 6; ++index) {
                // The first block adds 31 to the luma; the others repeat their predictors.
                put(index >= 4              ? vlc::code("00")
                    : column == 0 && !index ? vlc::code("1110 11111")
                                            : vlc::code("100"));
                // D pictures carry DC coefficients only, so their blocks have no end code; a
                // single marker closes the macroblock instead.
                if (type == pic_type::i)
                    put(vlc::end_of_block[0]);
            }
            if (type == pic_type::d)
                out.bits.put_marker(); // end_of_macroblock
        }
        put_sequence_end(out, seq);
        ASSERT_TRUE(out.bits.close());

        // The DC predictor starts at 128 and the first block adds 31, so the luma is 159
        // throughout. The second macroblock codes no difference and shows that the predictor
        // carries over.
        const clip expected{picture(32, 16, chroma::yuv420, mid_grey + 31)};
        EXPECT_EQ(decode_with_mpeg2dec(host.bytes).pictures, expected);
        if (type == pic_type::i) { // ffmpeg knows no D pictures
            EXPECT_EQ(decode_with_ffmpeg(host.bytes).pictures, expected);
        }
    }
}

} // namespace
} // namespace tarvex::test
