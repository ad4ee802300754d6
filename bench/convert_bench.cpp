// Import and export of 1080-line pictures on one thread. The imports that the ffmpeg program can do
// too report how many times as fast as it they are.
#include "convert/export.h"
#include "convert/fixture.h"
#include "convert/import.h"
#include "platform/cpu.h"
#include "support/clip.h"
#include "support/outside_decoder.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

namespace tarvex::test {
namespace {

constexpr int width = 1920;
constexpr int height = 1080;

// Enough for any layout.
std::vector<uint8_t> host_bytes()
{
    // 4:2:2 holds two samples per pixel, so 1920×2160 pixels give 8,294,400 bytes, which is just
    // what 1920×1080 takes at four bytes per pixel, the widest format measured below.
    return noise_picture(width, 2 * height, chroma::yuv422, 1).samples;
}

// The processor time of one conversion with its quickest scaler, less that of only passing the
// frame through; 0 when the program does not run.
double ffmpeg_seconds(const std::string& pixel_format, std::span<const uint8_t> frame)
{
    constexpr int repeats = 500;
    // Runs the program once and reads the user time that -benchmark writes to its error output.
    // The loop filter repeats the one input frame 499 times after its first showing, so 500 frames
    // are converted.
    const auto user_time = [&](const std::string& target_format) {
        const std::string log =
            run_program("ffmpeg -benchmark -nostats -threads 1 -filter_threads 1 -f rawvideo -s "
                        "1920x1080 -pix_fmt " +
                            pixel_format + " -i - -vf loop=" + std::to_string(repeats - 1) +
                            ":1 -sws_flags fast_bilinear -pix_fmt " + target_format + " -f null -",
                        frame)
                .errors;
        // The figure follows this label with a unit letter after it, where std::stod stops
        // reading.
        const std::string label = "utime=";
        const size_t at = log.find(label);
        return at == std::string::npos ? 0 : std::stod(log.substr(at + label.size()));
    };
    // The second run keeps the input format, so start-up, looping and output cancel out and the
    // conversion remains. Without a figure from either run this is 0 / 500, and times_ffmpeg shows
    // 0.
    return (user_time("yuv420p") - user_time(pixel_format)) / repeats;
}

void import_420(benchmark::State& state, uint32_t fourcc, int pixel_bytes, uint32_t cpu_flags,
                const char* ffmpeg_format = nullptr)
{
    const std::vector<uint8_t> bytes = host_bytes();
    // The stride has no padding: 7680 bytes for BGRA, 1920 for the luma of a planar format.
    const host_picture source{bytes.data(), width * pixel_bytes, width, height, fourcc};
    const picture target(width, height, chroma::yuv420);
    // std::clock counts the processor time of this process, to be comparable with the user time
    // taken from ffmpeg. The pictures are made before it starts.
    const std::clock_t start = std::clock();
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(import_picture_centred(view_of(target), source, {}, cpu_flags));
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (ffmpeg_format) {
        // ffmpeg must get exactly one frame, and the buffer holds more than that for the narrower
        // formats: bgr24 takes 5760 × 1080 = 6,220,800 bytes of it.
        const auto frame = std::span(bytes).first(static_cast<size_t>(source.stride) * height);
        // Seconds per frame of ffmpeg over seconds per frame of ours: 2 ms against 0.5 ms gives 4.
        state.counters["times_ffmpeg"] = ffmpeg_seconds(ffmpeg_format, frame) *
                                         static_cast<double>(state.iterations()) / seconds;
    }
}

void export_420(benchmark::State& state, uint32_t fourcc, int pixel_bytes, uint32_t cpu_flags)
{
    // Not const, since the export writes its pixels here.
    std::vector<uint8_t> bytes = host_bytes();
    const host_frame frame{width, height, fourcc, 0, {bytes.data()}, {width * pixel_bytes}};
    const picture source = noise_picture(width, height, chroma::yuv420, 2);
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(
            export_picture(frame, view_of(source), line_mode::progressive, cpu_flags));
}

// A fixed count, so that the program is timed only once.
constexpr int compared_iterations = 500;
constexpr uint32_t plain = 0;
constexpr uint32_t sse2 = cpu_flag::sse2;

BENCHMARK_CAPTURE(import_420, i420, TVX_FOURCC_I420, 1, plain);
BENCHMARK_CAPTURE(import_420, yv16, TVX_FOURCC_YV16, 1, plain);
BENCHMARK_CAPTURE(import_420, bgra_plain, TVX_FOURCC_BGRA, 4, plain);
BENCHMARK_CAPTURE(import_420, bgra_sse2, TVX_FOURCC_BGRA, 4, sse2, "bgra")
    ->Iterations(compared_iterations);
BENCHMARK_CAPTURE(import_420, bgr3_plain, TVX_FOURCC_BGR3, 3, plain);
BENCHMARK_CAPTURE(import_420, bgr3_sse2, TVX_FOURCC_BGR3, 3, sse2, "bgr24")
    ->Iterations(compared_iterations);
BENCHMARK_CAPTURE(import_420, yuy2_plain, TVX_FOURCC_YUY2, 2, plain);
BENCHMARK_CAPTURE(import_420, yuy2_sse2, TVX_FOURCC_YUY2, 2, sse2, "yuyv422")
    ->Iterations(compared_iterations);

BENCHMARK_CAPTURE(export_420, bgra_plain, TVX_FOURCC_BGRA, 4, plain);
BENCHMARK_CAPTURE(export_420, bgra_sse2, TVX_FOURCC_BGRA, 4, sse2);
BENCHMARK_CAPTURE(export_420, bgr3_plain, TVX_FOURCC_BGR3, 3, plain);
BENCHMARK_CAPTURE(export_420, bgr3_sse2, TVX_FOURCC_BGR3, 3, sse2);
BENCHMARK_CAPTURE(export_420, r565_plain, TVX_FOURCC_R565, 2, plain);
BENCHMARK_CAPTURE(export_420, r565_sse2, TVX_FOURCC_R565, 2, sse2);
BENCHMARK_CAPTURE(export_420, yuy2_plain, TVX_FOURCC_YUY2, 2, plain);
BENCHMARK_CAPTURE(export_420, yuy2_sse2, TVX_FOURCC_YUY2, 2, sse2);

} // namespace
} // namespace tarvex::test
