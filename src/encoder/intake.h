// A frame's way from the host's call into the queue.
#pragma once

#include "convert/pictures.h"
#include "decoder/headers.h"
#include "encoder/copy/copy_path.h"
#include "ratecontrol/scene_analyser.h"

#include <tarvex/video.h>

#include <cstdint>
#include <optional>

namespace tarvex {

struct intake_state {
    int frame_skip_counter = 0;
    // From the calls since the last queued frame; they travel with the next one.
    std::optional<vbv_target_rec> vbv_target;
    std::optional<vbv_target_rec> vbv_reserve;

    // Not in the second of two passes, which replays the verdicts of the first.
    bool analyse_scenes = false;
    scene_analyser analyser;

    source_runs raw_runs;
    // Of the last sequence header in a pre-encoded picture's record, which holds for the records
    // after it that have none.
    std::optional<sequence_form> raw_form;
    // Frames that a call handed in and the intake refused: the host counts them, our stream does
    // not.
    int refused_frames = 0;
};

// tarvexVideoPutFrame. `instance` may be null.
int put_frame(encoder_context* instance, host_picture picture, uint32_t flags,
              void* const* records);

} // namespace tarvex
