/*
 * Collects printf-style messages in lists shared by the whole process, one for each kind. The
 * library gets plain function pointers, so the kind is fixed by the template argument and the log
 * object holds nothing itself. A spin lock guards each access to the lists, and creating or
 * destroying a log empties them.
 */
#include "support/message_log.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace tarvex::test {
namespace {

// The values are indices into `messages`, whose size must match.
enum kind { error, warning, info };

std::array<std::vector<std::string>, 3> messages;
std::atomic_flag busy;

// The Windows toolchain has no std::mutex.
struct log_lock {
    // Not recursive: a thread that takes it twice waits for ever.
    log_lock()
    {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~log_lock() { busy.clear(std::memory_order_release); }
};

template <kind Kind>
void record(const char* format, ...)
{
    // Formatted before the lock is taken, to hold it briefly. Text beyond 1023 characters is cut
    // off.
    std::array<char, 1024> text{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    const log_lock lock;
    messages[Kind].emplace_back(text.data());
}

std::vector<std::string> copy_of(kind which)
{
    // Held until the returned copy is complete.
    const log_lock lock;
    return messages[which];
}

} // namespace

message_log::message_log()
{
    clear();
}

message_log::~message_log()
{
    clear();
}

host_services message_log::services()
{
    host_services host;
    host.err_printf = record<error>;
    host.wrn_printf = record<warning>;
    host.inf_printf = record<info>;
    return host;
}

tvx_service message_log::get_rc(const char* name)
{
    const std::string_view wanted = name;
    const printer found = wanted == "err_printf"   ? record<error>
                          : wanted == "wrn_printf" ? record<warning>
                          : wanted == "inf_printf" ? record<info>
                                                   : printer{};
    // An unknown name gives a null pointer.
    return reinterpret_cast<tvx_service>(found);
}

std::vector<std::string> message_log::errors() const
{
    return copy_of(error);
}

std::vector<std::string> message_log::warnings() const
{
    return copy_of(warning);
}

std::vector<std::string> message_log::information() const
{
    return copy_of(info);
}

bool message_log::contains(std::string_view text) const
{
    const log_lock lock;
    for (const auto& list : messages) {
        for (const std::string& message : list) {
            if (message.find(text) != std::string::npos)
                return true;
        }
    }
    return false;
}

void message_log::clear()
{
    const log_lock lock;
    messages = {};
}

} // namespace tarvex::test
