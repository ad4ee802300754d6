// Printers that remember what the library said.
#pragma once

#include "core/host_services.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvex::test {

// Collects every message while it lives. The printers have no argument to tell logs apart, so there
// is one log at a time; they may be called from any thread.
class message_log {
public:
    message_log();
    ~message_log();
    message_log(const message_log&) = delete;
    message_log& operator=(const message_log&) = delete;

    // The two ways of handing the printers to the library.
    static host_services services();
    static tvx_service get_rc(const char* name);

    std::vector<std::string> errors() const;
    std::vector<std::string> warnings() const;
    std::vector<std::string> information() const;

    // Whether any message of any kind contains the text.
    bool contains(std::string_view text) const;
    void clear();
};

} // namespace tarvex::test
