// The host's services, with the library's own in place of those that it lacks.
#pragma once

#include "core/host_services.h"

namespace tarvex {

// Two steps, because the host is asked for its printers only once the instance has been allocated.
// `get_rc` may be null.
allocator look_up_allocator(tvx_get_rc get_rc);
host_services look_up_services(tvx_get_rc get_rc, const allocator& memory);

// How the default dbg_printf finds the instance's inf_printf. Defined with encoder_context.
const host_services& services_of(const encoder_context& instance);

} // namespace tarvex
