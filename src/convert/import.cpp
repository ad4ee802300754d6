#include "convert/import.h"

#include "convert/import_kernel.h"
#include "convert/planar.h"
#include "platform/cpu.h"

#include <tarvex/frame.h>

#include <algorithm>
#include <array>

namespace tarvex {
namespace {

// The part of the host's picture that is converted.
struct clip_area {
    int x = 0;
    int y = 0;
    extent size;
};

clip_area centred_clip(const planar_picture& target, const host_picture& source)
{
    const extent size{std::min(target.width, source.width), std::min(target.height, source.height)};
    // An even row, so that the fields keep their order.
    const int y = ((source.height - size.height) / 2 + 1) & ~1;
    return {(source.width - size.width) / 2, y, size};
}

struct planar_layout {
    uint32_t fourcc;
    chroma format;
    std::array<int, 2> chroma_planes; // in the order in which they are stored
};

constexpr std::array planar_layouts{planar_layout{TVX_FOURCC_I420, chroma::yuv420, {1, 2}},
                                    planar_layout{TVX_FOURCC_YV12, chroma::yuv420, {2, 1}},
                                    planar_layout{TVX_FOURCC_YV16, chroma::yuv422, {2, 1}}};

void import_chroma_plane(target_rows to, chroma to_format, source_rows from, chroma from_format,
                         extent luma_size, bool progressive)
{
    extent size = chroma_extent(luma_size, to_format);
    if (to_format == from_format) {
        copy_plane(to, from, size);
    } else if (to_format == chroma::yuv420) {
        halve_plane(to, from, size);
    } else {
        size.height &= ~1;
        (progressive ? double_plane : double_plane_by_fields)(to, from, size);
    }
}

const planar_layout* find_planar_layout(uint32_t fourcc)
{
    const auto* layout = std::ranges::find(planar_layouts, fourcc, &planar_layout::fourcc);
    return layout == planar_layouts.end() ? nullptr : layout;
}

// In the order of the layout.
using stored_planes = std::array<source_rows, 3>;

stored_planes planes_of_block(const host_picture& source, chroma format)
{
    const source_rows luma{source.data, source.stride};
    const source_rows first{luma[source.height], source.stride >> 1};
    return {luma, first, first.from(source.height >> chroma_shift_y(format), 0)};
}

void import_planar(const planar_picture& target, const planar_layout& layout,
                   const stored_planes& stored, const clip_area& clip, bool progressive)
{
    copy_plane(plane_rows(target, 0), stored[0].from(clip.y, clip.x), clip.size);
    for (int i = 0; i < 2; ++i) {
        import_chroma_plane(
            plane_rows(target, layout.chroma_planes[i]), target.format,
            stored[i + 1].from(clip.y >> chroma_shift_y(layout.format), clip.x >> 1), layout.format,
            clip.size, progressive);
    }
}

// Which picture rows each chroma row is made from. Rows after the last whole group are left out.
struct row_scheme {
    int chroma_rows;
    int (*upper_row)(int chroma_row);
    int distance;    // to the lower row
    int spacing = 1; // between the chroma rows that are written
};

row_scheme row_scheme_for(chroma format, import_options options, int height)
{
    if (format == chroma::yuv422)
        return {height, [](int row) { return row; }, 0};
    if (options.one_field)
        return {height / 4 * 2, [](int row) { return 2 * row; }, 2, 2};
    if (options.progressive)
        return {height / 2, [](int row) { return 2 * row; }, 1};
    return {height / 4 * 2, upper_field_row, 2};
}

bool import_packed(const planar_picture& target, const host_picture& source, const clip_area& clip,
                   import_options options, uint32_t cpu_flags)
{
    const import_kernel* plain = plain_import_kernel(source.fourcc);
    if (!plain)
        return false;
    const import_kernel* fast =
        cpu_flags & cpu_flag::sse2 ? sse2_import_kernel(source.fourcc) : plain;
    const auto convert =
        target.format == chroma::yuv420 ? &import_kernel::to_420 : &import_kernel::to_422;

    // Starting in the middle of a pair would exchange Cb and Cr.
    const ptrdiff_t x = plain->pixels_come_in_pairs ? clip.x & ~1 : clip.x;
    const auto packed =
        source_rows{source.data, source.stride}.from(clip.y, x * plain->pixel_bytes);
    const target_rows luma = plane_rows(target, 0);
    const target_rows cb = plane_rows(target, 1);
    const target_rows cr = plane_rows(target, 2);
    const int width = clip.size.width & ~1;
    const int whole_steps = width - width % vector_pixels;

    const row_scheme scheme = row_scheme_for(target.format, options, clip.size.height);
    for (int row = 0; row < scheme.chroma_rows; row += scheme.spacing) {
        const int upper = scheme.upper_row(row);
        const int lower = upper + scheme.distance;
        const import_rows rows{
            {packed[upper], packed[lower]}, {luma[upper], luma[lower]}, cb[row], cr[row]};
        (fast->*convert)(rows, 0, whole_steps);
        (plain->*convert)(rows, whole_steps, width);
    }
    return true;
}

void rebuild_second_field(const planar_picture& target, extent luma_size)
{
    for (int plane = 0; plane < 3; ++plane) {
        const target_rows rows = plane_rows(target, plane);
        extent size = plane == 0 ? luma_size : chroma_extent(luma_size, target.format);
        size.height &= ~1;
        for (int row = 1; row < size.height; row += 2)
            single_field_row(rows[row], rows, row, size);
    }
}

bool can_import(const planar_picture& target, const host_picture& source)
{
    return is_convertible(target) && source.data && source.width > 0 && source.height > 0;
}

} // namespace

uint32_t studio_range_alias(uint32_t fourcc)
{
    switch (fourcc) {
    case TVX_FOURCC_BGRA:
    case TVX_FOURCC_BGR4:
        return TVX_FOURCC_R32C;
    case TVX_FOURCC_BGR3:
        return TVX_FOURCC_R24C;
    case TVX_FOURCC_YUY2:
    case TVX_FOURCC_YUYV:
        return TVX_FOURCC_YUYV_UNCLAMPED;
    case TVX_FOURCC_UYVY:
        return TVX_FOURCC_UYVY_UNCLAMPED;
    case TVX_FOURCC_ARGB:
        return TVX_FOURCC_ARGB_STUDIO;
    default:
        return fourcc;
    }
}

bool import_picture_centred(const planar_picture& target, const host_picture& source,
                            import_options options, uint32_t cpu_flags)
{
    if (!can_import(target, source))
        return false;

    const clip_area clip = centred_clip(target, source);
    if (const planar_layout* layout = find_planar_layout(source.fourcc))
        import_planar(target, *layout, planes_of_block(source, layout->format), clip,
                      options.progressive);
    else if (!import_packed(target, source, clip, options, cpu_flags))
        return false;
    if (options.one_field)
        rebuild_second_field(target, clip.size);
    return true;
}

bool import_host_frame(const planar_picture& target, const host_frame& frame, bool progressive,
                       uint32_t cpu_flags)
{
    const host_picture source{frame.plane[0], frame.stride[0], frame.width, frame.height,
                              frame.fourcc};
    const planar_layout* layout = find_planar_layout(frame.fourcc);
    if (!layout || !frame.plane[1] || !frame.plane[2] || !can_import(target, source))
        return import_picture_centred(target, source, {.progressive = progressive}, cpu_flags);

    const auto plane = [&](int i) { return source_rows{frame.plane[i], frame.stride[i]}; };
    import_planar(target, *layout, {plane(0), plane(1), plane(2)}, centred_clip(target, source),
                  progressive);
    return true;
}

} // namespace tarvex
