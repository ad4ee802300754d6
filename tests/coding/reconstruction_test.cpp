// Drift in what the public interface cannot bring about at will: 4:4:4, sixteen bands, a second
// pass's changes of mind and pictures that are given up.
#include "coding/coding_rig.h"
#include "support/outside_decoder.h"
#include "support/stream_parser.h"

namespace tarvex::test {
namespace {

void code_group(coding_rig& rig, const clip& source)
{
    ASSERT_TRUE(rig.code(pic_type::i, 0, source[0]));
    ASSERT_TRUE(rig.code(pic_type::p, 3, source[3]));
    ASSERT_TRUE(rig.code(pic_type::b, 1, source[1]));
    ASSERT_TRUE(rig.code(pic_type::b, 2, source[2]));
}

// The noise takes more than the room that a band starts with.
TEST(reconstruction, of_444_pictures_however_large_their_macroblocks)
{
    mpeg_v_settings settings = fixed_quantiser(TVX_PRESET_MPEG2, 96, 64, 1);
    make_422(settings);
    settings.chroma_format = static_cast<int>(chroma::yuv444);
    settings.load_intra_matrix = TVX_LOAD_LUMA_MATRIX;
    std::fill_n(settings.intra_matrix, 64, 8);
    clip source = make_clip(
        {.width = 96, .height = 64, .format = chroma::yuv444, .pan_x = 6, .interlaced = true}, 4);
    source[2] = noise_picture(96, 64, chroma::yuv444, 1);

    coding_rig rig(settings, 2);
    code_group(rig, source);
    EXPECT_GT(rig.rc.pic_slice_bits / 8, 24 * 12 * 128);
    EXPECT_GT(worst_psnr(rig.shown, source), 40);
    const decoded_stream decoded = decode_with_ffmpeg(rig.stream.bytes);
    EXPECT_EQ(decoded.complaints, "");
    EXPECT_GE(worst_psnr(decoded.pictures, rig.shown), no_drift_psnr);
}

TEST(reconstruction, of_mpeg1_bands_that_would_start_below_the_last_slice_code)
{
    // Bands of 14 rows: the 13th starts in row 168 and must take the other 56 too.
    coding_rig rig(fixed_quantiser(TVX_PRESET_MPEG1, 32, 224 * 16, 4), 16);
    code_group(rig, make_clip({.width = 32, .height = 224 * 16}, 4));
    EXPECT_EQ(parse_stream(rig.stream.bytes).pictures.at(0).slice_count, 13);
    const decoded_stream decoded = decode_with_ffmpeg(rig.stream.bytes);
    EXPECT_EQ(decoded.complaints, "");
    EXPECT_GE(worst_psnr(decoded.pictures, rig.shown), no_drift_psnr);
}

TEST(reconstruction, through_every_stage_of_the_budget_loop_in_a_second_pass)
{
    const clip source =
        make_clip({.width = 176, .height = 128, .grain = 12, .interlaced = true}, 4);
    for (const int code : {TVX_PRESET_MPEG1, TVX_PRESET_MPEG2}) {
        coding_rig rig(fixed_quantiser(code, 176, 128, 2), 3, true);
        ASSERT_TRUE(rig.code(pic_type::i, 0, source[0], 1000));
        int number = 0, given_up = 0;
        for (const int64_t room : {1'000'000, 30'000, 700, 8000}) {
            ASSERT_TRUE(rig.code(pic_type::p, number + 3, source[3 - number / 3], room));
            for (const int b : {1, 2}) {
                given_up += rig.encoder.all_skipped;
                ASSERT_TRUE(rig.code(pic_type::b, number + b, source[b], room));
            }
            number += 3;
        }
        EXPECT_EQ(given_up, 2);
        EXPECT_TRUE(decodes_to(rig.stream.bytes, rig.shown));
    }
}

} // namespace
} // namespace tarvex::test
