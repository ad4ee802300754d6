// Small questions that presets, checks and the copy all ask of a settings record.
//
// The record is packed, so its fields are passed by value: a reference would be misaligned.
#pragma once

#include "core/sequence_params.h"

#include <tarvex/settings.h>

#include <algorithm>
#include <cstdint>

namespace tarvex {

// Values of colour_primaries, transfer_characteristics and matrix_coefficients alike.
enum colour : int { bt_709 = 1, bt_470_m = 4, bt_470_bg = 5, smpte_170m = 6 };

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

inline bool is_unlimited(const mpeg_v_settings& s)
{
    return s.profile == TVX_PROFILE_422 && s.level == TVX_LEVEL_UNLIMITED;
}

// The entries of `motion_data` that are in use and exist.
inline int motion_entries(const mpeg_v_settings& s)
{
    return std::clamp(int{s.p_frame_distance}, 0, max_p_frame_distance);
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
