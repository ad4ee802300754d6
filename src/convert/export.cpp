#include "convert/export.h"

#include "convert/export_kernel.h"
#include "convert/planar.h"
#include "platform/cpu.h"

#include <algorithm>

namespace tarvex {
namespace {

// The rows that a plane of the picture holds.
int rows_held(const planar_picture& picture, int plane)
{
    return plane == 0 ? picture.height : picture.height >> chroma_shift_y(picture.format);
}

// Rows past those that the picture holds repeat its last one of the same field.
void export_plane(target_rows to, source_rows from, extent size, int rows, line_mode mode)
{
    if (mode != line_mode::single_field) {
        const extent copied{size.width, std::min(size.height, rows)};
        copy_plane(to, from, copied);
        extend_plane(to, copied, size, mode == line_mode::interlaced);
        return;
    }
    size.height &= ~1;
    for (int row = 0; row < size.height; ++row)
        single_field_row(to[row], from, row, size);
}

// Makes 4:2:0 chroma of 4:2:2 chroma by leaving out every second row of the frame or of each field.
// The rows taken lie above the last luma row, so the picture holds them all.
void export_thinned_plane(target_rows to, source_rows from, extent size, int /*rows*/,
                          line_mode mode)
{
    if (mode != line_mode::interlaced) {
        copy_plane(to, from.even_rows(), size);
        return;
    }
    for (int row = 0; row < size.height; ++row)
        std::copy_n(from[upper_field_row(row)], size.width, to[row]);
}

// Each chroma plane of the frame has (width + 1) / 2 samples and (height + 1) / 2 rows, as those of
// the coded picture and of every decoder's picture.
bool export_planar(const host_frame& frame, const planar_picture& picture, extent size,
                   line_mode mode)
{
    if (!frame.plane[1] || !frame.plane[2] || (mode == line_mode::single_field && size.height < 2))
        return false;

    export_plane({frame.plane[0], frame.stride[0]}, plane_rows(picture, 0), size,
                 rows_held(picture, 0), mode);
    const auto export_chroma =
        picture.format == chroma::yuv420 ? export_plane : export_thinned_plane;
    const extent chroma_size{(size.width + 1) >> 1, (size.height + 1) >> 1};
    for (int plane = 1; plane < 3; ++plane) {
        const int stored = frame.fourcc == TVX_FOURCC_I420 ? plane : 3 - plane;
        export_chroma({frame.plane[stored], frame.stride[stored]}, plane_rows(picture, plane),
                      chroma_size, rows_held(picture, plane), mode);
    }
    return true;
}

// Writes a packed frame row by row. A 4:2:0 row whose chroma row lies past the picture's last
// takes the last one of its field.
class packed_export {
public:
    packed_export(const export_kernel& plain, const export_kernel& fast, target_rows frame,
                  const planar_picture& picture)
        : plain_(plain), fast_(fast), frame_(frame), luma_(plane_rows(picture, 0)),
          cb_(plane_rows(picture, 1)), cr_(plane_rows(picture, 2)),
          chroma_rows_(rows_held(picture, 1))
    {
    }

    void write_422(extent size) const
    {
        for (int row = 0; row < size.height; ++row)
            write_row(row, row, false, size.width);
    }

    // Here and below, the two rows that share a chroma row are dithered on opposite pixels.
    void write_420_progressive(extent size) const
    {
        for (int row = 0; row < size.height; ++row)
            write_row(row, available_row(row >> 1, chroma_rows_, false), row & 1, size.width);
    }

    void write_420_interlaced(extent size) const
    {
        for (int row = 0; row < size.height; ++row) {
            const int chroma_row = (row >> 2) * 2 + (row & 1);
            write_row(row, available_row(chroma_row, chroma_rows_, true), row & 2, size.width);
        }
    }

    // The interpolated samples pass through the stack in pieces, so any width will do.
    void write_420_single_field(extent size) const
    {
        constexpr int piece = 64 * vector_pixels;
        uint8_t luma[piece];
        uint8_t cb[piece / 2];
        uint8_t cr[piece / 2];
        for (int row = 0; row < size.height; ++row) {
            for (ptrdiff_t x = 0; x < size.width; x += piece) {
                const int width = std::min(piece, size.width - static_cast<int>(x));
                const extent chroma_size{(width + 1) / 2, size.height / 2};
                single_field_row(luma, luma_.from(0, x), row, {width, size.height});
                single_field_row(cb, cb_.from(0, x / 2), row >> 1, chroma_size);
                single_field_row(cr, cr_.from(0, x / 2), row >> 1, chroma_size);
                convert({frame_[row] + x * plain_.pixel_bytes, luma, cb, cr, (row & 1) != 0},
                        width);
            }
        }
    }

private:
    void write_row(int row, int chroma_row, bool dither_left, int width) const
    {
        convert({frame_[row], luma_[row], cb_[chroma_row], cr_[chroma_row], dither_left}, width);
    }

    void convert(const export_row& row, int width) const
    {
        const int whole_steps = width - width % vector_pixels;
        fast_.convert(row, 0, whole_steps);
        plain_.convert(row, whole_steps, width);
    }

    const export_kernel& plain_;
    const export_kernel& fast_;
    target_rows frame_;
    source_rows luma_;
    source_rows cb_;
    source_rows cr_;
    int chroma_rows_;
};

bool export_packed(const host_frame& frame, const planar_picture& picture, extent size,
                   line_mode mode, uint32_t cpu_flags)
{
    const export_kernel* plain = plain_export_kernel(frame.fourcc);
    if (!plain)
        return false;
    const export_kernel* fast =
        cpu_flags & cpu_flag::sse2 ? sse2_export_kernel(frame.fourcc) : plain;
    const packed_export job(*plain, *fast, {frame.plane[0], frame.stride[0]}, picture);

    if (picture.format == chroma::yuv422) {
        job.write_422(size);
        return true;
    }
    switch (mode) {
    case line_mode::progressive:
        job.write_420_progressive(size);
        break;
    case line_mode::interlaced:
        job.write_420_interlaced(size);
        break;
    case line_mode::single_field:
        // Rows after the last whole group of four are left out.
        size.height &= ~3;
        job.write_420_single_field(size);
        break;
    }
    return size.height > 0;
}

} // namespace

bool export_picture(const host_frame& frame, const planar_picture& picture, line_mode mode,
                    uint32_t cpu_flags)
{
    if (!is_convertible(picture) || !frame.plane[0] || frame.width <= 0 || frame.height <= 0)
        return false;

    // A 4:2:0 picture of one row has no chroma to write.
    if (rows_held(picture, 1) == 0)
        return false;
    const extent size{std::min(frame.width, picture.width), std::min(frame.height, picture.height)};
    if (frame.fourcc == TVX_FOURCC_I420 || frame.fourcc == TVX_FOURCC_YV12)
        return export_planar(frame, picture, size, mode);
    return export_packed(frame, picture, size, mode, cpu_flags);
}

} // namespace tarvex
