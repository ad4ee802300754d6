// Performance levels: the search method, and the search ranges with their f_codes.
#pragma once

#include <tarvex/settings.h>

#include <cstdint>

namespace tarvex {

// Chooses the search for a mode (TVX_PERFORMANCE_) and a level, at the record's picture size.
void set_performance(mpeg_v_settings& settings, int mode, int level);

// Fills the `motion_data` entries in use from the search range of one picture distance, in pixels.
void set_motion_data(mpeg_v_settings& settings, int64_t horizontal_step, int64_t vertical_step);

} // namespace tarvex
