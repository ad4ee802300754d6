// What a picture's type and place in the stream decide about it: its parameters and its times.
#pragma once

#include "core/picture_params.h"
#include "core/sequence_params.h"

#include <cstdint>

namespace tarvex {

// Completes `pic` from its type, its `display_number` and its place in its group. An I picture
// starts a GOP.
void set_picture_params(picture_params& pic, const sequence_params& seq);

// In 27 MHz ticks.
struct picture_times {
    int64_t decode_time = 0;
    int64_t present_time = 0;
    int64_t i_offset = 0; // I pictures: from the start of the GOP's display to this picture's
};

picture_times compute_picture_times(const picture_params& pic, const sequence_params& seq);

} // namespace tarvex
