// The planner's decisions about picture types and where GOPs start.
#pragma once

#include "ratecontrol/planner.h"

namespace tarvex {

// Lays out the GOP that starts at `plan.gop_start_frame`.
void set_gop_pattern(v_content& plan, int leading_b);

// Marks the newest frame when the host's list names it.
void apply_forced_frames(v_content& plan, picture_params& pic);

type_decision decide_picture_type(v_content& plan, picture_params& pic, int waiting, bool flush);
type_decision decide_picture_type_pass2(v_content& plan, picture_params& pic, int waiting,
                                        bool flush);

// Makes the current P picture the I picture of a new GOP, if the GOP rules allow one here.
bool restart_gop(v_content& plan, picture_params& pic);

// Keeps the GOP counters at the end of an I or P picture.
void count_anchor(v_content& plan, const plan_entry& anchor);

} // namespace tarvex
