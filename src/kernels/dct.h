// The one-dimensional transforms, for any type `W` of one or more 16-bit lanes.
#pragma once

#include <array>
#include <cstdint>

namespace tarvex::dct {

// Multipliers in 65536ths. One of a half or more is stored less 1, and the lane is added back.
inline constexpr int16_t tan_1 = 13036;         // tan(pi / 16)
inline constexpr int16_t tan_2 = 27146;         // tan(2 pi / 16)
inline constexpr int16_t tan_3_less_1 = -21746; // tan(3 pi / 16)
inline constexpr int16_t sin_2 = 25080;         // sin(2 pi / 16)
inline constexpr int16_t sec_2_less_1 = 5400;   // 1 / cos(2 pi / 16)
inline constexpr int16_t cos_4_less_1 = -19195; // cos(4 pi / 16), as the forward transform has it
inline constexpr int16_t idct_cos_4_less_1 = -19196;

template <class W>
struct sum_and_difference {
    W sum;
    W difference;
};

template <class W>
[[gnu::always_inline]] inline W scaled(W x, int16_t multiplier)
{
    return mul_high(x, W::splat(multiplier));
}

template <class W>
[[gnu::always_inline]] inline sum_and_difference<W> butterfly(W a, W b)
{
    return {a + b, a - b};
}

template <class W>
[[gnu::always_inline]] inline sum_and_difference<W> butterfly_sat(W a, W b)
{
    return {add_sat(a, b), sub_sat(a, b)};
}

// Every sum saturates: a sharp edge in a residual takes a coefficient beyond 16 bits, and one that
// is clipped does far less harm than one that has changed its sign.
template <class W>
[[gnu::always_inline]] inline void forward_pass(std::array<W, 8>& x)
{
    const auto [s0, d0] = butterfly_sat(x[0], x[7]);
    const auto [s1, d1] = butterfly_sat(x[1], x[6]);
    const auto [s2, d2] = butterfly_sat(x[2], x[5]);
    const auto [s3, d3] = butterfly_sat(x[3], x[4]);

    const auto [a, c] = butterfly_sat(s0, s3);
    const auto [b, e] = butterfly_sat(s1, s2);
    const W ec = add_sat(e, c);
    const auto [f0, f4] = butterfly_sat(a, b);
    const auto [f2, f6] = butterfly_sat(c, add_sat(ec, scaled(ec, cos_4_less_1)));

    const W d01 = add_sat(d0, d1);
    const W d12 = add_sat(d1, d2);
    const W d23 = add_sat(d2, d3);
    const auto [u, v] =
        butterfly_sat(add_sat(d0, scaled(d0, sec_2_less_1)), scaled(add_sat(d12, d12), sin_2));
    const auto [f1, f7] = butterfly_sat(u, add_sat(d01, scaled(d23, tan_2)));
    const auto [f5, f3] = butterfly_sat(v, sub_sat(d23, scaled(d01, tan_2)));

    x = {f0, f1, f2, f3, f4, f5, f6, f7};
}

// Works with two bits of fraction, and gives one back where the column pass needs the headroom.
template <class W>
[[gnu::always_inline]] inline void forward_row_pass(std::array<W, 8>& x)
{
    for (W& sample : x)
        sample = shl(sample, 2);
    forward_pass(x);
    for (int u = 0; u <= 4; ++u)
        x[u] = sar(add_sat(x[u], W::splat(1)), 1);
}

// The row pass of the inverse transform is a matrix product in 32 bits.
struct inverse_row {
    // By output 0 to 3 and by coefficient. Output 7 - n is output n with the odd terms negated.
    std::array<std::array<int16_t, 8>, 4> weight;
    int32_t rounder;
};

// `pN` is cos(N pi / 16), times the scale that the column pass leaves out for the row.
constexpr inverse_row make_inverse_row(const std::array<int16_t, 7>& cosines, int32_t rounder)
{
    const auto [p1, p2, p3, p4, p5, p6, p7] = cosines;
    const auto minus = [](int16_t p) { return static_cast<int16_t>(-p); };
    return {{{{p4, p1, p2, p3, p4, p5, p6, p7},
              {p4, p3, p6, minus(p7), minus(p4), minus(p1), minus(p2), minus(p5)},
              {p4, p5, minus(p6), minus(p1), minus(p4), p7, p2, p3},
              {p4, p7, minus(p2), minus(p5), p4, p3, minus(p6), minus(p1)}}},
            rounder};
}

// The rounders offset the truncations of the column pass; the first also rounds its final shift.
inline constexpr std::array<inverse_row, 8> inverse_rows = [] {
    constexpr std::array<int16_t, 7> rows_0_4{22725, 21407, 19266, 16384, 12873, 8867, 4520};
    constexpr std::array<int16_t, 7> rows_1_7{31521, 29692, 26722, 22725, 17855, 12299, 6270};
    constexpr std::array<int16_t, 7> rows_2_6{29692, 27969, 25172, 21407, 16819, 11585, 5906};
    constexpr std::array<int16_t, 7> rows_3_5{26722, 25172, 22654, 19266, 15137, 10426, 5315};
    return std::array{make_inverse_row(rows_0_4, 65537), make_inverse_row(rows_1_7, 5795),
                      make_inverse_row(rows_2_6, 4512),  make_inverse_row(rows_3_5, 3383),
                      make_inverse_row(rows_0_4, 2048),  make_inverse_row(rows_3_5, 896),
                      make_inverse_row(rows_2_6, 1024),  make_inverse_row(rows_1_7, 752)};
}();

inline constexpr int inverse_row_shift = 12;
inline constexpr int inverse_column_shift = 5;

// No lane is doubled on its way into a multiplication, so nothing wraps until the outputs are about
// twice the -384..383 that ISO/IEC 13818-2, Annex A, requires.
template <class W>
[[gnu::always_inline]] inline void inverse_column_pass(std::array<W, 8>& x)
{
    const W tp17 = x[1] + scaled(x[7], tan_1);
    const W tm17 = scaled(x[1], tan_1) - x[7];
    const W tp35 = x[3] + x[5] + scaled(x[5], tan_3_less_1);
    const W tm35 = x[3] + scaled(x[3], tan_3_less_1) - x[5];
    const auto [b0, u1] = butterfly(tp17, tp35);
    const auto [u2, b3] = butterfly(tm17, tm35);
    const auto [up, um] = butterfly(u1, u2);
    const W b1 = up + scaled(up, idct_cos_4_less_1);
    const W b2 = um + scaled(um, idct_cos_4_less_1);

    const auto [tp04, tm04] = butterfly(x[0], x[4]);
    const auto [a0, a3] = butterfly(tp04, x[2] + scaled(x[6], tan_2));
    const auto [a1, a2] = butterfly(tm04, scaled(x[2], tan_2) - x[6]);

    x = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
    for (W& sample : x)
        sample = sar(sample, inverse_column_shift);
}

} // namespace tarvex::dct
