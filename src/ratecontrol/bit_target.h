// The bit target of the picture that is about to be coded.
#pragma once

#include "ratecontrol/planner.h"

#include <cstdint>

namespace tarvex {

// Plans the whole look-ahead span, and decides whether pictures must be skipped.
int64_t get_bit_target(v_content& plan, picture_params& pic);

// Constant frame size: a little less than the frame.
int64_t get_bit_target_cfs(v_content& plan, picture_params& pic);

// Second pass: the planned size, corrected by what the pictures so far have missed theirs by.
int64_t get_bit_target_pass2(v_content& plan, picture_params& pic);

} // namespace tarvex
