#include "decoder/vector_check.h"

#include "motion/predict.h"

namespace tarvex {
namespace {

// The vectors that keep a macroblock inside the picture, in half pels.
struct vector_bounds {
    xy min;
    xy max;

    int violations(xy vector) const
    {
        return (vector.x < min.x || vector.x > max.x ? cleared::x : 0) |
               (vector.y < min.y || vector.y > max.y ? cleared::y : 0);
    }
    vector_bounds in_field_lines() const { return {{min.x, min.y >> 1}, {max.x, max.y >> 1}}; }
};

void clear_components(motion_vector& vector, int components)
{
    if (components & cleared::x)
        vector.x = 0;
    if (components & cleared::y)
        vector.y = 0;
}

int check_vector(motion_vector& vector, const vector_bounds& bounds)
{
    const int components = bounds.violations({vector.x, vector.y});
    clear_components(vector, components);
    return components;
}

int check_dual_prime(mb_info& mb, const vector_bounds& bounds, bool top_field_first)
{
    motion_vector& vector = mb.mv[0][forward];
    const std::array<xy, 2> derived =
        dual_prime_vectors({vector.x, vector.y >> 1}, {mb.dmv.x, mb.dmv.y}, top_field_first);
    int result = 0;
    for (int field = 0; field < 2; ++field) {
        const int components = bounds.in_field_lines().violations(derived[field]);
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
    const vector_bounds bounds{{-2 * position.x, -2 * position.y},
                               {2 * (size.x - position.x - 16), 2 * (size.y - position.y - 16)}};
    int result = 0;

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
        if (mb.motion_type != mb_motion::frame)
            components |= check_vector(mb.mv[1][backward], bounds) << cleared::second_vector_shift;
        result |= components << cleared::backward_shift;
    }
    return result;
}

} // namespace tarvex
