// This library and the ffmpeg program's MPEG-2 encoder, run on the same pictures against the clock.
#pragma once

#include "support/clip.h"

#include <tarvex/settings.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tarvex::bench {

struct timed_stream {
    std::vector<uint8_t> bytes;
    double seconds = 0;
    double cpu_seconds = 0; // of all threads; other work on the machine disturbs this less
    double mebibytes = 0;   // the peak of the encoder's own memory
    int frames = 0;         // that the times cover

    // Of all threads: what a host that has other work gives up for the encoder.
    double cpu_seconds_per_frame() const { return cpu_seconds / frames; }
};

// From the first frame call to the end of tarvexVideoDone. The memory is all that the instance
// takes from the heap, by way of the host's allocator or not. Further laps run through the clip
// backward and forward in turn. Throws when a call fails.
timed_stream run_tarvex(const mpeg_v_settings& settings, const test::clip& source, int laps = 1);

// The options that give ffmpeg the GOP and the interlacing of `settings`.
std::string ffmpeg_options_like(const mpeg_v_settings& settings);

// The ffmpeg program with a 4:2:0 clip, which is written to a file once for all runs.
class ffmpeg_encoder {
public:
    explicit ffmpeg_encoder(const test::clip& source);

    // By the program's own clock and resident memory, less what it takes just to start and read the
    // pictures. Opening the encoder is left out too, and with it the first picture. Throws when the
    // program fails.
    timed_stream run(const std::string& options) const;

private:
    std::unique_ptr<FILE, int (*)(FILE*)> file_;
    std::string command_; // up to the options of the output
    int frames_ = 0;
};

// Of the stream as ffmpeg decodes it, in dB.
double decoded_luma_psnr(const timed_stream& coded, const test::clip& source);

} // namespace tarvex::bench
