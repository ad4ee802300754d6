/*
 * Builds the tables of host services, asking the host's `get_rc` for each function by name and
 * supplying a fallback of our own. Messages then go to the debugger, progress is discarded, and
 * traces are filtered by level and passed on to the information service.
 */
#include "encoder/default_services.h"

#include "platform/debugger.h"
#include "platform/profile.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tarvex {
namespace {

// In bytes, terminator included. Longer messages are cut.
constexpr size_t problem_capacity = 512;
constexpr size_t information_capacity = 8192;
constexpr size_t trace_capacity = 256;

// The capacity is a template argument so that each size gives a plain function pointer. With 512,
// at most 510 characters are written; the newline replaces the terminator at index 510 at the
// latest, and the zeroed byte behind it ends the string.
template <size_t Capacity>
void print_line_to_debugger(const char* format, ...)
{
    std::array<char, Capacity> text{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text.data(), Capacity - 1, format, arguments);
    va_end(arguments);
    text[std::strlen(text.data())] = '\n';
    debugger_output(text.data());
}

void print_trace(encoder_context* instance, uint32_t level, const char* format, ...)
{
    // The setting is read at each call. A value of 2 lets levels 0 to 2 through.
    if (static_cast<uint32_t>(profile_int("Trace")) < level)
        return;
    std::array<char, trace_capacity> text{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    // Passed through "%s" so that percent signs in the finished text are not taken for a format
    // again.
    services_of(*instance).inf_printf("%s", text.data());
}

} // namespace

allocator look_up_allocator(tvx_get_rc get_rc)
{
    const allocator runtime;
    return {.malloc = find_service(get_rc, "malloc", runtime.malloc),
            .free = find_service(get_rc, "free", runtime.free)};
}

host_services look_up_services(tvx_get_rc get_rc, const allocator& memory)
{
    const auto problem = &print_line_to_debugger<problem_capacity>;
    const auto information = &print_line_to_debugger<information_capacity>;
    return {.memory = memory,
            .err_printf = find_service(get_rc, "err_printf", problem),
            .wrn_printf = find_service(get_rc, "wrn_printf", problem),
            .inf_printf = find_service(get_rc, "inf_printf", information),
            .prg_printf = find_service(get_rc, "prg_printf", null_printf),
            .dbg_printf = find_service(get_rc, "dbg_printf", print_trace)};
}

} // namespace tarvex
