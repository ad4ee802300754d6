// The reciprocals that let the quantiser multiply instead of divide.
#pragma once

#include "core/quantiser.h"
#include "core/syntax.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarvex {

// Every quantiser scale that either q_scale_type can express.
inline constexpr std::array<uint8_t, 42> quant_scale_values{
    1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32,  34,
    36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64, 72, 80, 88, 96, 104, 112};

// The row of each quantiser_scale_code. Code 0 goes with code 1.
constexpr std::array<uint8_t, max_quant_code + 1> quant_rows_by_code(bool q_scale_type)
{
    std::array<uint8_t, max_quant_code + 1> rows{};
    for (int code = 0; code <= max_quant_code; ++code) {
        const int scale = scale_of_code(std::max(code, 1), q_scale_type);
        while (quant_scale_values[rows[code]] != scale)
            ++rows[code];
    }
    return rows;
}

inline constexpr auto quant_row_linear = quant_rows_by_code(false);
inline constexpr auto quant_row_nonlinear = quant_rows_by_code(true);

// Added to the coefficients before they are quantised. It cancels the mean error that the
// truncating multiplications of the forward DCT leave in its first two rows.
inline constexpr block coef_offset{{0, 4, 0, 0, 0, -4, -4, 4, 1, 1, 1, 1, 1, 1, 1, 1}};
inline constexpr size_t coef_offset_extent = 16;

// 65536 divided by the gain of the forward DCT at each position.
extern const std::array<double, 64> dct_scale_factors;

// A level is (|coefficient| + round) x recip / 65536. No entry is negative.
struct quant_factors {
    block intra_recip;
    block intra_round;
    block non_intra_recip;
};

// All that one quantiser scale needs.
struct quant_row {
    quant_factors luma;
    quant_factors chroma;
};

// 32 KB, and part of the instance.
struct quant_tables {
    std::array<quant_row, quant_scale_values.size()> rows{};

    // The smallest quantiser_scale_codes that the rate control may use with these matrices.
    int intra_code_floor = 1;
    int non_intra_code_floor = 1;

    // `mquant` is at most 63 on the linear scale and 112 on the other.
    const quant_row& row(int mquant, bool q_scale_type) const
    {
        const int code = code_of_scale(mquant, q_scale_type);
        return rows[q_scale_type ? quant_row_nonlinear[code] : quant_row_linear[code]];
    }
};

// In 4:2:0 the luma matrices serve the chroma blocks too.
void build_quant_tables(quant_tables& tables, const quant_matrices& matrices, chroma format);

} // namespace tarvex
