// Conversions that stay defined whatever the host's settings and pictures make of a formula.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>

namespace tarvex {

// Truncates toward zero, saturates at the limits of `Int`, and takes a NaN as 0.
template <std::integral Int = int32_t>
constexpr Int trunc_to(double value)
{
    using limits = std::numeric_limits<Int>;
    if (value >= static_cast<double>(limits::max()))
        return limits::max();
    if (value > static_cast<double>(limits::min()))
        return static_cast<Int>(value);
    return value <= static_cast<double>(limits::min()) ? limits::min() : Int{0};
}

// Adds a half and truncates toward zero.
template <std::integral Int = int32_t>
constexpr Int round_to(double value)
{
    return trunc_to<Int>(value + 0.5);
}

template <std::integral Int>
constexpr Int saturate(int64_t value)
{
    using limits = std::numeric_limits<Int>;
    return static_cast<Int>(std::clamp<int64_t>(value, limits::min(), limits::max()));
}

// For frame numbers with an offset of the host's choice.
constexpr int32_t wrapping_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

} // namespace tarvex
