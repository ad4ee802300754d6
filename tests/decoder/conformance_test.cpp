// Our decoder against the outside ones.
#include "support/outside_decoder.h"
#include "test_decoder.h"

namespace tarvex::test {
namespace {

// Feeds the frames in coding order, as the decoder needs them for its references, and returns the
// pictures in display order, as the outside decoders show them. Any damage reported on the way
// fails the test under the frame's coding index.
clip decode_all(const stream_recipe& shape, std::span<const uint8_t> stream)
{
    test_decoder decoder(shape);
    std::vector<decoded_frame> frames;
    for (const coded_frame& frame : split_into_frames(stream)) {
        frames.push_back(decoder.decode(frame));
        EXPECT_EQ(frames.back().damage, frame_damage{}) << "frame " << frames.size() - 1;
    }
    clip pictures;
    for (const decoded_frame& frame : in_display_order(frames))
        pictures.push_back(frame.contents);
    return pictures;
}

// Entry i is first + (i % 8) * step + i / 8, so no two neighbours in a row or column are alike and
// a transposed or wrongly scanned matrix shows. ramp_matrix(8, 3) runs 8, 11, ... 29 in its first
// row, starts the second with 9 and ends with 8 + 21 + 7 = 36.
std::string ramp_matrix(int first, int step)
{
    std::string list = std::to_string(first);
    for (int i = 1; i < 64; ++i)
        list.append(",").append(std::to_string(first + i % 8 * step + i / 8));
    return list;
}

TEST(decoder_conformance, shows_the_streams_of_ffmpeg_as_ffmpeg_does)
{
    const std::string matrices =
        " -intra_matrix " + ramp_matrix(8, 3) + " -inter_matrix " + ramp_matrix(12, 2);
    const std::string interlaced = " -flags +ilme+ildct -top 1";
    const struct {
        bool mpeg2;
        chroma format;
        std::string arguments;
    } cases[] = {
        {false, chroma::yuv420, "-q:v 1 -qmin 1"},
        {false, chroma::yuv420, "-b:v 200k -scplx_mask 0.3" + matrices},
        {true, chroma::yuv420, "-q:v 3"},
        {true, chroma::yuv420,
         "-b:v 500k -scplx_mask 0.3 -non_linear_quant 1 -qmax 28" + interlaced},
        {true, chroma::yuv420, "-q:v 2 -alternate_scan 1 -intra_vlc 1 -dc 10" + matrices},
        {true, chroma::yuv422, "-q:v 1 -qmin 1 -intra_vlc 1 -dc 11" + interlaced + matrices},
    };
    // The scene is interlaced for MPEG-2 alone, as MPEG-1 has no interlaced coding tools. The raw
    // video format of ffmpeg bears the name of the codec, so one string serves both options.
    for (const auto& [mpeg2, format, arguments] : cases) {
        SCOPED_TRACE(arguments);
        const scene shot{.width = 192,
                         .height = 160,
                         .format = format,
                         .pan_x = 7.5,
                         .grain = 3,
                         .interlaced = mpeg2};
        const std::string codec = mpeg2 ? "mpeg2video" : "mpeg1video";
        const program_result made = run_ffmpeg_on(
            make_clip(shot, 20), "-c:v " + codec + " -g 15 -bf 2 " + arguments + " -f " + codec);
        ASSERT_EQ(made.status, 0) << made.errors;

        const clip ours = decode_all({shot.width, shot.height, mpeg2, format}, made.output);
        // The worst picture counts, not the average: an error that builds up through the
        // predictions shows most in the last picture before the next intra picture.
        EXPECT_GE(worst_psnr(ours, decode_with_ffmpeg(made.output).pictures), no_drift_psnr);
    }
}

TEST(decoder_conformance, shows_all_of_the_syntax_as_the_outside_decoders_do)
{
    // Dual prime prediction is permitted only where no B picture lies between a P picture and its
    // reference, hence a sequence without B.
    const std::string dual_prime = "IPPPIPP";
    // Members left out keep the defaults of stream_recipe. The height of 2816 makes 176 macroblock
    // rows, one more than the slice start codes 01 to AF can number, so the extension has to carry
    // part of the row.
    const stream_recipe recipes[] = {
        {.width = 592, .mpeg2 = false},
        {.width = 592, .matrix_extensions = true},
        {.types = dual_prime},
        {.height = 128, .field_pictures = true, .matrix_extensions = true},
        {.height = 128, .types = dual_prime, .field_pictures = true},
        {.height = 128,
         .format = chroma::yuv422,
         .field_pictures = true,
         .matrix_extensions = true},
        {.height = 128,
         .format = chroma::yuv444,
         .field_pictures = true,
         .matrix_extensions = true},
        {.format = chroma::yuv444, .types = dual_prime},
        {.width = 48, .height = 2816, .types = "IP"}, // slice_vertical_position_extension
    };
    uint32_t seed = 0;
    for (stream_recipe recipe : recipes) {
        // Each recipe gets a seed of its own, counted from 1, so the traced seed also tells which
        // row of the table failed.
        recipe.seed = ++seed;
        const std::vector<uint8_t> stream = random_stream(recipe);
        const clip ours = decode_all(recipe, stream);
        SCOPED_TRACE(seed);
        // The two judges disagree on predicted 4:4:4 chroma.
        if (recipe.format == chroma::yuv444)
            EXPECT_GE(worst_psnr(ours, decode_with_ffmpeg(stream).pictures), no_drift_psnr);
        else
            EXPECT_TRUE(decodes_to(stream, ours));
    }
}

// ffmpeg does not know them.
TEST(decoder_conformance, shows_d_pictures_as_mpeg2dec_does)
{
    // D pictures exist in MPEG-1 alone. They carry nothing but DC coefficients, which leaves
    // little room for differences between inverse transforms, so the comparison asks for
    // identical_psnr and not for the drift bound.
    const stream_recipe recipe{.mpeg2 = false, .types = "DDD"};
    const std::vector<uint8_t> stream = random_stream(recipe);
    EXPECT_EQ(worst_psnr(decode_all(recipe, stream), decode_with_mpeg2dec(stream).pictures),
              identical_psnr);
}

} // namespace
} // namespace tarvex::test
