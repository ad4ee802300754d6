// The forward and inverse DCT over a vector type `V`.
#pragma once

#include "core/syntax.h"
#include "kernels/dct.h"

namespace tarvex::simd {

// Runs `Pass` down every column, as many at once as a vector holds.
template <class V, void Pass(std::array<V, 8>&)>
[[gnu::always_inline]] inline void transform_columns(const block& from, block& to)
{
    for (size_t column = 0; column < 8; column += V::words) {
        std::array<V, 8> x;
        for (size_t row = 0; row < 8; ++row)
            x[row] = V::load_aligned(&from[8 * row + column]);
        Pass(x);
        for (size_t row = 0; row < 8; ++row)
            x[row].store(&to[8 * row + column]);
    }
}

template <class V>
void forward_dct(block& values)
{
    block rows;
    for (size_t top = 0; top < 8; top += V::words) {
        // Vector n of `x` is column n of the rows from `top` on, between the two transposes.
        const auto index = [top](size_t n) {
            return 8 * (top + n % V::words) + n / V::words * V::words;
        };
        std::array<V, 8> x;
        for (size_t n = 0; n < 8; ++n)
            x[n] = V::load_aligned(&values[index(n)]);
        for (size_t n = 0; n < 8; n += V::words)
            V::transpose(&x[n]);
        dct::forward_row_pass(x);
        for (size_t n = 0; n < 8; n += V::words)
            V::transpose(&x[n]);
        for (size_t n = 0; n < 8; ++n)
            x[n].store(&rows[index(n)]);
    }
    transform_columns<V, dct::forward_pass>(rows, values);
}

// The constants of a row in the order that `spread_pairs` and `mul_add_pairs` need.
struct alignas(16) simd_inverse_row {
    int16_t weight[4][4][2]; // by pair of coefficients, output, and member of the pair
    int32_t rounder[4];
};

inline constexpr std::array<simd_inverse_row, 8> simd_inverse_rows = [] {
    std::array<simd_inverse_row, 8> rows{};
    for (int row = 0; row < 8; ++row) {
        for (int n = 0; n < 4; ++n) {
            for (int u = 0; u < 8; ++u)
                rows[row].weight[u % 4][n][u / 4] = dct::inverse_rows[row].weight[n][u];
            rows[row].rounder[n] = dct::inverse_rows[row].rounder;
        }
    }
    return rows;
}();

template <class V>
[[gnu::always_inline]] inline void inverse_row_pass(const int16_t* from, int16_t* to,
                                                    const simd_inverse_row& constants)
{
    constexpr size_t lanes = V::words / 2;
    const std::array<V, 4> pairs = V::spread_pairs(from);
    V front[4 / lanes];
    V back[4 / lanes];
    for (size_t n = 0; n < 4; n += lanes) {
        const auto terms = [&](int pair) {
            return mul_add_pairs(pairs[pair], V::load_aligned(constants.weight[pair][n]));
        };
        const V even = add32(add32(terms(0), terms(2)), V::load_aligned(&constants.rounder[n]));
        const V odd = add32(terms(1), terms(3));
        front[n / lanes] = sar32(add32(even, odd), dct::inverse_row_shift);
        back[n / lanes] = sar32(sub32(even, odd), dct::inverse_row_shift);
    }
    V::store_mirrored(to, front, back);
}

template <class V>
void inverse_dct(block& values)
{
    block rows;
#pragma GCC unroll 8
    for (size_t row = 0; row < 8; ++row)
        inverse_row_pass<V>(&values[8 * row], &rows[8 * row], simd_inverse_rows[row]);
    transform_columns<V, dct::inverse_column_pass>(rows, values);
}

} // namespace tarvex::simd
