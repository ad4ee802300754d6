#include "timed_encoders.h"

#include "support/encoder_host.h"
#include "support/outside_decoder.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace tarvex::bench {
namespace {

timed_stream run_ffmpeg_timed(const std::string& arguments, const test::clip& source)
{
    test::program_result run =
        test::run_ffmpeg_on(source, "-v info -nostats -benchmark " + arguments);
    const size_t report = run.errors.find("bench: utime=");
    double user = 0, system = 0, elapsed = 0;
    if (run.status != 0 || report == std::string::npos ||
        std::sscanf(&run.errors[report], "bench: utime=%lfs stime=%lfs rtime=%lfs", &user, &system,
                    &elapsed) != 3)
        throw std::runtime_error("ffmpeg failed: " + run.errors);
    return {std::move(run.output), elapsed, user + system};
}

} // namespace

timed_stream run_tarvex(const mpeg_v_settings& settings, const test::clip& source)
{
    using clock = std::chrono::steady_clock;
    test::encoder_host host(settings, {.reconstruct = false});
    const clock::time_point start = clock::now();
    const std::clock_t cpu_start = std::clock();

    int result = host.init_result;
    for (size_t i = 0; i < source.size() && result == TVX_OK; ++i)
        result = host.put(source[i]);
    if (result != TVX_OK || host.finish() != TVX_OK)
        throw std::runtime_error("the encoder failed");
    return {std::move(host.stream.bytes),
            std::chrono::duration<double>(clock::now() - start).count(),
            static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC};
}

std::string ffmpeg_options_like(const mpeg_v_settings& settings)
{
    std::string options = "-g " + std::to_string(settings.i_frame_distance) + " -bf " +
                          std::to_string(settings.p_frame_distance - 1);
    if (!settings.progressive_frame)
        options += " -flags +ilme+ildct -top " + std::to_string(settings.topfirst);
    return options;
}

timed_stream run_ffmpeg_encoder(const std::string& options, const test::clip& source)
{
    const timed_stream reading = run_ffmpeg_timed("-f null", source);
    timed_stream coded = run_ffmpeg_timed("-c:v mpeg2video " + options + " -f mpeg2video", source);
    coded.seconds -= reading.seconds;
    coded.cpu_seconds -= reading.cpu_seconds;
    return coded;
}

double decoded_luma_psnr(const timed_stream& coded, const test::clip& source)
{
    return test::luma_psnr(test::decode_with_ffmpeg(coded.bytes).pictures, source);
}

} // namespace tarvex::bench
