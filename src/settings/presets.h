// Complete settings for each delivery format.
#pragma once

#include <tarvex/settings.h>

namespace tarvex {

// Fills the whole record for a preset code or a video type. Returns the preset's name, or null.
const char* set_preset(mpeg_v_settings& settings, int code, bool pal);

} // namespace tarvex
