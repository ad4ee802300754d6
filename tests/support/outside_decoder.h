// The judges of our streams: the ffmpeg and mpeg2dec programs. Not available on Windows.
#pragma once

#include "support/clip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvex::test {

struct program_result {
    std::vector<uint8_t> output;
    std::string errors; // standard error
    int status = 0;
};

// Runs a shell command with `input` as its standard input.
program_result run_program(const std::string& command, std::span<const uint8_t> input = {});

// Runs ffmpeg, quiet but for warnings, on the pictures of a clip; `arguments` describe the output.
program_result run_ffmpeg_on(const clip& pictures, const std::string& arguments, int fps = 25);

// How mjpegtools' mpeg2enc is to code a clip.
struct mpeg2enc_recipe {
    bool mpeg2 = true;
    // The clip is film at 24000/1001 Hz, flagged to be shown with 3:2 pulldown at 30000/1001 Hz.
    bool soft_pulldown = false;
    // Matrices of mpeg2enc's own in the first sequence header, which is the stream's only one.
    bool matrices_once = false;
    bool interlaced = false;    // field motion and field DCT, top field first
    int gop = 12;               // frames from one I picture to the next
    int b_pictures = 2;         // between references
    std::string arguments = ""; // any further ones, such as "-c" for closed GOPs
};

// Runs mpeg2enc, quiet but for warnings, on the pictures of a clip, given to it as YUV4MPEG2 at
// 25 Hz unless the recipe says film.
program_result run_mpeg2enc_on(const clip& pictures, const mpeg2enc_recipe& recipe = {});

// The pictures of a YUV4MPEG2 file.
clip read_y4m(std::span<const uint8_t> file);

struct decoded_stream {
    clip pictures;          // in display order, one for each coded frame
    std::string complaints; // empty when the decoder had none
};

decoded_stream decode_with_ffmpeg(std::span<const uint8_t> stream);
decoded_stream decode_with_mpeg2dec(std::span<const uint8_t> stream);

// At the coded size: also the rows and columns of the last macroblocks that are not displayed.
decoded_stream decode_whole_macroblocks_with_mpeg2dec(std::span<const uint8_t> stream);

// Two inverse transforms that meet the standard stay at least this close, in dB.
inline constexpr double no_drift_psnr = 50;

// Whether both decoders take the stream without complaint and show `expected`: as many pictures,
// with no plane of any of them worse than `least_psnr`.
testing::AssertionResult decodes_to(std::span<const uint8_t> stream, const clip& expected,
                                    double least_psnr = no_drift_psnr);

} // namespace tarvex::test
