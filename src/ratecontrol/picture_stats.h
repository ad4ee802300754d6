// The planner's statistics: measured for the pictures behind it, estimated for those ahead.
#pragma once

#include "ratecontrol/planner.h"

namespace tarvex {

// Averages over the measured pictures of the same scene around a frame.
struct neighbour_averages {
    uint32_t activity = 0;
    per_type<complexity_terms> complexity; // to be expected of a picture of each type
};

neighbour_averages neighbour_stats(const v_content& plan, int frame, bool include_self);

bool store_picture_stats(v_content& plan, picture_params& pic, const me_stats& stats,
                         bool restart_allowed);
bool store_picture_stats_pass2(v_content& plan, picture_params& pic, const me_stats& stats,
                               bool restart_allowed);

} // namespace tarvex
