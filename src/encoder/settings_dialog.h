// The optional dialog library that lets the user edit a settings record.
#pragma once

#include <tarvex/settings.h>

namespace tarvex {

// Changes the record only when the library is installed and the user accepts.
void run_settings_dialog(mpeg_v_settings& settings);

} // namespace tarvex
