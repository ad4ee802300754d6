// The kernels that measure one block at many positions, over a vector type `V`.
#pragma once

#include "kernels/simd/distortions.h"

namespace tarvex::simd {

// For vectors that hold a whole row. Every SAD runs to its end, and nothing branches on one.
template <class V, int Rows>
inline ranked_sad least_sad_of_rows(const uint8_t* origin, const xy* positions, int count,
                                    const sad_args& args)
{
    const ptrdiff_t stride = args.stride;
    V current[Rows];
    for (int y = 0; y < Rows; ++y)
        current[y] = V::load_aligned(args.block + y * stride);

    // With the place in its low byte, so that the first of equal SADs is the least.
    int least = args.limit * 256;
    for (int place = 1; place <= count; ++place, ++positions) {
        const uint8_t* candidate = origin + positions->y * stride + positions->x;
        V sums = V::zero();
#pragma GCC unroll 8
        for (int y = 0; y < Rows; y += 2, candidate += 2 * stride)
            sums = sums + (sad(V::load(candidate), current[y]) +
                           sad(V::load(candidate + stride), current[y + 1]));
        const int ranked = sad_total(sums) * 256 + place;
        least = ranked < least ? ranked : least;
    }
    return {least >> 8, least & 255};
}

template <class V>
ranked_sad least_sad(const uint8_t* origin, const xy* positions, int count, const sad_args& args)
{
    return args.rows == 16 ? least_sad_of_rows<V, 16>(origin, positions, count, args)
                           : least_sad_of_rows<V, 8>(origin, positions, count, args);
}

// Three positions half a pixel above one another. The upper and the lower one are the same
// interpolated rows, a row apart.
template <class V, bool HalfX>
[[gnu::always_inline]] inline void sad_halfpel_column(const uint8_t* middle, const sad_args& args,
                                                      int32_t* out)
{
    const ptrdiff_t stride = args.stride;
    const auto across = [](const uint8_t* row) -> pixel_pairs<V> {
        if constexpr (HalfX)
            return pixel_pairs<V>::of(V::load(row), V::load(row + 1));
        else
            return {V::load(row), V::zero()};
    };
    const auto between = [](pixel_pairs<V> above, pixel_pairs<V> below) {
        return HalfX ? average_of_four(above, below) : average(above.mean, below.mean);
    };

    sad_sum<V> up, level, down;
    for (int x = 0; x < 16; x += V::bytes) {
        const uint8_t* row = middle + x;
        const uint8_t* block = args.block + x;
        pixel_pairs<V> here = across(row);
        V above = between(across(row - stride), here);
        for (int rows = args.rows; rows > 0; rows -= 2) {
#pragma GCC unroll 2
            for (int y = 0; y < 2; ++y, block += stride) {
                const V current = V::load_aligned(block);
                up.add(above, current);
                const pixel_pairs<V> next = across(row += stride);
                above = between(here, next);
                level.add(here.mean, current);
                down.add(current, above);
                here = next;
            }
        }
    }
    out[0] = up.total();
    out[1] = level.total();
    out[2] = down.total();
}

template <class V>
void sad_halfpel_square(const uint8_t* centre, const sad_args& args, halfpel_sads& out)
{
#pragma GCC unroll 1
    for (int side = 0; side < 2; ++side)
        sad_halfpel_column<V, true>(centre - 1 + side, args, out.at[2 * side]);
    sad_halfpel_column<V, false>(centre, args, out.at[1]);
}

} // namespace tarvex::simd
