/*
 * Quantises DCT coefficients in place and rebuilds them, in an MPEG-1 and an MPEG-2 variant
 * between which install_quantisers chooses when it fills the table. The forward path multiplies by
 * the reciprocals of a quant_row. The inverse path multiplies by the matrix and mquant, then
 * applies the mismatch rule of its standard. The scan mask is taken from finished levels and is
 * the same code for both.
 */
#include "kernels/levels.h"
#include "kernels/quant_rules.h"

#include <cstdlib>

namespace tarvex::plain {
namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

template <bool Mpeg2>
int16_t level_of(int coefficient, int round, int recip)
{
    // The sign is set aside and put back below, so that rounding is symmetric about zero. With
    // round 0 and recip 16384, 7 and -7 become 1 and -1, while shifting the negative product would
    // give -2.
    const int magnitude = (std::abs(coefficient) + round) * recip >> 16;
    const int limited = std::min<int>(magnitude, max_level<Mpeg2>);
    return static_cast<int16_t>(coefficient < 0 ? -limited : limited);
}

template <bool Mpeg2>
void quantize_intra(block& values, const quant_factors& factors, int dc_precision)
{
    // DC has a step that depends on dc_precision alone, so the loop over the matrix factors starts
    // at 1.
    values[0] = intra_dc_level(values[0], dc_precision);
    for (int i = 1; i < 64; ++i)
        values[i] = level_of<Mpeg2>(values[i] + coef_offset[i], factors.intra_round[i],
                                    factors.intra_recip[i]);
}

// True when the block is coded.
template <bool Mpeg2>
bool quantize_non_intra(block& values, const quant_factors& factors)
{
    // Levels are ORed because a sum could cancel: 1 and -1 would look like an empty block.
    int any = 0;
    for (int i = 0; i < 64; ++i) {
        values[i] = level_of<Mpeg2>(values[i] + coef_offset[i], 0, factors.non_intra_recip[i]);
        any |= values[i];
    }
    return any != 0;
}

template <bool Mpeg2>
int quantize_mb(block* blocks, int count, const quant_row& row, bool intra, int dc_precision)
{
    // The first block ends in the highest bit: if it alone is coded out of six, the pattern is 32.
    // Intra blocks leave the pattern at 0.
    int pattern = 0;
    for (int i = 0; i < count; ++i) {
        const quant_factors& factors = factors_of_block<Mpeg2>(row, i);
        if (intra)
            quantize_intra<Mpeg2>(blocks[i], factors, dc_precision);
        else
            pattern = 2 * pattern + quantize_non_intra<Mpeg2>(blocks[i], factors);
    }
    return pattern;
}

uint64_t scan_mask(const block& levels, bool alternate_scan)
{
    const scan_order& order = alternate_scan ? alternate_order : zigzag_order;
    uint64_t mask = 0;
    // Counting down puts scan position p in bit p, as the last position added is bit 0.
    for (int position = 63; position >= 0; --position)
        mask = 2 * mask + (levels[order[position]] != 0);
    return mask;
}

// MPEG-1 keeps the inverse DCTs of encoder and decoder together by making every coefficient odd.
template <bool Mpeg2>
int16_t finish_coefficient(int value)
{
    // Even values move one towards zero, 8 to 7 and -8 to -7. A zero has sign 0 and stays zero.
    if (!Mpeg2 && value % 2 == 0)
        value -= sign(value);
    return static_cast<int16_t>(std::clamp<int>(value, -max_coefficient - 1, max_coefficient));
}

// MPEG-2 does so by making their sum odd (ISO/IEC 13818-2, 7.4.4).
void control_mismatch(block& coefficients)
{
    int sum = 0;
    for (const int value : coefficients)
        sum += value;
    // Flipping the lowest bit changes the sum by one, which makes it odd, and cannot leave the
    // range: 2047 becomes 2046 and -2048 becomes -2047. The coefficients must be clamped before
    // this, or the parity would be that of other values.
    if (sum % 2 == 0)
        coefficients[63] ^= 1;
}

template <bool Mpeg2>
void dequantize_intra(block& values, const quant_matrix& matrix, int mquant, int dc_precision)
{
    values[0] = intra_dc_coefficient(values[0], dc_precision);
    // The division truncates towards zero for both signs, which a right shift would not do.
    for (int i = 1; i < 64; ++i)
        values[i] = finish_coefficient<Mpeg2>(values[i] * mquant * matrix[i] / 16);
    if (Mpeg2)
        control_mismatch(values);
}

template <bool Mpeg2>
void dequantize_non_intra(block& values, const quant_matrix& matrix, int mquant)
{
    for (int i = 0; i < 64; ++i) {
        // The extra half step moves the result away from zero, while level 0 stays 0. Level 1 with
        // mquant 8 and weight 16 gives 3 * 8 * 16 / 32 = 12.
        const int half_steps = 2 * values[i] + sign(values[i]);
        values[i] = finish_coefficient<Mpeg2>(half_steps * mquant * matrix[i] / 32);
    }
    if (Mpeg2)
        control_mismatch(values);
}

} // namespace

void install_quantisers(kernel_table& table, bool mpeg2)
{
    table.quantize_mb = mpeg2 ? quantize_mb<true> : quantize_mb<false>;
    table.scan_mask = scan_mask;
    table.dequantize_intra = mpeg2 ? dequantize_intra<true> : dequantize_intra<false>;
    table.dequantize_non_intra = mpeg2 ? dequantize_non_intra<true> : dequantize_non_intra<false>;
}

} // namespace tarvex::plain
