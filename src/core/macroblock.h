// What is known about each macroblock of the picture being coded.
#pragma once

#include "core/syntax.h"

#include <cstdint>

namespace tarvex {

// In half-pel units. The vertical component of a field vector is stored doubled, so that field and
// frame vectors compare in the same unit.
struct motion_vector {
    int16_t x = 0;
    int16_t y = 0;

    friend bool operator==(motion_vector, motion_vector) = default;
};

// The bits of macroblock_type.
namespace mb_type {
inline constexpr uint8_t intra = 0x01;
inline constexpr uint8_t pattern = 0x02;
inline constexpr uint8_t backward = 0x04;
inline constexpr uint8_t forward = 0x08;
inline constexpr uint8_t quant = 0x10;
inline constexpr uint8_t bidirectional = forward | backward;

constexpr uint8_t of(direction dir)
{
    return dir == tarvex::forward ? forward : backward;
}
} // namespace mb_type

// The bits of mb_flags.
namespace mb_flag {
inline constexpr uint8_t skipped = 0x1;
inline constexpr uint8_t modes_given = 0x2; // by the decoder, so that the search leaves them alone
} // namespace mb_flag

// frame_motion_type. In field pictures, which only the decoder meets, `frame` stands for 16x8.
enum class mb_motion : uint8_t { none = 0, field = 1, frame = 2, dual_prime = 3 };

struct mb_info {
    int16_t mb_bits = 0; // spent in the last coding pass
    uint8_t mb_flags = 0;
    // Without any bit, in a P picture: forward prediction with the zero vector.
    uint8_t macroblock_type = 0;
    mb_motion motion_type = mb_motion::none;
    uint8_t dct_type = 0; // 1: field DCT
    int16_t mquant = 0;
    int16_t coded_block_pattern = 0;

    // Indexed by [0: frame or top field, 1: bottom field][direction].
    motion_vector mv[2][2];
    uint8_t field_select[2][2] = {}; // 1: from the reference's bottom field
    motion_vector dmv;               // the dual-prime differential

    int32_t var_min = 0; // the smallest and largest variance of a block
    int32_t var_max = 0;
    uint32_t mb_variance = 0; // of the source
    int32_t mb_activity = 0;  // likewise, until the search lowers it to that of the residual
    uint16_t sum_upper = 0;   // the luma sums of the upper and lower half, or of the two fields
    uint16_t sum_lower = 0;
    uint8_t aq_brightness = 0;
    uint8_t aq_contrast = 0;

    bool is_intra() const { return macroblock_type & mb_type::intra; }
    bool uses(direction dir) const { return macroblock_type & mb_type::of(dir); }
    bool is_bidirectional() const { return uses(forward) && uses(backward); }
};

// The forward motion of the last P picture, from which the searches of B pictures start.
struct mb_P_info {
    uint8_t macroblock_type = 0;
    mb_motion motion_type = mb_motion::none;
    motion_vector mv[2]; // frame or top field, bottom field
    uint8_t field_select[2] = {};
};

} // namespace tarvex
