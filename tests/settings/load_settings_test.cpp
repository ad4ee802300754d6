/*
 * Checks what load_settings derives from a settings record: sizes, durations, buffer, rate mode,
 * quantisers and matrices. Most tests describe a record as a format plus a text of field=value
 * changes, which variant turns into an mpeg_v_settings. The text form of loaded builds such a
 * record and hands it to the record form, where a test that edits raw fields can start directly.
 * Each load fills a new sequence_params, so no case sees the result of another.
 */
#include "settings/load_settings.h"

#include "settings/variant.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarvex::test {
namespace {

sequence_params loaded(const mpeg_v_settings& settings)
{
    sequence_params seq;
    load_settings(seq, settings);
    return seq;
}

sequence_params loaded(const char* changes, int video_type = TVX_TYPE_MPEG2)
{
    return loaded(variant{video_type, pal, changes}.settings());
}

std::array<int, 3> listed(const per_type<int>& values)
{
    return {values.i, values.p, values.b};
}

// Which of the intra, non-intra, chroma intra and chroma non-intra matrices are loaded.
std::string load_flags(const quant_matrices& m)
{
    return {m.intra_matrix_loaded ? 'I' : '-', m.non_intra_matrix_loaded ? 'N' : '-',
            m.chroma_intra_matrix_loaded ? 'i' : '-', m.chroma_non_intra_matrix_loaded ? 'n' : '-'};
}

TEST(load_settings, derives_sizes_distances_and_durations)
{
    using seq = sequence_params;
    // Sizes round up to whole macroblocks: 488 lines become 496 when progressive but 32 rows, 512
    // lines, when interlaced, as each field needs whole rows. Durations count 27,000,000 ticks a
    // second, so 24000/1001 Hz gives 1126125. With film=1 this is divided by 1.25 to 900900, and
    // with pulldown=4 in a progressive sequence by 2.5 to 450450.
    const struct {
        const char* changes;
        int seq::*field;
        int expected;
    } cases[]{
        {"v=488", &seq::mb_rows, 32},
        {"v=488 progressive=1", &seq::coded_height, 496},
        {"fieldpic=1", &seq::mbs_per_picture, 45 * 36},
        {"h=705 chroma_format=2", &seq::chroma_width, 360},
        {"chroma_format=2", &seq::chroma_height, 576},
        {"N=13", &seq::gop_anchor_count, 5},
        {"min_gop_distance=0", &seq::min_gop_distance, 3},
        {"min_gop_distance=0 closed_gop_interval=2", &seq::min_gop_distance, 4},
        {"min_gop_distance=200", &seq::min_gop_distance, 12},
        {"align_log2=10", &seq::stuffing_alignment, 1024},
        {"align_log2=11", &seq::stuffing_alignment, 1},
        {"frame_rate_code=1", &seq::frame_duration, 1126125},
        {"frame_rate_code=1 film=1", &seq::frame_duration, 900900},
        {"frame_rate_code=2 film=2", &seq::frame_duration, 900000},
        {"frame_rate_code=1 progressive=1 pulldown=4", &seq::frame_duration, 450450},
        {"frame_rate_code=3 film=6 progressive=1", &seq::frame_duration, 1080000},
        {"frame_rate_code=4 film=7 progressive=1", &seq::frame_duration, 900900},
        {"frame_rate_code=3 film=6", &seq::pulldown, TVX_PULLDOWN_NONE},
        {"frame_rate_code=3 film=6", &seq::pulldown_asked, TVX_PULLDOWN_22},
    };
    for (const auto& [changes, field, expected] : cases)
        EXPECT_EQ(loaded(changes).*field, expected) << changes;
}

TEST(load_settings, derives_the_buffer_from_format_rate_and_level)
{
    const std::pair<variant, int> cases[]{
        {{TVX_TYPE_DVD_MPEG1, pal}, 20},
        {{TVX_TYPE_SVCD, pal}, 112},
        {{TVX_TYPE_MPEG1, pal, "bit_rate=1856000"}, 42},
        {{TVX_TYPE_MPEG1, pal, "bit_rate=1856000 constrained_parameters=1"}, 20},
        {{TVX_TYPE_MPEG1, pal, "bit_rate=600000 constrained_parameters=1"}, 13},
        {{TVX_TYPE_MPEG1, pal, "bit_rate=15000000"}, 345},
        {{TVX_TYPE_MPEG2, pal, "cbr=1 bit_rate=4000000"}, 92},
        {{TVX_TYPE_MPEG2, pal, "bit_rate=4000000"}, 112},
        {{TVX_TYPE_MPEG2, pal, "profile=7 level=15 max_bit_rate=3e8"}, 2880},
        {{TVX_TYPE_MPEG2, pal, "rate_mode=2 bit_rate=0"}, 112},
        {{TVX_TYPE_ATSC_HDR, pal, "max_bit_rate=38800000"}, 488},
    };
    for (auto [record, expected] : cases) {
        // A size of 0 asks for a derived buffer. The flag constrained_parameters acts as a cap: at
        // 1856000 it brings 42 down to 20, while 600000 stays at 13.
        record.changes += " vbv_buffer_size=0";
        EXPECT_EQ(loaded(record.settings()).vbv_buffer_size, expected) << record;
    }
}

TEST(load_settings, chooses_the_rate_mode_and_its_rates)
{
    // The rates are listed as average, maximum, minimum. Constant rate takes bit_rate for the
    // first two and must ignore the NaN and -1e99, as converting those to an integer is undefined
    // in C++. Without an average and a minimum the mode falls to cqt.
    const struct {
        const char* changes;
        rc_kind mode;
        stream_rates rates;
    } cases[]{
        {"min_bit_rate=7.9", rc_kind::vbr, {4'200'000, 8'000'000, 7}},
        {"avg_bit_rate=0 min_bit_rate=0", rc_kind::cqt, {0, 8'000'000, 0}},
        {"rate_mode=3 min_bit_rate=0", rc_kind::cqt_strict, {4'200'000, 8'000'000, 0}},
        {"cbr=1 max_bit_rate=nan min_bit_rate=-1e99", rc_kind::cbr, {6'000'000, 6'000'000, 0}},
        {"feature_flags=0x1000000 min_bit_rate=0", rc_kind::cbr, {4'200'000, 8'000'000, 0}},
    };
    for (const auto& [changes, mode, rates] : cases) {
        EXPECT_EQ(loaded(changes).rc_mode, mode) << changes;
        EXPECT_EQ(loaded(changes).rates, rates) << changes;
    }
}

TEST(load_settings, unpacks_quantisers_into_their_range)
{
    using std::array;
    EXPECT_EQ(listed(loaded("rate_mode=2 cqt_quant=5").cqt_quant_tab), (array{5, 5, 5}));
    EXPECT_EQ(listed(loaded("rate_mode=2 cqt_quant=0x0A080600").cqt_quant_tab), (array{6, 8, 10}));
    EXPECT_EQ(listed(loaded("rate_mode=2 cqt_quant=0xFF080005").cqt_quant_tab), (array{1, 8, 31}));
    EXPECT_EQ(listed(loaded("rate_mode=2 max_quant=9").max_quant_tab), (array{31, 31, 31}));
    EXPECT_EQ(listed(loaded("max_quant=0x70090800").max_quant_tab), (array{8, 9, 31}));
    // With the top bit set the whole word is ignored, not just its B byte.
    EXPECT_EQ(listed(loaded("max_quant=0x80090800").max_quant_tab), (array{31, 31, 31}));
    EXPECT_EQ(listed(loaded("").max_quant_tab), (array{31, 31, 31}));
}

TEST(load_settings, loads_only_matrices_that_a_decoder_would_not_assume)
{
    const struct {
        int video_type;
        const char* changes;
        const char* flags;
    } cases[]{
        {TVX_TYPE_DVD, "", "----"},
        {TVX_TYPE_VCD, "", "-N--"}, // its intra matrix is the default
        {TVX_TYPE_VCD, "N=1 M=1", "----"},
        {TVX_TYPE_DVD, "load_non_intra_matrix=2", "----"},
        {TVX_TYPE_DVD, "load_non_intra_matrix=2 chroma_format=2", "---n"},
        {TVX_TYPE_DVD, "load_non_intra_matrix=3 chroma_format=2", "-N--"},
        {TVX_TYPE_D10_50, "", "----"},
        {TVX_TYPE_IMX_50, "", "I-i-"},
        {TVX_TYPE_XDCAM_1080_CBR_25, "", "IN--"},
        {TVX_TYPE_XDCAM_422_720_CBR_50, "", "INin"},
    };
    for (const auto& [video_type, changes, flags] : cases) {
        const quant_matrices m = loaded(changes, video_type).matrices;
        EXPECT_EQ(load_flags(m), flags) << video_type << ' ' << changes;
        EXPECT_TRUE(m.non_intra_matrix_loaded || m.non_intra == default_non_intra_matrix);
        // In MPEG-2 a newly loaded luma matrix also replaces the chroma one, so a chroma matrix
        // may go unsent only if it equals the luma matrix.
        EXPECT_TRUE(m.chroma_non_intra_matrix_loaded || m.chroma_non_intra == m.non_intra);
    }
}

TEST(load_settings, mends_matrix_entries_that_a_stream_may_not_carry)
{
    mpeg_v_settings settings = variant{TVX_TYPE_D10_50, pal, "load_intra_matrix=3"}.settings();
    std::memset(settings.intra_matrix, 0, sizeof settings.intra_matrix);
    settings.chroma_intra_matrix[0] = 99;

    const quant_matrices m = loaded(settings).matrices;
    // The mended chroma matrix equals the default and is still loaded, because loading the luma
    // matrix would otherwise replace it in the decoder.
    EXPECT_EQ(load_flags(m), "I-i-");
    // A stream may not carry a zero entry, so zeros become 1, and the first intra entry is fixed
    // at 8.
    EXPECT_EQ(std::pair(+m.intra[0], +m.intra[63]), std::pair(8, 1));
    EXPECT_EQ(m.chroma_intra, default_intra_matrix);
}

} // namespace
} // namespace tarvex::test
