// How closely the rate control meets the rate on changeable material, and the quality that it buys
// at constant rate against the ffmpeg program's MPEG-2 encoder at the same rate and buffer. Prints
// Markdown tables.
//
//     rate_bench [frames]
#include "support/footage.h"
#include "support/outside_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvex::bench {
namespace {

using test::footage;
using test::rate_pass;

constexpr footage materials[] = {
    footage::calm,  footage::lively,  footage::calm_to_black, footage::lively_to_black,
    footage::fades, footage::flashes, footage::grainy};
constexpr rate_pass modes[] = {rate_pass::constant, rate_pass::one, rate_pass::two};

// The GOP of the settings, interlaced or not, and their constant rate and buffer.
std::string ffmpeg_options(const mpeg_v_settings& settings)
{
    const std::string rate = std::to_string(static_cast<int>(settings.bit_rate));
    // Equal minimum, maximum and average rates hold ffmpeg to a constant rate. The P distance
    // counts the step from one reference picture to the next, so a distance of 3 leaves room for
    // two B pictures and gives -bf 2. The buffer setting counts units of 16384 bits: 112 becomes
    // 1835008.
    std::string options =
        "-c:v mpeg2video -threads 1 -g " + std::to_string(settings.i_frame_distance) + " -bf " +
        std::to_string(settings.p_frame_distance - 1) + " -b:v " + rate + " -minrate " + rate +
        " -maxrate " + rate + " -bufsize " + std::to_string(settings.vbv_buffer_size * 16384);
    if (!settings.progressive_frame)
        options += " -flags +ilme+ildct -top " + std::to_string(settings.topfirst);
    return options + " -f mpeg2video";
}

double decoded_psnr(std::span<const uint8_t> stream, const test::clip& source)
{
    // Both encoders' streams go through this one decoder, so a difference in the result comes from
    // the streams.
    return test::luma_psnr(test::decode_with_ffmpeg(stream).pictures, source);
}

// Rows of the second table, kept back because the first is still being printed while they are
// measured.
struct psnr_row {
    std::string clip;
    double ours = 0, theirs = 0, their_rate = 0;
};

void run(int frames)
{
    std::printf("Rate error of the average rate over %d frames at 25 Hz; the buffer by the tests' "
                "checker; zero stuffing behind pictures of frames that are not flat, above the "
                "finest quantiser.\n\n",
                frames);
    std::puts("| material | size | mode | rate error | buffer | needless stuffing kbit/s |\n"
              "|---|---|---|--:|---|--:|");
    std::vector<psnr_row> quality;
    for (const bool full : {true, false}) {
        for (const footage kind : materials) {
            // One clip, made from the constant-rate settings, serves all three modes, so the rows
            // of a material and size differ by the mode alone.
            const test::clip source =
                test::make_footage(kind, test::settings_for(rate_pass::constant, full), frames);
            const char* size = full ? "720×576" : "352×288";
            for (const rate_pass mode : modes) {
                const mpeg_v_settings settings = test::settings_for(mode, full);
                const test::rate_trial trial = test::run_rate_trial(settings, source, mode);
                const test::vbv_report& buffer = trial.buffer;
                // The error is a fraction: 0.012 prints as +1.2 %.
                std::printf("| %s | %s | %s | %+.1f %% | %s | %.0f |\n",
                            std::string(name_of(kind)).c_str(), size,
                            std::string(name_of(mode)).c_str(), 100 * trial.rate_error,
                            buffer.conforms() ? "holds" : "breaks", trial.needless_stuffing / 1e3);
                // A pipe or a file is buffered in blocks; the flush shows each row as soon as it
                // is measured.
                std::fflush(stdout);
                // The one-pass and two-pass modes end here, since ffmpeg_options pins ffmpeg to a
                // single rate and only the constant mode compares with that.
                if (mode != rate_pass::constant)
                    continue;
                const test::program_result rival =
                    test::run_ffmpeg_on(source, ffmpeg_options(settings));
                const test::vbv_report their_buffer =
                    test::check_vbv(test::parse_stream(rival.output));
                // The table above searches whole pixels only, to be quick; ffmpeg's search goes
                // to half pixels, and so does ours here.
                mpeg_v_settings searched = settings;
                tarvexVideoPerformance(&searched, TVX_PERFORMANCE_QUALITY, 16);
                const test::rate_trial ours = test::run_rate_trial(searched, source, mode);
                quality.push_back({std::string(name_of(kind)) + ", " + size,
                                   decoded_psnr(ours.coded.bytes(), source),
                                   decoded_psnr(rival.output, source), their_buffer.average_rate});
            }
        }
    }

    std::puts("\nConstant rate, with a search to half pixels: luma PSNR as ffmpeg decodes each "
              "stream, and ffmpeg's own rate.\n\n"
              "| material | ours dB | ffmpeg dB | difference dB | ffmpeg's rate error |\n"
              "|---|--:|--:|--:|--:|");
    for (const psnr_row& row : quality) {
        // The size is read back from the end of the label, so this text must match the one that
        // was put there above, byte for byte, or a full-size row would be measured against the
        // quarter rate.
        const double asked = row.clip.ends_with("720×576") ? test::full_rate : test::quarter_rate;
        std::printf("| %s | %.2f | %.2f | %+.2f | %+.1f %% |\n", row.clip.c_str(), row.ours,
                    row.theirs, row.ours - row.theirs, 100 * (row.their_rate / asked - 1));
    }
}

} // namespace
} // namespace tarvex::bench

int main(int argc, char** argv)
{
    // Text that is not a number becomes 0 in atoi, so it ends in the usage message like a count
    // that is too small.
    const int frames = argc > 1 ? std::atoi(argv[1]) : 250;
    if (frames < 2) {
        std::fputs("usage: rate_bench [frames]\n", stderr);
        return 2;
    }
    tarvex::bench::run(frames);
}
