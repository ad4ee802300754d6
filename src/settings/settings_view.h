// Small questions that presets, checks and the copy all ask of a settings record.
//
// The record is packed, so its fields are passed by value: a reference would be misaligned.
#pragma once

#include <tarvex/settings.h>

#include <cstdint>

namespace tarvex {

template <class... Ints>
constexpr bool one_of(int value, Ints... choices)
{
    return ((value == choices) || ...);
}

// False for a NaN.
constexpr bool within(double value, double least, double most)
{
    return value >= least && value <= most;
}

inline bool is_cbr(const mpeg_v_settings& s)
{
    return s.rate_mode == TVX_RATE_CBR;
}

constexpr int64_t macroblocks_in(int64_t pixels)
{
    return (pixels + 15) / 16;
}

// Each field of an interlaced frame holds whole macroblock rows.
inline int64_t macroblock_rows(const mpeg_v_settings& s)
{
    return s.progressive_sequence ? macroblocks_in(s.vertical_size)
                                  : 2 * ((int64_t{s.vertical_size} + 31) / 32);
}

} // namespace tarvex
