// The settings check: the MPEG syntax, then the rules of the delivery format.
#pragma once

#include "core/host_services.h"

#include <tarvex/settings.h>

#include <cstdint>

namespace tarvex {

// Prints broken rules through `sink` and returns the code of the first (CHK_), or 0. `options`
// holds CHK_OPT_ bits. Any bytes are a safe record.
int validate_settings(printer sink, const mpeg_v_settings& settings, uint32_t options);

} // namespace tarvex
