/*
 * Fills a quant_tables from the quantiser matrices. For each quantiser scale it merges the step,
 * the matrix weight and the gain of the forward DCT into one reciprocal per position, with a
 * matching rounding term for intra blocks. The finished rows are then searched for the lowest
 * codes whose reciprocals are small enough, separately for intra and non-intra blocks.
 */
#include "kernels/quant_tables.h"

#include "core/numeric.h"

namespace tarvex {

// clang-format off
const std::array<double, 64> dct_scale_factors{
     4096.000,  2728.256,  3134.943,  3218.191,  4095.999,  2408.171,  3784.208,  6857.886,
     2728.245,  1817.220,  2088.109,  2143.557,  2728.248,  1604.032,  2520.567,  4567.900,
     3134.941,  2088.110,  2399.378,  2463.093,  3134.942,  1843.142,  2896.309,  5248.830,
     3218.189,  2143.560,  2463.095,  2528.502,  3218.186,  1892.085,  2973.217,  5388.184,
     4096.000,  2728.249,  3134.944,  3218.189,  4096.000,  2408.179,  3784.210,  6857.915,
     4816.356,  3208.063,  3686.282,  3784.162,  4816.358,  2831.704,  4449.734,  8064.048,
     7568.417,  5041.145,  5792.620,  5946.437,  7568.401,  4449.736,  6992.313, 12671.756,
    13715.845,  9135.762, 10497.616, 10776.408, 13715.830,  8064.018, 12671.751, 22964.383};
// clang-format on

namespace {

// The largest reciprocal that an int16_t holds.
constexpr double max_recip = 32767;

// Rows with a larger reciprocal are too fine for their matrix, and the rate control avoids them.
constexpr int max_usable_recip = 22964;

// A reciprocal below `least` becomes 0, which drops the coefficient altogether.
double reciprocal(int scale, int weight, int index, int least)
{
    // At index 0, scale 8 and weight 16 give 16 * 4096 / 128 = 512, so a coefficient of 128 is
    // exactly level 1. A weight of 0 counts as 1, which avoids a division by zero.
    const double recip = 16 * dct_scale_factors[index] / (scale * std::max(weight, 1));
    return recip < least ? 0 : std::min(recip, max_recip);
}

void build_factors(quant_factors& factors, int row, const quant_matrix& intra,
                   const quant_matrix& non_intra)
{
    const int scale = quant_scale_values[row];
    // In 65536ths of a step: a quarter at the finest scale, nearly a half at the coarsest.
    const double rounding = 32768 * (1 - 4.0 / (scale + 7));

    for (int i = 0; i < 64; ++i) {
        const double recip = reciprocal(scale, intra[i], i, row / 2);
        factors.intra_recip[i] = round_to<int16_t>(recip);
        // The quantiser adds the round before it multiplies, so dividing by recip turns fractions
        // of a step into coefficient units: 16384 at a recip of 512 is 32, to which recip / 2 adds
        // one half. When recip is 0 the level is 0 whatever the round, and the division must be
        // skipped.
        factors.intra_round[i] = round_to<int16_t>(recip > 0 ? (recip / 2 + rounding) / recip : 0);
        factors.non_intra_recip[i] = round_to<int16_t>(reciprocal(scale, non_intra[i], i, row));
    }
}

int code_floor(const quant_tables& tables, block quant_factors::*recips)
{
    const auto usable = [recips](const quant_row& row) {
        // Values that were capped at max_recip exceed this bound too, so capping does not make a
        // row look usable.
        return std::ranges::max(row.luma.*recips) <= max_usable_recip &&
               std::ranges::max(row.chroma.*recips) <= max_usable_recip;
    };
    // Row 0 gives code 1. If no row qualifies, the result is one more than the number of rows.
    return 1 + static_cast<int>(std::ranges::find_if(tables.rows, usable) - tables.rows.begin());
}

} // namespace

void build_quant_tables(quant_tables& tables, const quant_matrices& matrices, chroma format)
{
    for (int index = 0; quant_row & row : tables.rows) {
        build_factors(row.luma, index, matrices.intra, matrices.non_intra);
        if (format == chroma::yuv420)
            row.chroma = row.luma;
        else
            build_factors(row.chroma, index, matrices.chroma_intra, matrices.chroma_non_intra);
        ++index;
    }
    // The floors read the reciprocals, so they must follow the loop that fills the rows.
    tables.intra_code_floor = code_floor(tables, &quant_factors::intra_recip);
    tables.non_intra_code_floor = code_floor(tables, &quant_factors::non_intra_recip);
}

} // namespace tarvex
