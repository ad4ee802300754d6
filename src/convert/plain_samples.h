// Sample arithmetic of the plain kernels.
#pragma once

#include "convert/layouts.h"

#include <algorithm>
#include <cstdint>

namespace tarvex {

constexpr int high_product(int a, int b)
{
    return (a * b) >> 16;
}

constexpr uint8_t clamp_to_byte(int value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

template <sample_range Range>
constexpr uint8_t studio_clamp(uint8_t sample, uint8_t limit)
{
    return Range == sample_range::full ? std::clamp<uint8_t>(sample, studio_min, limit) : sample;
}

// Where the two bytes of a pixel lie in the packed 4:2:2 layouts.
template <packing Order>
inline constexpr int luma_byte = Order == packing::yuyv ? 0 : 1;
template <packing Order>
inline constexpr int chroma_byte = 1 - luma_byte<Order>;

} // namespace tarvex
