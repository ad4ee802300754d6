/*
 * Brings a host's picture into the encoder's planar one, taking the centred part of a larger
 * source. A clip is chosen first; then a planar source is copied plane by plane, with its chroma
 * rows halved or doubled where the formats differ, and a packed one is converted row by row.
 * Whether chroma goes by frame or by field follows from the options and has to be the same in
 * every step. When only one field is kept, the second is interpolated last, from rows already in
 * the target.
 */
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

// `row_alignment` is 2 for the fields to keep their order, and 4 where a 4:2:0 source's chroma rows
// also have to keep theirs.
clip_area centred_clip(const planar_picture& target, const host_picture& source,
                       int row_alignment = 2)
{
    const extent size{std::min(target.width, source.width), std::min(target.height, source.height)};
    // Half the spare rows, rounded to a multiple of the alignment, which has to be a power of two.
    // With 10 spare rows, 5 + 1 = 6 stays 6 for an alignment of 2 and becomes 4 for 4. With 1 to
    // spare, 0 + 1 goes down to 0, so the clip stays inside the source.
    const int y = ((source.height - size.height) / 2 + 1) & -row_alignment;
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

const planar_layout* find_planar_layout(uint32_t fourcc)
{
    const auto* layout = std::ranges::find(planar_layouts, fourcc, &planar_layout::fourcc);
    return layout == planar_layouts.end() ? nullptr : layout;
}

// Whether 4:2:0 chroma belongs to the fields in turn, also when only the first field is kept.
bool by_fields(import_options options)
{
    return !options.progressive || options.one_field;
}

// Chroma rows of such a source alternate between the fields and start at half the luma offset.
// Luma row 2 would mean chroma row 1 and exchange the fields; luma row 4 gives chroma row 2, which
// belongs to the first.
int clip_row_alignment(const planar_layout* layout, import_options options)
{
    return layout && layout->format == chroma::yuv420 && by_fields(options) ? 4 : 2;
}

// The chroma rows of the target that the clip's rows reach.
int target_chroma_rows(const planar_picture& target, int clip_rows, bool fields)
{
    return target.format == chroma::yuv422
               ? clip_rows
               : std::min(chroma_rows_420(clip_rows, fields), target.height >> 1);
}

// In the order of the layout, with the samples of a chroma plane.
struct stored_planes {
    std::array<source_rows, 3> rows;
    extent chroma_size;
};

// Takes the block as luma followed by two chroma planes with half its stride. The first starts
// right after the last luma row, and the second follows after chroma_size.height rows.
stored_planes planes_of_block(const host_picture& source, chroma format)
{
    const source_rows luma{source.data, source.stride};
    const source_rows first{luma[source.height], source.stride >> 1};
    const extent chroma_size = chroma_extent({source.width, source.height}, format);
    return {{luma, first, first.from(chroma_size.height, 0)}, chroma_size};
}

// Copies, halves or doubles the chroma rows as the two formats require, then lets extend_plane
// fill whatever part of `wanted` the source could not supply.
void import_chroma_plane(target_rows to, chroma to_format, source_rows from, chroma from_format,
                         extent wanted, extent available, int clip_rows, bool fields)
{
    const int width = std::min(wanted.width, available.width);
    int rows_written = wanted.height;
    if (to_format == from_format) {
        rows_written = std::min(wanted.height, available.height);
        copy_plane(to, from, {width, rows_written});
    } else if (to_format == chroma::yuv420) {
        halve_plane(to, from, {width, wanted.height}, clip_rows, fields);
    } else if (const int rows = std::min(chroma_rows_420(clip_rows, fields), available.height);
               rows > 0) {
        (fields ? double_plane_by_fields : double_plane)(to, from, {width, wanted.height}, rows);
    } else {
        rows_written = 0;
    }
    extend_plane(to, {width, rows_written}, wanted, fields);
}

void import_planar(const planar_picture& target, const planar_layout& layout,
                   const stored_planes& stored, const clip_area& clip, bool fields)
{
    copy_plane(plane_rows(target, 0), stored.rows[0].from(clip.y, clip.x), clip.size);
    const int shift = chroma_shift_y(layout.format);
    const extent wanted{(clip.size.width + 1) >> 1,
                        target_chroma_rows(target, clip.size.height, fields)};
    const extent available{stored.chroma_size.width - (clip.x >> 1),
                           stored.chroma_size.height - (clip.y >> shift)};
    // The layout's order decides the target plane: YV12 stores plane 2 first, so i = 0 writes
    // plane 2.
    for (int i = 0; i < 2; ++i) {
        import_chroma_plane(plane_rows(target, layout.chroma_planes[i]), target.format,
                            stored.rows[i + 1].from(clip.y >> shift, clip.x >> 1), layout.format,
                            wanted, available, clip.size.height, fields);
    }
}

// Which picture rows each chroma row is made from: the upper one and the next of the frame or of
// its field, or the upper one alone where the clip ends.
struct row_scheme {
    int (*upper_row)(int chroma_row);
    int distance;    // to the lower row
    int spacing = 1; // between the chroma rows that are written
};

row_scheme row_scheme_for(chroma format, import_options options)
{
    if (format == chroma::yuv422)
        return {[](int row) { return row; }, 0};
    // Tested before `progressive`, as a single kept field is handled by fields either way. Chroma
    // row 2 is made from rows 4 and 6, and the odd chroma rows are left to rebuild_second_field.
    if (options.one_field)
        return {[](int row) { return 2 * row; }, 2, 2};
    if (options.progressive)
        return {[](int row) { return 2 * row; }, 1};
    // A distance of 2 keeps both rows in the same field.
    return {upper_field_row, 2};
}

// Runs the vector kernel over the whole steps of a row and the plain one over the rest.
class packed_import {
public:
    packed_import(int pixel_bytes, import_row_fn plain_row, import_row_fn fast_row)
        : pixel_bytes_(pixel_bytes), plain_row_(plain_row), fast_row_(fast_row)
    {
    }

    void convert(const import_rows& rows, int width) const
    {
        // A width of 35 gives 32 pixels to the fast kernel and 3 to the plain one.
        const int whole_steps = width - width % vector_pixels;
        fast_row_(rows, 0, whole_steps);
        plain_row_(rows, whole_steps, width);
    }

    // For the rows whose chroma row lies past the end of the target's chroma planes. The chroma
    // passes through the stack in pieces, so any width will do.
    void convert_luma(const import_rows& rows, int width) const
    {
        // A multiple of vector_pixels, so only the last piece can need the plain kernel and no
        // pixel pair is split. Each piece overwrites the chroma of the one before, which nothing
        // reads.
        constexpr int piece = 64 * vector_pixels;
        uint8_t cb[piece / 2];
        uint8_t cr[piece / 2];
        for (int x = 0; x < width; x += piece) {
            const ptrdiff_t offset = static_cast<ptrdiff_t>(x) * pixel_bytes_;
            convert({{rows.packed[0] + offset, rows.packed[1] + offset},
                     {rows.luma[0] + x, rows.luma[1] + x},
                     cb,
                     cr},
                    std::min(piece, width - x));
        }
    }

private:
    int pixel_bytes_;
    import_row_fn plain_row_;
    import_row_fn fast_row_;
};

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
    const packed_import job(plain->pixel_bytes, plain->*convert, fast->*convert);

    // Starting in the middle of a pair would exchange Cb and Cr.
    const ptrdiff_t x = plain->pixels_come_in_pairs ? clip.x & ~1 : clip.x;
    const auto packed =
        source_rows{source.data, source.stride}.from(clip.y, x * plain->pixel_bytes);
    const target_rows luma = plane_rows(target, 0);
    const target_rows cb = plane_rows(target, 1);
    const target_rows cr = plane_rows(target, 2);
    const int height = clip.size.height;

    const row_scheme scheme = row_scheme_for(target.format, options);
    const bool fields = by_fields(options);
    // Counts the chroma rows that the luma rows call for, even past the end of the chroma planes,
    // as the loop also writes luma. A target of 5 progressive rows holds 5 >> 1 = 2 chroma rows,
    // so row 2, which brings luma row 4, goes through convert_luma.
    const int rows_reached =
        target.format == chroma::yuv422 ? height : chroma_rows_420(height, fields);
    const int chroma_rows = target_chroma_rows(target, height, fields);
    for (int row = 0; row < rows_reached; row += scheme.spacing) {
        const int upper = scheme.upper_row(row);
        // Where the clip ends, the upper row stands in for the lower: with 5 progressive rows,
        // upper = 4 has no row 5 below it.
        const int lower = upper + scheme.distance < height ? upper + scheme.distance : upper;
        const import_rows rows{
            {packed[upper], packed[lower]}, {luma[upper], luma[lower]}, cb[row], cr[row]};
        if (row < chroma_rows)
            job.convert(rows, clip.size.width);
        else
            job.convert_luma(rows, clip.size.width);
    }
    return true;
}

