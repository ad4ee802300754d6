// This library and the ffmpeg program's MPEG-2 encoder, run on the same pictures against the clock.
#pragma once

#include "support/clip.h"

#include <tarvex/settings.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::bench {

struct timed_stream {
    std::vector<uint8_t> bytes;
    double seconds = 0;
    double cpu_seconds = 0; // of all threads; other work on the machine disturbs this less
};

// From the first frame call to the end of tarvexVideoDone. Throws when a call fails.
timed_stream run_tarvex(const mpeg_v_settings& settings, const test::clip& source);

// The options that give ffmpeg the GOP and the interlacing of `settings`.
std::string ffmpeg_options_like(const mpeg_v_settings& settings);

// By the program's own clock, less the time that it takes just to read the pictures. Throws when
// the program fails.
timed_stream run_ffmpeg_encoder(const std::string& options, const test::clip& source);

// Of the stream as ffmpeg decodes it, in dB.
double decoded_luma_psnr(const timed_stream& coded, const test::clip& source);

} // namespace tarvex::bench
