// What an instance borrows from its host: an allocator and the message printers.
#pragma once

#include "core/memory.h"

#include <tarvex/video.h>

namespace tarvex {

using printer [[gnu::format(printf, 1, 2)]] = void (*)(const char* format, ...);
using debug_printer
    [[gnu::format(printf, 3, 4)]] = void (*)(encoder_context* instance, uint32_t level,
                                             const char* format, ...);

inline void null_printf(const char* /*format*/, ...) {}

// Fixed when the instance is made. A default-constructed record prints nothing.
struct host_services {
    allocator memory;
    printer err_printf = null_printf;
    printer wrn_printf = null_printf;
    printer inf_printf = null_printf;
    printer prg_printf = null_printf;
    debug_printer dbg_printf = nullptr;
};

// The host's service of that name, or `fallback` when it has none.
template <class Function>
Function find_service(tvx_get_rc get_rc, const char* name, Function fallback)
{
    const tvx_service service = get_rc ? get_rc(name) : nullptr;
    return service ? reinterpret_cast<Function>(service) : fallback;
}

} // namespace tarvex
