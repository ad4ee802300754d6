// The user's overrides: the section ZORVANE of win.ini or, on Linux, of
// $XDG_CONFIG_HOME/tarvex/profile.ini. It is read afresh at every call, and case does not matter in
// a key.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvex {

inline constexpr const char* profile_section = "ZORVANE";

// The decimal or 0x number that the value starts with; 0 when there is none, or no such key.
int32_t profile_int(const char* key);

// The value without surrounding blanks and quotes, cut to fit `storage` with a terminator. Empty
// when there is no such key.
std::string_view profile_string(const char* key, std::span<char> storage);

} // namespace tarvex
