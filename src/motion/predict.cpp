/*
 * Builds the motion-compensated prediction of one macroblock from its mode and vectors.
 * form_mb_prediction picks the reference and the frame, field or dual-prime path; frame_mb_source
 * splits that path into requests, and the selected predictor turns each request into offsets,
 * strides and a kernel slot per plane shape. Requests that average combine with what the
 * destination already holds, so the first prediction has to be written before the second is added.
 */
#include "motion/predict.h"

#include "motion/geometry.h"

namespace tarvex {
namespace {

// The lines of the macroblock that a part fills, in a plane of `lines` lines.
struct part_lines {
    int first;
    int step;
    int count;
};

constexpr part_lines lines_of(mb_part part, int lines)
{
    const bool field = part == mb_part::top_field || part == mb_part::bottom_field;
    // The comparison yields 1 for the bottom field, which starts one line down. Of 16 lines the
    // bottom field gets first 1, step 2, count 8, and the lower half gets first 8, step 1, count
    // 8.
    const int first = part == mb_part::lower_half ? lines / 2 : part == mb_part::bottom_field;
    return {first, field ? 2 : 1, part == mb_part::whole ? lines : lines / 2};
}

// A request as it applies to the planes of one shape.
struct plane_prediction {
    halfpel_slot slot;
    ptrdiff_t from_offset;
    int from_stride;
    int to_offset;
    int to_stride;
    int height;

    void wide(const halfpel_kernel_set& kernels, uint8_t* to, const uint8_t* from) const
    {
        kernels.wide[slot](from + from_offset, to + to_offset, height, from_stride, to_stride);
    }

