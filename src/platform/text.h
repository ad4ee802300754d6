// Reading the profile's text, whatever locale the host has set.
#pragma once

#include <algorithm>
#include <string_view>

namespace tarvex {

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// Cuts off and returns what stands before the first separator, which is dropped.
constexpr std::string_view take_until(std::string_view& text, std::string_view separators)
{
    const size_t length = std::min(text.find_first_of(separators), text.size());
    const std::string_view head(text.data(), length);
    text.remove_prefix(std::min(length + 1, text.size()));
    return head;
}

} // namespace tarvex
