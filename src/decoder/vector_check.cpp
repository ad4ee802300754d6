/*
 * Finds the vectors of a macroblock that lead outside the reference picture, zeroes the offending
 * components in place and returns them as a bit set. check_mb_vectors sets up the window of
 * allowed vectors, the helpers test against it, and their results are shifted to the bits of the
 * vector and direction concerned.
 */
#include "decoder/vector_check.h"

#include "motion/geometry.h"
#include "motion/predict.h"

namespace tarvex {
namespace {

int violations(const window& bounds, xy vector)
{
    const xy nearest = bounds.clamp(vector);
    return (nearest.x != vector.x ? cleared::x : 0) | (nearest.y != vector.y ? cleared::y : 0);
}

void clear_components(motion_vector& vector, int components)
{
    if (components & cleared::x)
        vector.x = 0;
    if (components & cleared::y)
        vector.y = 0;
}

int check_vector(motion_vector& vector, const window& bounds)
{
    const int components = violations(bounds, widen(vector));
    clear_components(vector, components);
    return components;
}

int check_dual_prime(mb_info& mb, const window& bounds, bool top_field_first)
{
    motion_vector& vector = mb.mv[0][forward];
    // Both derived vectors are tested in field lines. A component that fails for either field is
    // zeroed in the base vector and in dmv.
    const std::array<xy, 2> derived =
        derive_dual_prime_vectors(in_field_lines(widen(vector)), widen(mb.dmv), top_field_first);
    int result = 0;
    for (int field = 0; field < 2; ++field) {
        const int components = violations(bounds.of_field(), derived[field]);
        clear_components(vector, components);
        clear_components(mb.dmv, components);
        result |= components << (cleared::dual_prime_shift + field * cleared::second_vector_shift);
    }
    return result;
}

} // namespace

int check_mb_vectors(mb_info& mb, xy position, xy size, pic_type type, bool top_field_first)
{
    if (mb.is_intra())
        return 0;
    // For a macroblock at (16, 16) in a 720x576 picture, x may run from -16 to 688 samples, or -32
    // to 1376 half-pels.
    const window bounds = window{{}, size + -mb_size}.seen_from(position).in_half_pels();
    int result = 0;

    // A P macroblock without forward motion is predicted from this vector too.
    if (mb.uses(forward) || type == pic_type::p)
        result |= check_vector(mb.mv[0][forward], bounds);
    if (mb.uses(forward)) {
        if (mb.motion_type == mb_motion::field)
            result |= check_vector(mb.mv[1][forward], bounds) << cleared::second_vector_shift;
        else if (mb.motion_type == mb_motion::dual_prime)
            result |= check_dual_prime(mb, bounds, top_field_first);
        else if (mb.motion_type != mb_motion::frame)
            return cleared::invalid_motion_type;
    }

    if (mb.uses(backward)) {
        int components = check_vector(mb.mv[0][backward], bounds);
        // As in predict_in_frame, a backward type other than `frame` counts as two field vectors.
        if (mb.motion_type != mb_motion::frame)
            components |= check_vector(mb.mv[1][backward], bounds) << cleared::second_vector_shift;
        result |= components << cleared::backward_shift;
    }
    return result;
}

} // namespace tarvex
