/*
 * Measures how well given vectors predict a macroblock and writes the winning choice into its
 * record. The measuring methods derive reference addresses from the site's position and the
 * vectors, hand them to a kernel and change nothing. Of the methods here only store alters the
 * record, which later macroblocks read as a neighbour's.
 */
#include "motion/mb_site.h"

namespace tarvex {
namespace {

constexpr int longest_temporal_hint = 13; // in half pels

} // namespace

bool mb_site::find_temporal_hint(temporal_hint& hint) const
{
    const xy vector = widen(colocated.mv[0]);
    if (!(colocated.macroblock_type & mb_type::forward) || length(vector) > longest_temporal_hint)
        return false;

    const picture_params& pic = context.pic;
    const int to_pixels_per_frame = 2 * (pic.waiting_b + 1);
    // The vector spans waiting_b + 1 frame intervals, and each direction takes its share of them.
    // With waiting_b 2, b_index 0 and a component of 12 the divisor is 6: forward moves by 2
    // pixels, backward by -4, and the range is 13 / 6 + 1 = 3.
    hint.centre[forward] = at + vector * (pic.b_index + 1) / to_pixels_per_frame;
    hint.centre[backward] = at - vector * (pic.waiting_b - pic.b_index) / to_pixels_per_frame;
    hint.range = (each_abs(vector) + 1) / to_pixels_per_frame + 1;
    return true;
}

int mb_site::sqerr(direction dir, const motion& vectors) const
{
    const auto kernel = context.kernels.sqerr_halfpel;
    const int stride = context.stride;
    if (!vectors.by_field)
        return kernel(frame_source(dir, vectors), pixels, stride, mb_size);
    return kernel(field_source(dir, vectors, 0), pixels, 2 * stride, mb_field_rows) +
           kernel(field_source(dir, vectors, 1), pixels + stride, 2 * stride, mb_field_rows);
}

int mb_site::bidir_measure(bidir_kernel kernel, const motion& fwd, const motion& bwd) const
{
    const int stride = context.stride;
    // One side in fields makes both sides read as fields. A frame motion still fits, because it
    // holds its vector twice, with selects for the same parity.
    if (!fwd.by_field && !bwd.by_field) {
        return kernel(frame_source(forward, fwd), frame_source(backward, bwd), pixels, stride,
                      mb_size);
    }
    return kernel(field_source(forward, fwd, 0), field_source(backward, bwd, 0), pixels, 2 * stride,
                  mb_field_rows) +
           kernel(field_source(forward, fwd, 1), field_source(backward, bwd, 1), pixels + stride,
                  2 * stride, mb_field_rows);
}

mb_choice mb_site::measured(uint8_t type, const motion& fwd, const motion& bwd) const
{
    if (type == mb_type::bidirectional)
        return {type, {fwd, bwd}, bidir_sqerr(fwd, bwd)};
    return type == mb_type::forward ? measured(forward, fwd) : measured(backward, bwd);
}

void mb_site::store(const mb_choice& choice) const
{
    // Must come first: mb.uses below reads the type written here.
    mb.macroblock_type = choice.type;
    const bool by_field = (mb.uses(forward) && choice.by_direction[forward].by_field) ||
                          (mb.uses(backward) && choice.by_direction[backward].by_field);
    mb.motion_type = by_field ? mb_motion::field : mb_motion::frame;

    for (const direction dir : directions) {
        const motion& vectors = choice.by_direction[dir];
        const bool as_fields = by_field && mb.uses(dir);
        for (int field = 0; field < 2; ++field) {
            // Stores the vertical component as the field measurement used it, so that
            // in_field_lines recovers the same vector later.
            const xy doubled = in_frame_lines(in_field_lines(vectors.mv[field]));
            mb.mv[field][dir] = narrow(as_fields ? doubled : xy{});
            mb.field_select[field][dir] = as_fields && vectors.select[field];
        }
        if (!by_field && mb.uses(dir))
            mb.mv[0][dir] = narrow(vectors.mv[0]);
    }
}

} // namespace tarvex
