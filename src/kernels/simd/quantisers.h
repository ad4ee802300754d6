// Quantisation and inverse quantisation over a vector type `V`. Both work on magnitudes.
#pragma once

#include "kernels/quant_rules.h"
#include "kernels/scan_bits.h"

namespace tarvex::simd {

// `negative` is -1 in the lanes to negate, and 0 in the others.
template <class V>
inline V negate_where(V negative, V values)
{
    // For -1 the exclusive or inverts every bit and the subtraction adds 1, which negates in two's
    // complement: 5 becomes -6 and then -5. For 0 neither step changes anything.
    return (values ^ negative) - negative;
}

template <class V, bool Mpeg2, bool Intra>
[[gnu::always_inline]] inline V levels_at(const block& values, const quant_factors& factors,
                                          size_t i)
{
    V value = V::load_aligned(&values[i]);
    V negative = sar(value, 15);
    if (i < coef_offset_extent) {
        // The sum may wrap. Its sign is then the saturated sum's, and its magnitude fits unsigned.
        const V offset = V::load_aligned(&coef_offset[i]);
        // Taken before `value` is overwritten with the wrapped sum. For 32767 + 1 the saturated
        // sum is positive, so the wrapped 0x8000 is not negated and counts as 32768 below.
        negative = sar(add_sat(value, offset), 15);
        value = value + offset;
    }
    V magnitude = negate_where(negative, value);
    // The rounding term is added to the magnitude, so it acts alike on both signs. Non-intra
    // levels go without it and are truncated towards zero.
    if (Intra)
        magnitude = magnitude + V::load_aligned(&factors.intra_round[i]);
    const block& recip = Intra ? factors.intra_recip : factors.non_intra_recip;
    // Divides by multiplying: the high word is magnitude * recip / 65536, so a reciprocal of 4096
    // divides by 16 and takes 100 to 6. With a reciprocal below 32768 the level is below it too,
    // as the signed `smaller` requires.
    const V level = mul_high_unsigned(magnitude, V::load_aligned(&recip[i]));
    return negate_where(negative, smaller(level, V::splat(max_level<Mpeg2>)));
}

// The DC level goes into its vector: a later load of the row would stall on a narrower store.
template <class V, bool Mpeg2>
inline void quantize_intra(block& values, const quant_factors& factors, int dc_precision)
{
    // Has to be read before the loop, whose first pass overwrites values[0].
    const int16_t dc = intra_dc_level(values[0], dc_precision);
#pragma GCC unroll 16
    for (size_t i = 0; i < 64; i += V::words) {
        const V levels = levels_at<V, Mpeg2, true>(values, factors, i);
        (i == 0 ? with_first(levels, dc) : levels).store(&values[i]);
    }
}

// True when the block is coded.
template <class V, bool Mpeg2>
inline bool quantize_non_intra(block& values, const quant_factors& factors)
{
    V any = V::zero();
#pragma GCC unroll 16
    for (size_t i = 0; i < 64; i += V::words) {
        const V levels = levels_at<V, Mpeg2, false>(values, factors, i);
        levels.store(&values[i]);
        any = any | levels;
    }
    return nonzero_words(any, any) != 0;
}

// Quantises the blocks in place. The first block has the highest bit of the pattern: of 6 blocks,
// the first alone gives 32 and the last alone gives 1. For intra blocks the result is 0, whatever
// their levels.
template <class V, bool Mpeg2>
int quantize_mb(block* blocks, int count, const quant_row& row, bool intra, int dc_precision)
{
    int pattern = 0;
    for (int i = 0; i < count; ++i) {
        const quant_factors& factors = factors_of_block<Mpeg2>(row, i);
        if (intra)
            quantize_intra<V, Mpeg2>(blocks[i], factors, dc_precision);
        else
            pattern = 2 * pattern + quantize_non_intra<V, Mpeg2>(blocks[i], factors);
    }
    return pattern;
}

template <class V>
uint64_t scan_mask(const block& levels, bool alternate_scan)
{
    // Two vectors are tested together: two rows where a vector has 8 words, one row where it has
    // 4.
    constexpr size_t rows_at_once = V::words / 4;
    const scan_bit_table& bits = scan_bits[alternate_scan];
    uint64_t mask = 0;
    for (size_t row = 0; row < 8; row += rows_at_once) {
        const int16_t* first = &levels[8 * row];
        const unsigned columns =
            nonzero_words(V::load_aligned(first), V::load_aligned(first + V::words));
        // Byte n of `columns` belongs to row + n. At row 2, 0x0102 stands for column 1 of row 2
        // and column 0 of row 3.
        for (size_t n = 0; n < rows_at_once; ++n)
            mask |= bits[row + n][columns >> 8 * n & 0xff];
    }
    return mask;
}

// Intra gives level * step / 16, non-intra (2 * level + 1) * step / 32, with the sign set aside.
// Level -3 at step 64 gives 7 * 64 / 32 = 14, hence -14. The added 1 is smaller(factor, one), so
// that level 0 stays 0.
template <class V, bool Mpeg2, bool Intra>
[[gnu::always_inline]] inline V coefficients_of(V levels, V step)
{
    constexpr int shift = Intra ? 4 : 5;
    const V one = V::splat(1);
    const V negative = sar(levels, 15);
    V factor = negate_where(negative, levels);
    if (!Intra)
        factor = factor + factor + smaller(factor, one);

    // A high word of 3 already means saturation, and keeps the result within 15 bits.
    const V high = smaller(mul_high(factor, step), V::splat(3));
    V magnitude = shl(high, 16 - shift) | shr(mul_low(factor, step), shift);
    // Makes even magnitudes odd by moving them towards zero: 14 becomes 13, while 13 and 0 stay.
    if (!Mpeg2) {
        const V nonzero = smaller(magnitude, one);
        magnitude = (magnitude - nonzero) | nonzero;
    }
    // Subtracting the mask raises the limit by 1 in negative lanes, as two's complement ranges
    // reach one further below zero.
    return negate_where(negative, smaller(magnitude, V::splat(max_coefficient) - negative));
}

template <class V, bool Mpeg2, bool Intra>
[[gnu::always_inline]] inline void dequantize(block& values, const quant_matrix& matrix, int mquant,
                                              int16_t dc)
{
    const V scale = V::splat(static_cast<int16_t>(mquant));
    // Starts odd, so that it ends odd exactly when mismatch control has to step in.
    V parity = with_first(V::zero(), 1);
#pragma GCC unroll 16
    for (size_t i = 0; i < 64; i += V::words) {
        const V step = mul_low(V::load_aligned(&matrix[i]), scale);
        V result = coefficients_of<V, Mpeg2, Intra>(V::load_aligned(&values[i]), step);
        if (Intra && i == 0)
            result = with_first(result, dc);
        // Follows the insertion of the DC, which counts towards the parity as well.
        parity = parity ^ result;
        // If the sum of all 64 coefficients is even, the lowest bit of the last one is flipped: a
        // lone DC of 8 turns coefficient 63 from 0 to 1.
        if (Mpeg2 && i + V::words == 64)
            result = result ^ (xor_into_last(parity) & V::splat(1));
        result.store(&values[i]);
    }
}

template <class V, bool Mpeg2>
void dequantize_intra(block& values, const quant_matrix& matrix, int mquant, int dc_precision)
{
    // The DC level is read as an argument, before `dequantize` overwrites it.
    dequantize<V, Mpeg2, true>(values, matrix, mquant,
                               intra_dc_coefficient(values[0], dc_precision));
}

template <class V, bool Mpeg2>
void dequantize_non_intra(block& values, const quant_matrix& matrix, int mquant)
{
    dequantize<V, Mpeg2, false>(values, matrix, mquant, 0);
}

} // namespace tarvex::simd
