// The time code of a frame (IEC 60461), as GOP headers and user data carry it.
#pragma once

#include "core/sequence_params.h"

#include <cstdint>

namespace tarvex {

struct time_code {
    bool drop_frame = false;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int pictures = 0;
};

// Under pulldown it counts the frames that are shown, not those that are coded.
time_code make_time_code(const sequence_params& seq, int64_t frame_number);

// The frames before the time code, counted at a whole number of frames per second. A drop-frame
// code leaves out two numbers of each minute but every tenth, at 30 frames per second, and four
// at 60.
int64_t frames_of(const time_code& code, int per_second);

} // namespace tarvex
