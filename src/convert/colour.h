// The ITU-R BT.601 colour conversions in fixed point, as the plain and vector kernels share them.
// Every product is the high half of a signed 16 x 16-bit multiplication.
#pragma once

#include "convert/layouts.h"

#include <cstdint>

namespace tarvex {

namespace from_rgb {

// Applied to 64 R, 128 G and 64 B, they add up to 64 times the luma.
inline constexpr int red_weight = 19597;
inline constexpr int green_weight = 19237;
inline constexpr int blue_weight = 7471;

// Takes 64 times a full-range luma to 32 times 219/255 of it; the offset is 32 * 16.5.
inline constexpr int luma_scale = 28142;
inline constexpr int luma_offset = 528;

// Take 128 times B - Y and R - Y to 64 times Cb and Cr; the offset is 64 * 128.5.
template <sample_range Range>
inline constexpr int cb_scale = Range == sample_range::full ? 16244 : 18914;
template <sample_range Range>
inline constexpr int cr_scale = Range == sample_range::full ? 20530 : 23906;
inline constexpr int chroma_offset = 8224;

} // namespace from_rgb

namespace to_rgb {

// Each is applied to 128 times a centred sample, and the terms add up to 32 times a component. To
// fit 16 bits with the most precision, the green shares are doubled and the blue one is halved.
struct chroma_shares {
    int cr_to_red;
    int cr_to_green;
    int cb_from_green;
    int cb_to_blue;
};

template <sample_range Range>
inline constexpr chroma_shares shares =
    Range == sample_range::full ? chroma_shares{26150, -26639, 12836, 16525}
                                : chroma_shares{22458, -22878, 11025, 14192};

inline constexpr int luma_scale = 19079;
inline constexpr int fraction_bits = 5;
inline constexpr int rounding = 1 << (fraction_bits - 1);

} // namespace to_rgb

// What one sample adds to each component of a 16-bit RGB pixel, in 1/64 of an 8-bit step.
struct alignas(8) rgb16_term {
    int16_t blue = 0;
    int16_t green = 0;
    int16_t red = 0;
    int16_t zero = 0;
};

inline constexpr int rgb16_fraction_bits = 6;

struct rgb16_table {
    rgb16_term of[256];
};

extern const rgb16_table rgb16_y_table;
extern const rgb16_table rgb16_cb_table;
extern const rgb16_table rgb16_cr_table;

template <packing Order>
inline constexpr int rgb16_green_bits = Order == packing::rgb565 ? 6 : 5;

// Just under a quarter of an output step, added to every second pixel.
template <packing Order>
inline constexpr rgb16_term rgb16_dither{127, Order == packing::rgb565 ? 63 : 127, 127};

} // namespace tarvex
