// The planner's statistics: measured for the pictures behind it, estimated for those ahead.
#pragma once

#include "ratecontrol/planner.h"

namespace tarvex {

// Averages over the measured pictures of the same scene around a frame.
struct neighbour_averages {
    frame_statistics stats;
    uint32_t i_activity = stats.activity; // of the I pictures among them, if there are any
};

neighbour_averages neighbour_stats(const v_content& plan, int frame, bool include_self);

// Expects of the newest frame and those after it what the last pictures of the scene were like.
void fill_missing_stats(v_content& plan);

bool store_picture_stats(v_content& plan, picture_params& pic, const me_stats& stats,
                         bool restart_allowed);
bool store_picture_stats_pass2(v_content& plan, picture_params& pic, const me_stats& stats,
                               bool restart_allowed);

} // namespace tarvex
