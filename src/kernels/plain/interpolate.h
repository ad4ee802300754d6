// One sample at a half-pel position (ISO/IEC 13818-2, 7.6.4).
#pragma once

#include <cstdint>

namespace tarvex::plain {

// Halves round up, so 1 and 2 average to 2.
inline int average(int a, int b)
{
    return (a + b + 1) >> 1;
}

template <bool HalfX, bool HalfY>
uint8_t interpolate(const uint8_t* at, int stride)
{
    // The four samples share a single rounding. Averaging two averages would round twice: 0, 0, 0
    // and 1 give 0 here, but 1 that way.
    if constexpr (HalfX && HalfY)
        return static_cast<uint8_t>((at[0] + at[1] + at[stride] + at[stride + 1] + 2) >> 2);
    else if constexpr (HalfX || HalfY)
        return static_cast<uint8_t>(average(at[0], at[HalfX ? 1 : stride]));
    else
        return at[0];
}

} // namespace tarvex::plain
