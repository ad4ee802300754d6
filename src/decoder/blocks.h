// From the variable-length codes of a block to its dequantised coefficients (ISO/IEC 13818-2, 7.2
// to 7.4, and ISO/IEC 11172-2, 2.4.4).
#pragma once

#include "decoder/headers.h"

namespace tarvex {

// For Y, Cb and Cr, relative to mid-grey. They wrap in damaged data.
using dc_predictors = std::array<int16_t, 3>;

struct block_context {
    const picture_header& picture;
    const quant_matrices& matrices;
    int mquant;
};

// Each writes the coded coefficients of block `index` of a macroblock into a cleared block, and
// returns false after a syntax error.
template <bool Mpeg2>
[[nodiscard]] bool decode_intra_block(bit_reader& in, const block_context& context, int index,
                                      dc_predictors& dc_pred, block& out);
template <bool Mpeg2>
[[nodiscard]] bool decode_non_intra_block(bit_reader& in, const block_context& context, int index,
                                          block& out);

// The plane that a block of a macroblock belongs to.
constexpr int plane_of_block(int index)
{
    return index < luma_blocks ? 0 : 1 + (index & 1);
}

} // namespace tarvex
