// The kernels that put rows of planes together into a row of a packed frame.
#pragma once

#include "convert/layouts.h"

#include <tarvex/frame.h>

#include <cstdint>

namespace tarvex {

struct export_row {
    uint8_t* packed;
    const uint8_t* luma;
    const uint8_t* cb;
    const uint8_t* cr;
    bool dither_left; // which pixel of each pair the 16-bit layouts dither
};

struct export_kernel {
    int pixel_bytes;
    // Converts the pixels from `begin`, which is even, up to `end`.
    void (*convert)(export_row row, int begin, int end);
};

// Null for a FourCC that is not a packed output layout. Both give the same bytes.
const export_kernel* plain_export_kernel(uint32_t fourcc);
const export_kernel* sse2_export_kernel(uint32_t fourcc); // whole steps of `vector_pixels` only

template <template <packed_layout> class Exporter, packed_layout Layout>
constexpr export_kernel export_kernel_of{bytes_per_pixel<Layout.order>, Exporter<Layout>::convert};

template <template <packed_layout> class Exporter>
const export_kernel* find_export_kernel(uint32_t fourcc)
{
    switch (fourcc) {
    case TVX_FOURCC_BGRA:
    case TVX_FOURCC_BGR4:
        return &export_kernel_of<Exporter, layout::bgra>;
    case TVX_FOURCC_R32C:
        return &export_kernel_of<Exporter, layout::r32c>;
    case TVX_FOURCC_BGR3:
        return &export_kernel_of<Exporter, layout::bgr3>;
    case TVX_FOURCC_R565:
        return &export_kernel_of<Exporter, layout::r565>;
    case TVX_FOURCC_R555:
        return &export_kernel_of<Exporter, layout::r555>;
    case TVX_FOURCC_YUY2:
    case TVX_FOURCC_YUYV:
        return &export_kernel_of<Exporter, layout::yuy2>;
    case TVX_FOURCC_YUYV_UNCLAMPED:
        return &export_kernel_of<Exporter, layout::yuy2_noclamp>;
    case TVX_FOURCC_UYVY:
        return &export_kernel_of<Exporter, layout::uyvy>;
    default:
        return nullptr;
    }
}

} // namespace tarvex
