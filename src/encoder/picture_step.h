// Coding one picture, from motion estimation to the host's copy of the result.
#pragma once

#include "core/frame_slot.h"
#include "core/picture.h"

#include <tarvex/video.h>

namespace tarvex {

// `enc.pic` and the references are set up for the frame. False when the run cannot go on.
[[nodiscard]] bool code_picture(encoder_context& enc, frame_slot& frame);

// What a decoder shows for the picture just coded, if it was to be reconstructed. For a skipped
// picture that is its prediction, field repeats and all.
const yuv_planes& shown_picture(const encoder_context& enc);

} // namespace tarvex
