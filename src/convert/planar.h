// Copies and vertical resampling of single planes.
#pragma once

#include "convert/pictures.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tarvex {

// The rows of a plane or of a packed picture.
template <class Byte>
struct row_view {
    Byte* first = nullptr;
    ptrdiff_t stride = 0;

    Byte* operator[](int row) const { return first + row * stride; }
    row_view from(int row, ptrdiff_t byte) const { return {(*this)[row] + byte, stride}; }
    row_view even_rows() const { return {first, 2 * stride}; }
    operator row_view<const Byte>() const { return {first, stride}; }
};

using source_rows = row_view<const uint8_t>;
using target_rows = row_view<uint8_t>;

inline target_rows plane_rows(const planar_picture& picture, int plane)
{
    return {picture.planes[plane], plane == 0 ? picture.stride : picture.stride >> 1};
}

// In samples and rows of the plane that is written.
struct extent {
    int width = 0;
    int height = 0;
};

constexpr extent chroma_extent(extent luma, chroma format)
{
    return {luma.width >> 1, luma.height >> chroma_shift_y(format)};
}

// The upper of the two picture rows that an interlaced 4:2:0 chroma row belongs to; the lower one
// is the next of the same field.
constexpr int upper_field_row(int chroma_row)
{
    return 2 * chroma_row - (chroma_row & 1);
}

// The 4:2:0 chroma rows that the first `rows` picture rows reach, frame-wise or within each field.
constexpr int chroma_rows_420(int rows, bool by_fields)
{
    return by_fields ? rows / 4 * 2 + std::min(rows % 4, 2) : (rows + 1) / 2;
}

// The row of a source of `rows` rows that stands in for `row`: itself, or past the end the last row
// of the same field. A lone row serves both fields.
constexpr int available_row(int row, int rows, bool by_fields)
{
    if (row < rows)
        return row;
    return by_fields && rows >= 2 ? rows - 2 + ((row - rows) & 1) : rows - 1;
}

void copy_plane(target_rows to, source_rows from, extent size);

// Fills the rest of `wanted` of a plane whose first `written` samples are there: a missing column
// or row is a copy of the nearest one of the same field.
void extend_plane(target_rows to, extent written, extent wanted, bool by_fields);

// Each row is the mean of two rows of the frame or of its field, from a source of `rows` rows,
// which gives the last row of each field alone.
void halve_plane(target_rows to, source_rows from, extent size, int rows, bool by_fields);

// From the first `rows` source rows, about half as many as are written.
void double_plane(target_rows to, source_rows from, extent size, int rows);
void double_plane_by_fields(target_rows to, source_rows from, extent size, int rows);

// Each odd row of the first `size.height` becomes the mean of the rows above and below it, or a
// copy of the row above when it is the last.
void interpolate_odd_rows(target_rows rows, extent size);

// One row of the picture that the even rows of `from` stand for, whose height must be even: an odd
// row is the mean of its neighbours, and the last one repeats the row above it.
void single_field_row(uint8_t* to, source_rows from, int row, extent size);

} // namespace tarvex
