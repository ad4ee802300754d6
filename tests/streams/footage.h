// Material that is easy, hard or changeable for a rate control, and settings to match.
#pragma once

#include "support/encoder_host.h"

namespace tarvex::test {

enum class footage {
    still,
    calm,   // a slow pan
    lively, // a grainy pan and zoom with many objects
    cuts,   // between calm, black and lively
    fades,  // from black to lively and back
    noise,
    noise_bursts, // between calm pictures and black ones
};

// At the size of the settings.
clip make_footage(footage kind, const mpeg_v_settings& settings, int frames);

// Standard definition at an average of 6 Mbit/s, with a quick search and without threads.
inline constexpr double full_rate = 6'000'000;
mpeg_v_settings full_size(int rate_mode);

// A quarter of its picture, rate and buffer.
inline constexpr double quarter_rate = full_rate / 4;
mpeg_v_settings quarter_size(int rate_mode);

inline const host_options without_reconstruction{.reconstruct = false};

// The same PF_ flags or records with every frame.
host_options with_every_frame(frame_extras extras);

// And with one.
host_options with_frame(int number, frame_extras extras);

} // namespace tarvex::test
