/*
 * Measures what two encoders cost in time, processor time and memory on the same pictures. This
 * library runs inside the process, between two readings of the clocks and of the heap. ffmpeg runs
 * as a child that reads the clip from a temporary file; its figures are parsed from its own
 * report, and runs that do less work are subtracted. Both paths fill a timed_stream, whose bytes
 * can then be decoded to compare the quality.
 */
#include "timed_encoders.h"

#include "support/encoder_host.h"
#include "support/outside_decoder.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

#include <malloc.h>

namespace tarvex::bench {
namespace {

constexpr double mebibyte = 1 << 20;

double heap_in_use()
{
    // glibc counts large blocks that it maps separately in hblkhd and not in uordblks, so the sum
    // of both is needed.
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd);
}

// The number behind `key` in the report of ffmpeg's -benchmark option.
double reported(const test::program_result& run, const std::string& key)
{
    // The last match is taken, since the report comes at the end of the log. For utime=1.25s, stod
    // starts behind the equals sign and stops at the s, giving 1.25.
    const size_t at = run.errors.rfind(key + '=');
    if (run.status != 0 || at == std::string::npos)
        throw std::runtime_error("ffmpeg failed: " + run.errors);
    return std::stod(run.errors.substr(at + key.size() + 1));
}

timed_stream run_timed(const std::string& command)
{
    test::program_result run = test::run_program(command);
    return {std::move(run.output), reported(run, "rtime"),
            reported(run, "utime") + reported(run, "stime"), reported(run, "maxrss") / 1024};
}

timed_stream beyond_reading(const std::string& command, const std::string& options)
{
    const timed_stream reading = run_timed(command + " -f null -");
    timed_stream coded = run_timed(command + " -c:v mpeg2video " + options + " -f mpeg2video -");
    coded.seconds -= reading.seconds;
    coded.cpu_seconds -= reading.cpu_seconds;
    coded.mebibytes -= reading.mebibytes;
    return coded;
}

} // namespace

timed_stream run_tarvex(const mpeg_v_settings& settings, const test::clip& source, int laps)
{
    using clock = std::chrono::steady_clock;
    // The host takes its memory now, so that whatever the heap gains from here on is the library's.
    std::vector<uint8_t> room;
    // The raw size of all laps: 250 frames of 152064 bytes come to 38016000. A coded stream within
    // that never makes the vector grow, which would count as the library's heap.
    room.reserve(laps * source.size() * source.front().samples.size());
    const double idle_heap = heap_in_use();

    test::encoder_host host(settings, {.reconstruct = false});
    host.stream.bytes = std::move(room);
    host.stream.info = [](bufstream*, uint32_t, uint32_t, void*, uint32_t) { return 0; };
    const clock::time_point start = clock::now();
    const std::clock_t cpu_start = std::clock();

    int result = host.init_result;
    for (int lap = 0; lap < laps; ++lap) {
        // Odd laps go backward: three pictures over two laps are put as 0 1 2 2 1 0, so the turn
        // makes no scene cut. After a failure no further picture is put.
        for (size_t i = 0; i < source.size() && result == TVX_OK; ++i)
            result = host.put(source[lap % 2 == 0 ? i : source.size() - 1 - i]);
    }
    // An instance gives nothing back before it finishes.
    const double busy_heap = heap_in_use();
    // Finishing comes before the clocks are read below, so pictures that the encoder held back are
    // in the times.
    if (result != TVX_OK || host.finish() != TVX_OK)
        throw std::runtime_error("the encoder failed");
    return {std::move(host.stream.bytes),
            std::chrono::duration<double>(clock::now() - start).count(),
            static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC,
            (busy_heap - idle_heap) / mebibyte, laps * static_cast<int>(source.size())};
}

std::string ffmpeg_options_like(const mpeg_v_settings& settings)
{
    std::string options = "-g " + std::to_string(settings.i_frame_distance) + " -bf " +
                          std::to_string(settings.p_frame_distance - 1);
    if (!settings.progressive_frame)
        options += " -flags +ilme+ildct -top " + std::to_string(settings.topfirst);
    return options;
}

ffmpeg_encoder::ffmpeg_encoder(const test::clip& source) : file_(std::tmpfile(), std::fclose)
{
    for (const test::picture& frame : source) {
        // The child opens the file by its descriptor and cannot see what is still in this
        // process's buffer, hence the flush.
        if (!file_ ||
            std::fwrite(frame.samples.data(), frame.samples.size(), 1, file_.get()) != 1 ||
            std::fflush(file_.get()) != 0)
            throw std::runtime_error("cannot write the clip to a temporary file");
    }
    frames_ = static_cast<int>(source.size());
    command_ = "ffmpeg -nostats -benchmark -f rawvideo -pix_fmt yuv420p -r 25 -s " +
               std::to_string(source[0].width) + 'x' + std::to_string(source[0].height) +
               " -i /dev/fd/" + std::to_string(fileno(file_.get()));
}

timed_stream ffmpeg_encoder::run(const std::string& options) const
{
    // A run of one picture shows the cost of opening the encoder. It is taken off the times only;
    // the memory stays that of the whole run.
    const timed_stream opening = beyond_reading(command_ + " -frames:v 1", options);
    timed_stream coded = beyond_reading(command_, options);
    coded.seconds -= opening.seconds;
    coded.cpu_seconds -= opening.cpu_seconds;
    coded.frames = frames_;
    return coded;
}

double decoded_luma_psnr(const timed_stream& coded, const test::clip& source)
{
    return test::luma_psnr(test::decode_with_ffmpeg(coded.bytes).pictures, source);
}

} // namespace tarvex::bench