// Needs the even rows of all three planes in place. The row count is taken by fields, as by_fields
// is true whenever one_field is set, so it matches the one used for the import.
void rebuild_second_field(const planar_picture& target, extent luma_size)
{
    interpolate_odd_rows(plane_rows(target, 0), luma_size);
    const extent chroma_size{(luma_size.width + 1) >> 1,
                             target_chroma_rows(target, luma_size.height, true)};
    for (int plane = 1; plane < 3; ++plane)
        interpolate_odd_rows(plane_rows(target, plane), chroma_size);
}

bool can_import(const planar_picture& target, const host_picture& source)
{
    return is_convertible(target) && source.data && source.width > 0 && source.height > 0;
}

} // namespace

// A code without an alias comes back unchanged, so a caller can pass planar FourCCs too without
// testing for them first.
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

// The layout is looked up before the clip, whose row alignment depends on it. Failures are found
// before anything is written: can_import tests the pictures, and import_packed rejects an unknown
// FourCC before its first row.
bool import_picture_centred(const planar_picture& target, const host_picture& source,
                            import_options options, uint32_t cpu_flags)
{
    if (!can_import(target, source))
        return false;

    const planar_layout* layout = find_planar_layout(source.fourcc);
    const clip_area clip = centred_clip(target, source, clip_row_alignment(layout, options));
    if (layout)
        import_planar(target, *layout, planes_of_block(source, layout->format), clip,
                      by_fields(options));
    else if (!import_packed(target, source, clip, options, cpu_flags))
        return false;
    // Has to come last, as it interpolates between the rows that the import has just written.
    if (options.one_field)
        rebuild_second_field(target, clip.size);
    return true;
}

// Reads the planes directly when a planar frame has all three. Otherwise import_picture_centred
// takes plane 0 as one block or as packed rows; it also repeats the can_import test, and so
// returns false when that has failed here.
bool import_host_frame(const planar_picture& target, const host_frame& frame, bool progressive,
                       uint32_t cpu_flags)
{
    const host_picture source{frame.plane[0], frame.stride[0], frame.width, frame.height,
                              frame.fourcc};
    const planar_layout* layout = find_planar_layout(frame.fourcc);
    if (!layout || !frame.plane[1] || !frame.plane[2] || !can_import(target, source))
        return import_picture_centred(target, source, {.progressive = progressive}, cpu_flags);

    const import_options options{.progressive = progressive};
    // Each plane keeps its own stride here, whereas planes_of_block derives the chroma stride from
    // that of luma.
    const auto plane = [&](int i) { return source_rows{frame.plane[i], frame.stride[i]}; };
    import_planar(target, *layout,
                  {{plane(0), plane(1), plane(2)},
                   chroma_extent({frame.width, frame.height}, layout->format)},
                  centred_clip(target, source, clip_row_alignment(layout, options)),
                  by_fields(options));
    return true;
}

} // namespace tarvex
