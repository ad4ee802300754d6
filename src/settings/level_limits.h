// What each pair of profile and level allows (ISO/IEC 13818-2, clause 8).
#pragma once

#include <tarvex/settings.h>

#include <array>

namespace tarvex {

struct level_limits {
    int profile;
    int level;
    int hor_f_code;
    int vert_f_code; // of frame pictures; field pictures get one less
    int width;
    int height;
    int samples_420; // of luminance per second
    int samples_422;
    int mbit_rate;
    int vbv_buffer_size;
};

// clang-format off
inline constexpr auto level_table = std::to_array<level_limits>({
    {TVX_PROFILE_HIGH,   TVX_LEVEL_HIGH,      9, 5, 1920, 1152, 83558400, 62668800, 100,  746},
    {TVX_PROFILE_HIGH,   TVX_LEVEL_HIGH_1440, 9, 5, 1440, 1152, 62668800, 47001600,  80,  597},
    {TVX_PROFILE_HIGH,   TVX_LEVEL_MAIN,      8, 5,  720,  576, 14745600, 11059200,  20,  149},
    {TVX_PROFILE_MAIN,   TVX_LEVEL_HIGH,      9, 5, 1920, 1152, 62668800,        0,  80,  597},
    {TVX_PROFILE_MAIN,   TVX_LEVEL_HIGH_1440, 9, 5, 1440, 1152, 47001600,        0,  60,  448},
    {TVX_PROFILE_MAIN,   TVX_LEVEL_MAIN,      8, 5,  720,  576, 10368000,        0,  15,  112},
    {TVX_PROFILE_MAIN,   TVX_LEVEL_LOW,       7, 4,  352,  288,  3041280,        0,   4,   29},
    {TVX_PROFILE_SIMPLE, TVX_LEVEL_MAIN,      8, 5,  720,  576, 10368000,        0,  15,  112},
    {TVX_PROFILE_422,    TVX_LEVEL_HIGH,      9, 5, 1920, 1152, 62668800, 62668800, 300, 2880},
    {TVX_PROFILE_422,    TVX_LEVEL_MAIN,      8, 5,  720,  608, 11059200, 11059200,  50,  576},
});
// clang-format on

// Null for a pair that the standard does not define.
constexpr const level_limits* find_level_limits(int profile, int level)
{
    for (const level_limits& row : level_table) {
        if (row.profile == profile && row.level == level)
            return &row;
    }
    return nullptr;
}

inline constexpr int constrained_f_code = 4;

// In units of 16384 bits.
inline constexpr int constrained_vbv_size = 20;
inline constexpr int main_level_vbv_size = 112;
inline constexpr int atsc_vbv_size = 488;
inline constexpr int max_mpeg1_vbv_size = 1023;

} // namespace tarvex
