// What the quantisers of every level have in common.
#pragma once

#include "kernels/quant_tables.h"

namespace tarvex {

template <bool Mpeg2>
inline constexpr int16_t max_level = Mpeg2 ? 2047 : 255;

// Reconstructed coefficients lie within -2048..2047.
inline constexpr int16_t max_coefficient = 2047;

// MPEG-1 has no chroma matrices.
template <bool Mpeg2>
[[gnu::always_inline]] inline const quant_factors& factors_of_block(const quant_row& row, int index)
{
    return Mpeg2 && index >= luma_blocks ? row.chroma : row.luma;
}

// The forward DCT's DC coefficient is 128 times the mean of the block.
[[gnu::always_inline]] inline int16_t intra_dc_level(int coefficient, int dc_precision)
{
    const int shift = 7 - dc_precision;
    return static_cast<int16_t>((coefficient + (1 << shift) / 2) >> shift);
}

[[gnu::always_inline]] inline int16_t intra_dc_coefficient(int level, int dc_precision)
{
    return static_cast<int16_t>(level << (3 - dc_precision));
}

} // namespace tarvex