    void paired(const halfpel_kernel_set& kernels, const yuv_planes& to,
                const yuv_planes& from) const
    {
        kernels.paired[slot](from.cb + from_offset, from.cr + from_offset, to.cb + to_offset,
                             to.cr + to_offset, height, from_stride, to_stride);
    }
};

// For planes subsampled by the two shifts, whose vectors are halved toward zero (7.6.3.7).
template <int ShiftX, int ShiftY>
[[gnu::always_inline]] inline plane_prediction plan(const mb_predictor& predictor,
                                                    const mc_request& request)
{
    constexpr int to_width = mb_size >> ShiftX;
    const part_lines into = lines_of(request.into, mb_size >> ShiftY);
    const int width = predictor.width >> ShiftX;
    // Doubling the stride steps over the other field's lines, so that y below counts lines of the
    // chosen field; the bottom field starts one line into the plane.
    const int stride = request.from == pic_structure::frame ? width : 2 * width;
    const int first = request.from == pic_structure::bottom_field ? width : 0;

    // Division truncates toward zero where a shift would round down: a luma component of -3
    // becomes -1 in halved chroma, not -2.
    const xy vector{request.vector.x / (1 << ShiftX), request.vector.y / (1 << ShiftY)};
    // Here the shift has to round down, because the half-pel kernels interpolate toward higher
    // positions. From position 32 a luma component of -5 gives 32 - 3 = 29, and the remaining
    // half, taken care of by the slot, makes it 29.5.
    const int x = (request.position.x >> ShiftX) + (vector.x >> 1);
    const ptrdiff_t y = (request.position.y >> ShiftY) + (vector.y >> 1);
    return {halfpel_slot_of(vector.x, vector.y, request.average),
            first + y * stride + x,
            stride,
            into.first * to_width,
            into.step * to_width,
            into.count};
}

template <chroma Format>
bool predict_mb(const mb_predictor& predictor, const yuv_planes& to, const yuv_planes& reference,
                const mc_request& request)
{
    const halfpel_kernel_set& kernels = *predictor.kernels;
    const plane_prediction luma = plan<0, 0>(predictor, request);
    luma.wide(kernels, to.y, reference.y);
    // In 4:4:4 the chroma planes have the shape of luma, so one plan serves all three. Other
    // formats need a second plan with halved vectors.
    if constexpr (Format == chroma::yuv444) {
        luma.wide(kernels, to.cb, reference.cb);
        luma.wide(kernels, to.cr, reference.cr);
    } else {
        plan<1, chroma_shift_y(Format)>(predictor, request).paired(kernels, to, reference);
    }
    // No vector is tested here, so none is ever reported as replaced.
    return false;
}

// Whether `size` samples from `position`, moved by a component in half pels, lie within `extent`.
bool stays_inside(int position, int component, int size, int extent)
{
    // Both limits are inclusive. With position 16, size 16 and extent 720 the component may run
    // from -32 to 1376, where the block ends exactly at the last sample. The upper limit is even,
    // so a half-pel position below it still has the extra sample it interpolates with. Component 0
    // tests the block's own position.
    return component >= -2 * position && component <= 2 * (extent - size - position);
}

// Chroma needs no test of its own: its vector is the luma one, halved toward zero.
template <chroma Format>
bool predict_mb_bounded(const mb_predictor& predictor, const yuv_planes& to,
                        const yuv_planes& reference, const mc_request& request)
{
    // A part of 8 lines may move further down than a whole macroblock, and a field has only half
    // the lines of the frame, so the vertical limits follow the request.
    const int height = lines_of(request.into, mb_size).count;
    const int lines =
        request.from == pic_structure::frame ? predictor.height : predictor.height / 2;
    const auto fits_x = [&](int component) {
        return stays_inside(request.position.x, component, mb_size, predictor.width);
    };
    const auto fits_y = [&](int component) {
        return stays_inside(request.position.y, component, height, lines);
    };
    // A damaged stream can place the macroblock itself outside the picture.
    if (!fits_x(0) || !fits_y(0))
        return true;

    // Each component is tested alone, so a vertical one that fits can stay when the horizontal one
    // is cleared. Zero always fits at this point, because the position itself has passed the test
    // above.
    mc_request bounded = request;
    const bool replaced = !fits_y(request.vector.y);
    if (replaced || !fits_x(request.vector.x))
        bounded.vector.x = 0;
    if (replaced)
        bounded.vector.y = 0;
    predict_mb<Format>(predictor, to, reference, bounded);
    return replaced;
}

// By chroma_format - 1.
constexpr std::array trusting_members{predict_mb<chroma::yuv420>, predict_mb<chroma::yuv422>,
                                      predict_mb<chroma::yuv444>};
constexpr std::array bounded_members{predict_mb_bounded<chroma::yuv420>,
                                     predict_mb_bounded<chroma::yuv422>,
                                     predict_mb_bounded<chroma::yuv444>};

} // namespace

mb_predictor select_mb_predictor(chroma format, int width, int height,
                                 const halfpel_kernel_set& kernels)
{
    // The format must be one of the three in the table, as the index is not checked. The predictor
    // keeps the address of the kernel set, which must outlive it.
    return {trusting_members[static_cast<int>(format) - 1], &kernels, width, height};
}

mb_predictor select_mb_predictor_bounded(chroma format, int width, int height,
                                         const halfpel_kernel_set& kernels)
{
    return {bounded_members[static_cast<int>(format) - 1], &kernels, width, height};
}

std::array<xy, 2> derive_dual_prime_vectors(xy vector, xy differential, bool top_field_first)
{
    // The vector spans two field periods; halves round away from zero.
    const auto over = [&](int periods, int line_offset) {
        // Adding 1 for positive values only makes the shift symmetric: for one period 3 gives 2
        // and -3 gives -2; for three periods 5 gives 8.
        const auto scaled = [periods](int v) { return (periods * v + (v > 0)) >> 1; };
        return xy{scaled(vector.x) + differential.x,
                  scaled(vector.y) + differential.y + line_offset};
    };
    // The field shown first lies one period from the opposite field of the reference, the other
    // one three. The offset of one half line makes up for the vertical shift between the parities.
    // With the top field first, a vertical 4 and no differential, the top field gets 2 - 1 = 1 and
    // the bottom field 6 + 1 = 7.
    return {over(top_field_first ? 1 : 3, -1), over(top_field_first ? 3 : 1, 1)};
}

bool frame_mb_source::frame(motion_vector mv, bool average) const
{
    return predictor(to, reference,
                     {mb_part::whole, pic_structure::frame, position, widen(mv), average});
}

bool frame_mb_source::field(int parity, int field_select, xy vector, bool average) const
{
    // The parity names the field that is filled, field_select the one that is read. The position
    // goes over in field lines, the unit that a field request expects; the vector must already be
    // in that unit.
    const mb_part into = parity ? mb_part::bottom_field : mb_part::top_field;
    return predictor(
        to, reference,
        {into, selected_field(field_select), in_field_lines(position), vector, average});
}

bool frame_mb_source::fields(const mb_info& mb, direction dir, bool average) const
{
    bool replaced = false;
    // The compound assignment does not short-circuit, so the second field is predicted even when a
    // vector of the first was replaced.
    for (const int parity : {0, 1}) {
        replaced |= field(parity, mb.field_select[parity][dir],
                          in_field_lines(widen(mb.mv[parity][dir])), average);
    }
    return replaced;
}

bool frame_mb_source::dual_prime(const mb_info& mb, bool top_field_first) const
{
    const xy same_parity = in_field_lines(widen(mb.mv[0][forward]));
    const auto other_parity =
        derive_dual_prime_vectors(same_parity, widen(mb.dmv), top_field_first);
    bool replaced = false;
    for (const int parity : {0, 1}) {
        // The same-parity prediction overwrites the destination and the opposite one is averaged
        // into it. Swapping the two calls would lose the first result.
        replaced |= field(parity, parity, same_parity, false);
        replaced |= field(parity, 1 - parity, other_parity[parity], true);
    }
    return replaced;
}

void form_mb_prediction(const mb_predictor& predictor, const picture_params& pic,
                        const picture_set& pictures, const yuv_planes& to, int x, int y,
                        const mb_info& mb, printer wrn_printf)
{
    if (mb.is_intra())
        return;

    // A P macroblock without the forward flag is still predicted from the forward reference, as a
    // frame and with mv[0][forward], which mb_site::store leaves at 0 for an unused direction.
    const bool from_forward = mb.uses(forward) || pic.is(pic_type::p);
    if (from_forward) {
        const frame_mb_source source{predictor, to, pictures.fwd_ref.recon, {x, y}};
        if (mb.motion_type == mb_motion::frame || !mb.uses(forward))
            source.frame(mb.mv[0][forward], false);
        else if (mb.motion_type == mb_motion::field)
            source.fields(mb, forward, false);
        else if (mb.motion_type == mb_motion::dual_prime)
            source.dual_prime(mb, pic.top_field_first);
        else if (wrn_printf)
            wrn_printf("V021:Invalid motion_type");
    }
    if (mb.uses(backward)) {
        const frame_mb_source source{predictor, to, pictures.bwd_ref.recon, {x, y}};
        // from_forward doubles as the average flag: after a forward prediction the backward one is
        // averaged with it, otherwise it overwrites the destination.
        if (mb.motion_type == mb_motion::frame)
            source.frame(mb.mv[0][backward], from_forward);
        else
            source.fields(mb, backward, from_forward);
    }
}

} // namespace tarvex
