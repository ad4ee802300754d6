// Material that is easy, hard or changeable for a rate control, settings to match, and what the
// rate control made of them.
#pragma once

#include "support/encoder_host.h"
#include "support/vbv_checker.h"

#include <string_view>

namespace tarvex::test {

enum class footage {
    still,
    calm,   // a slow pan over a textured landscape that objects cross
    lively, // a grainy pan and zoom with many objects
    cuts,   // between calm, black and lively
    fades,  // from lively to black and back every 40 frames
    noise,
    noise_bursts,    // between calm pictures and black ones
    calm_to_black,   // shots of 17 frames, each cut to as many black ones
    lively_to_black, // likewise
    flashes,         // calm, with single white frames
    grainy,          // calm under heavy grain
    soft,            // calm without grain or fine texture: as easy as a cartoon
};

std::string_view name_of(footage kind);

// At the size and chroma format of the settings; interlaced footage takes its second field half a
// frame after the first, in the settings' order.
clip make_footage(footage kind, const mpeg_v_settings& settings, int frames,
                  bool interlaced = false);

// Standard definition at an average of 6 Mbit/s, with a quick search and without threads.
inline constexpr double full_rate = 6'000'000;
mpeg_v_settings full_size(int rate_mode);

// A quarter of its picture, rate and buffer.
inline constexpr double quarter_rate = full_rate / 4;
mpeg_v_settings quarter_size(int rate_mode);

// At variable rate with the least rate that the presets derive from the average and the peak.
void with_preset_floor(mpeg_v_settings& settings);

inline const host_options without_reconstruction{.reconstruct = false};

// The same PF_ flags or records with every frame.
host_options with_every_frame(frame_extras extras);

// And with one.
host_options with_frame(int number, frame_extras extras);

enum class rate_pass { constant, one, two };

std::string_view name_of(rate_pass mode);

// A stream of the footage and what the buffer and the rate came to.
struct rate_trial {
    encoded_stream coded; // of the last pass
    vbv_report buffer;
    double rate_error = 0; // of the average rate, as a share of the one asked for
    // Zero stuffing behind pictures of frames that are not flat and whose quantisers all lie above
    // the finest, in bits per second.
    double needless_stuffing = 0;
};

// Two passes share a store of the host's.
rate_trial run_rate_trial(const mpeg_v_settings& settings, const clip& source, rate_pass mode);

// The settings of `full_size` or `quarter_size` for the mode.
mpeg_v_settings settings_for(rate_pass mode, bool full);

} // namespace tarvex::test
