// From display order to coding order: each anchor first, then the B pictures shown before it.
#pragma once

#include "core/frame_slot.h"
#include "core/sequence_params.h"

#include <tarvex/video.h>

#include <optional>

namespace tarvex {

struct coding_order {
    // The frames behind it wait. Before the first group it has a slot only in a continued stream.
    int last_anchor = -1;
    std::optional<stream_rates> next_rates; // of the host, for the next I picture
    bool flushing = false;                  // the stream ends: no frame is to come
};

// The frame that the picture being coded predicts from in that direction, or null.
const frame_slot* reference_frame(const encoder_context& enc, direction dir);

// The pool's coder. Takes its newest frame, or with `flush` ends the stream, and codes every group
// that this completes.
int encode_queued_frames(encoder_context& enc, bool flush);

} // namespace tarvex
