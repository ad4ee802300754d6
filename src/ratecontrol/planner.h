// The look-ahead planner, which decides each picture's type and bit target.
//
// All of it runs on the thread that codes pictures. For each frame that reaches the coder:
// `plan_add_frame`, then `plan_decide_type`. For each picture coded: `plan_store_stats` after
// motion estimation (not for a skipped picture), `plan_bit_target` after `vbv_target_next_picture`,
// and `plan_picture_done` last. After each group, `plan_clear_old`.
#pragma once

#include "core/frame_slot.h"
#include "core/picture_params.h"
#include "motion/me_stats.h"
#include "ratecontrol/plan_entry.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/vobu_verifier.h"

#include <tarvex/video.h>

#include <cstdint>

namespace tarvex {

enum class multipass_kind {
    none,
    first,     // TVX_INIT_FIRST_PASS
    second,    // TVX_INIT_SECOND_PASS; one pass when the store holds nothing usable
    automatic, // the second pass when the store holds a first one, else the first
};

struct planner_options {
    int start_frame = 0; // of a continuation: the frames of the unfinished GOP so far
    multipass_kind pass = multipass_kind::none;
    bufstream* store = nullptr;
    const forced_frame* forced_frame_list = nullptr;
};

struct type_decision {
    pic_type type = pic_type::b; // B: the newest frame waits
    int frames_back = 0;         // from the newest frame to the anchor: 0 or 1

    bool waits() const { return type == pic_type::b; }
};

// The picture types that a GOP is expected to have, and those of the frames after it.
struct gop_pattern {
    int start = 0;
    int leading_b = 0;
    int span = 0; // its frames
    int anchor_distance = 1;

    pic_type type_of(int frame) const;
};

struct v_content;

// The members that differ between one pass, the two passes and constant frame size.
struct planner_slots {
    void (*add_frame)(v_content&, const frame_state&, picture_params&);
    type_decision (*decide_type)(v_content&, picture_params&, int waiting, bool flush);
    bool (*store_stats)(v_content&, picture_params&, const me_stats&, bool restart_allowed);
    int64_t (*bit_target)(v_content&, picture_params&);
    bool (*picture_done)(v_content&, const picture_params&);
};

struct v_content {
    rate_control* rc = nullptr;
    const sequence_params* seq = nullptr;
    const planner_slots* slots = nullptr;

    multipass_kind pass = multipass_kind::none; // the one that runs; never `automatic`
    bufstream* store = nullptr;
    bool plan_ran_short = false;               // a frame of the second pass found no sound record
    const forced_frame* next_forced = nullptr; // the first that is not before the newest frame

    int plan_head = -1;  // the newest frame
    int plan_window = 0; // frames behind a picture that its statistics are averaged over
    int plan_span = 0;   // pictures that share one bit budget
    gop_pattern pattern;

    int gop_start_frame = 0;
    int anchor_count = 0; // coded in this GOP; 0: the next anchor is an I picture
    int gop_length_target = -1;
    int closed_gop_countdown = 0;
    bool closed_gop_mode = false; // an I picture that is due waits for no B pictures
    bool first_gop = true;
    bool continued = false;  // the stream has a reference picture before its first I picture
    bool gop_closed = false; // for the GOP header; read it after `plan_store_stats`
    // The last anchor started a scene, or was badly predicted.
    bool last_anchor_scene = false;
    vobu_verifier verifier;

    plan_ring ring;
};

// After `rate_control_seq_init`, and for a continuation after `set_vbv_fullness`. It may be called
// again before the first frame. False, after a message, when a file of the store cannot be written.
[[nodiscard]] bool init_planner(v_content& plan, rate_control& rc, const planner_options& options);

// Closes the files of the multipass store. Harmless on a planner that was never started. False,
// after a message, when the records of a first pass may not all be stored.
bool close_planner(v_content& plan);

// Frames come with consecutive numbers from 0. A forced frame may change `pic.temporal_offset`,
// here and in `plan_decide_type`.
inline void plan_add_frame(v_content& plan, const frame_slot& frame, picture_params& pic)
{
    plan.slots->add_frame(plan, frame, pic);
}

// `waiting` counts the frames from the last anchor, if there is one, up to and including the
// newest. After an anchor one frame back has been coded, ask again for the newest frame. With
// `flush` the newest frame never waits; when it is pre-encoded as a B picture it must then be coded
// afresh, as must any whose decided type is not its own.
inline type_decision plan_decide_type(v_content& plan, picture_params& pic, int waiting, bool flush)
{
    return plan.slots->decide_type(plan, pic, waiting, flush);
}

// True when the picture now starts a GOP: `pic.picture_type` has become I, and motion estimation
// and this call must be repeated.
inline bool plan_store_stats(v_content& plan, picture_params& pic, const me_stats& stats,
                             bool restart_allowed)
{
    return plan.slots->store_stats(plan, pic, stats, restart_allowed);
}

// In bits. Call it once per picture. It may raise `pic.rc_request`, or ask for an abort.
inline int64_t plan_bit_target(v_content& plan, picture_params& pic)
{
    return plan.slots->bit_target(plan, pic);
}

// False, after a message, when the first pass's record could not be written.
[[nodiscard]] inline bool plan_picture_done(v_content& plan, const picture_params& pic)
{
    return plan.slots->picture_done(plan, pic);
}

// TVX_SCENE_ of a frame in the current group.
inline int plan_get_scene_class(const v_content& plan, int frame_number)
{
    return plan.ring[frame_number].scene.scene_class;
}

// Forgets the frames that lie too far behind the anchor to count as anybody's neighbours.
void plan_clear_old(v_content& plan, int anchor_frame_number);

} // namespace tarvex
