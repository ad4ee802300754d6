// Arithmetic on positions and vectors, and the rectangles that bound them.
#pragma once

#include "core/macroblock.h"
#include "core/picture_params.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tarvex {

inline constexpr int mb_size = 16;
inline constexpr int mb_field_rows = mb_size / 2;

// clang-format off
constexpr bool same(xy a, xy b) { return a.x == b.x && a.y == b.y; }
constexpr bool is_zero(xy v) { return same(v, {}); }
constexpr xy operator+(xy a, xy b) { return {a.x + b.x, a.y + b.y}; }
constexpr xy operator-(xy a, xy b) { return {a.x - b.x, a.y - b.y}; }
constexpr xy operator+(xy v, int n) { return {v.x + n, v.y + n}; }
constexpr xy operator*(xy v, int n) { return {v.x * n, v.y * n}; }
constexpr xy operator/(xy v, int n) { return {v.x / n, v.y / n}; }
constexpr xy operator>>(xy v, int n) { return {v.x >> n, v.y >> n}; }
constexpr xy each_min(xy a, xy b) { return {std::min(a.x, b.x), std::min(a.y, b.y)}; }
constexpr xy each_max(xy a, xy b) { return {std::max(a.x, b.x), std::max(a.y, b.y)}; }
inline xy each_abs(xy v) { return {std::abs(v.x), std::abs(v.y)}; }
// clang-format on

// The city-block length.
inline int length(xy v)
{
    return std::abs(v.x) + std::abs(v.y);
}

constexpr xy widen(motion_vector v)
{
    return {v.x, v.y};
}

constexpr motion_vector narrow(xy v)
{
    return {static_cast<int16_t>(v.x), static_cast<int16_t>(v.y)};
}

// The same place, or distance, counted in the lines of one field.
constexpr xy in_field_lines(xy v)
{
    return {v.x, v.y >> 1};
}

constexpr xy in_frame_lines(xy v)
{
    return {v.x, v.y * 2};
}

// In raster order.
inline constexpr std::array<xy, 9> square_of_3{
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// A rectangle that includes its edges.
struct window {
    xy min;
    xy max;

    constexpr bool contains(xy p) const
    {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
    }
    // From a point within, a step can cross only the edges that it heads for. Without a branch.
    constexpr bool allows_step(xy from, xy step) const
    {
        const xy to = from + step;
        const bool across = step.x < 0 ? to.x >= min.x : step.x == 0 || to.x <= max.x;
        const bool down = step.y < 0 ? to.y >= min.y : step.y == 0 || to.y <= max.y;
        return across & down;
    }
    constexpr xy clamp(xy p) const { return each_min(each_max(p, min), max); }

    // The part that lies within `range` of `centre`.
    constexpr window around(xy centre, xy range) const
    {
        return {each_max(centre - range, min), each_min(centre + range, max)};
    }
    constexpr window of_field() const { return {in_field_lines(min), in_field_lines(max)}; }
    constexpr window in_half_pels() const { return {min * 2, max * 2}; }
    constexpr window seen_from(xy origin) const { return {min - origin, max - origin}; }
};

// A position and its distortion. The alignment lets it be returned without a trip through memory.
struct alignas(8) match {
    xy at;
    int distortion = 0;
};

} // namespace tarvex
