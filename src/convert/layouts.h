// The packed pixel layouts, and the sample limits of the clamped ones.
#pragma once

#include <cstdint>

namespace tarvex {

enum class packing { bgra, bgr, rgb565, rgb555, vuya, yuyv, uyvy };

// Full-range RGB is scaled to and from studio range, full-range YCbCr is clamped to it.
enum class sample_range { full, studio };

// The argument of the kernel templates.
struct packed_layout {
    packing order;
    sample_range range;
};

template <packing Order>
inline constexpr int bytes_per_pixel = Order == packing::bgra || Order == packing::vuya ? 4
                                       : Order == packing::bgr                          ? 3
                                                                                        : 2;

template <packed_layout Layout>
concept true_colour = Layout.order == packing::bgra || Layout.order == packing::bgr;

template <packed_layout Layout>
concept high_colour = Layout.order == packing::rgb565 || Layout.order == packing::rgb555;

template <packed_layout Layout>
concept packed_444 = Layout.order == packing::vuya;

// Two pixels share four bytes, with Cb before Cr.
template <packed_layout Layout>
concept packed_422 = Layout.order == packing::yuyv || Layout.order == packing::uyvy;

namespace layout {
inline constexpr packed_layout bgra{packing::bgra, sample_range::full};
inline constexpr packed_layout r32c{packing::bgra, sample_range::studio};
inline constexpr packed_layout bgr3{packing::bgr, sample_range::full};
inline constexpr packed_layout r24c{packing::bgr, sample_range::studio};
inline constexpr packed_layout r565{packing::rgb565, sample_range::full};
inline constexpr packed_layout r555{packing::rgb555, sample_range::full};
inline constexpr packed_layout vuya{packing::vuya, sample_range::studio};
inline constexpr packed_layout yuy2{packing::yuyv, sample_range::full};
inline constexpr packed_layout yuy2_noclamp{packing::yuyv, sample_range::studio};
inline constexpr packed_layout uyvy{packing::uyvy, sample_range::full};
inline constexpr packed_layout uyvy_noclamp{packing::uyvy, sample_range::studio};
} // namespace layout

inline constexpr int studio_min = 16;
inline constexpr int studio_max_luma = 235;
inline constexpr int studio_max_chroma = 240;
inline constexpr int neutral_chroma = 128;

// The vector kernels convert this many pixels at a time, and the plain ones finish the row.
inline constexpr int vector_pixels = 16;

} // namespace tarvex
