// What is done to a frame's planes before they are coded: smoothing, and filling in for a frame
// that came without a picture.
#pragma once

#include "core/frame_slot.h"
#include "core/picture.h"
#include "core/sequence_params.h"

namespace tarvex {

// The smoothing filters leave wider planes alone.
inline constexpr int max_smoothing_width = 1920;

// All three work in place and keep the plane's outermost samples.
void smooth_3x3(const plane_desc& plane, int strength);
void smooth_adaptive_3x3(const plane_desc& plane, int strength); // spares edges
void low_pass_rows(const plane_desc& plane);

// Runs the filters that the settings and the frame's flags ask for.
void smooth_source_picture(const sequence_params& seq, frame_slot& frame);

// Lets `frame` show what `earlier` showed last: of an interlaced picture, its second field.
void repeat_picture(const sequence_params& seq, frame_slot& frame, const frame_slot& earlier);

} // namespace tarvex
