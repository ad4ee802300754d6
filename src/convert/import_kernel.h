// The kernels that take rows of a packed picture apart into planes.
#pragma once

#include "convert/layouts.h"

#include <tarvex/frame.h>

#include <cstdint>

namespace tarvex {

// One chroma row with the one (4:2:2) or two (4:2:0) picture rows that it belongs to.
struct import_rows {
    const uint8_t* packed[2];
    uint8_t* luma[2];
    uint8_t* cb;
    uint8_t* cr;
};

// Converts the pixels from `begin`, which is even, up to `end`. An odd `end` (plain kernels only)
// makes the last pixel stand for a whole pair.
using import_row_fn = void (*)(import_rows rows, int begin, int end);

struct import_kernel {
    int pixel_bytes;
    bool pixels_come_in_pairs;
    import_row_fn to_422;
    import_row_fn to_420;
};

// Null for a FourCC that is not a packed input layout. Both give the same bytes.
const import_kernel* plain_import_kernel(uint32_t fourcc);
const import_kernel* sse2_import_kernel(uint32_t fourcc); // whole steps of `vector_pixels` only

template <template <packed_layout, int RowCount> class Importer, packed_layout Layout>
constexpr import_kernel import_kernel_of{bytes_per_pixel<Layout.order>, packed_422<Layout>,
                                         Importer<Layout, 1>::convert,
                                         Importer<Layout, 2>::convert};

template <template <packed_layout, int RowCount> class Importer>
const import_kernel* find_import_kernel(uint32_t fourcc)
{
    switch (fourcc) {
    case TVX_FOURCC_BGRA:
    case TVX_FOURCC_BGR4:
        return &import_kernel_of<Importer, layout::bgra>;
    case TVX_FOURCC_R32C:
        return &import_kernel_of<Importer, layout::r32c>;
    case TVX_FOURCC_BGR3:
        return &import_kernel_of<Importer, layout::bgr3>;
    case TVX_FOURCC_R24C:
        return &import_kernel_of<Importer, layout::r24c>;
    case TVX_FOURCC_VUYA:
        return &import_kernel_of<Importer, layout::vuya>;
    case TVX_FOURCC_YUY2:
    case TVX_FOURCC_YUYV:
        return &import_kernel_of<Importer, layout::yuy2>;
    case TVX_FOURCC_YUYV_UNCLAMPED:
        return &import_kernel_of<Importer, layout::yuy2_noclamp>;
    case TVX_FOURCC_UYVY:
        return &import_kernel_of<Importer, layout::uyvy>;
    case TVX_FOURCC_UYVY_UNCLAMPED:
        return &import_kernel_of<Importer, layout::uyvy_noclamp>;
    default:
        return nullptr;
    }
}

} // namespace tarvex
