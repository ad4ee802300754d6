/*
 * Checks the quantiser tables and the plain kernels that quantise, scan and dequantise. Tables are
 * built from matrices and a chroma format, a row is picked by mquant, and quantize_mb turns
 * coefficients into levels in place with that row. Its levels are compared with a floating-point
 * division, within a small slack. The dequantisers must instead match integer models of the two
 * standards exactly. The mpeg1 and mpeg2 tables differ in the level limit and in the
 * reconstruction rule.
 */
#include "kernels/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tarvex::test {
namespace {

// The second argument chooses the standard: false gives the MPEG-1 members and true the MPEG-2
// ones.
const kernel_table mpeg1 = kernels_of_level(simd_level::plain, false);
const kernel_table mpeg2 = kernels_of_level(simd_level::plain, true);

quant_matrix flat(int16_t weight)
{
    quant_matrix matrix;
    matrix.fill(weight);
    return matrix;
}

std::unique_ptr<quant_tables> tables_of(const quant_matrices& matrices,
                                        chroma format = chroma::yuv420)
{
    auto tables = std::make_unique<quant_tables>();
    build_quant_tables(*tables, matrices, format);
    return tables;
}

TEST(quant_tables, hold_reciprocals_and_drop_the_smallest)
{
    const auto tables = tables_of({});
    EXPECT_EQ(tables->rows[0].luma.intra_recip[0], 8192);
    EXPECT_EQ(tables->rows[0].luma.non_intra_recip[0], 4096);
    EXPECT_EQ(tables->rows[0].luma.intra_round[0], 3);

    // In row 41 an intra reciprocal must reach 20, and a non-intra one 41.
    const quant_factors& coarsest = tables->rows[41].luma;
    // A reciprocal under the minimum is stored as 0, so that coefficient always quantises to 0,
    // and its rounding term is dropped with it. The 24 and the 61 are high enough to stay.
    EXPECT_EQ(coarsest.intra_recip[1], 24);
    EXPECT_EQ(coarsest.intra_recip[9], 0); // 16.2
    EXPECT_EQ(coarsest.intra_round[9], 0);
    EXPECT_EQ(coarsest.non_intra_recip[0], 0); // 36.6
    EXPECT_EQ(coarsest.non_intra_recip[7], 61);
}

TEST(quant_tables, find_the_row_of_an_mquant)
{
    const auto tables = tables_of({});
    const auto scale = [&](int mquant, bool q_scale_type) {
        // The distance of the returned row from the first one is its index, which
        // quant_scale_values turns back into a scale.
        return quant_scale_values[&tables->row(mquant, q_scale_type) - tables->rows.data()];
    };
    // A scale that a code can express must find its own row in both scale types.
    for (int code = 1; code <= max_quant_code; ++code)
        for (const bool q_scale_type : {false, true})
            EXPECT_EQ(scale(scale_of_code(code, q_scale_type), q_scale_type),
                      scale_of_code(code, q_scale_type));
    // Values that no code expresses still get a row. Zero takes the smallest scale of its type,
    // and 46, midway between 44 and 48, goes up.
    EXPECT_EQ(scale(0, false), 2);
    EXPECT_EQ(scale(0, true), 1);
    EXPECT_EQ(scale(46, true), 48);
}

TEST(quant_tables, raise_the_code_floors_for_fine_matrices_that_are_in_use)
{
    // A weight of 1 raises the floor of its own kind from 1 to 12, and a weight of 0 does the
    // same. The chroma matrices count for 4:2:2 but not for 4:2:0, which is why the last two cases
    // differ in the format alone.
    const struct {
        quant_matrices matrices;
        chroma format;
        int intra_floor, non_intra_floor;
    } cases[]{
        {{}, chroma::yuv422, 1, 1},
        {{.intra = flat(1)}, chroma::yuv420, 12, 1},
        {{.intra = flat(0), .non_intra = flat(0)}, chroma::yuv420, 12, 12},
        {{.chroma_non_intra = flat(1)}, chroma::yuv420, 1, 1},
        {{.chroma_non_intra = flat(1)}, chroma::yuv422, 1, 12},
    };
    for (const auto& c : cases) {
        const auto tables = tables_of(c.matrices, c.format);
        EXPECT_EQ(tables->intra_code_floor, c.intra_floor) << &c - cases;
        EXPECT_EQ(tables->non_intra_code_floor, c.non_intra_floor) << &c - cases;
    }
}

TEST(quantize_mb, divides_by_the_step_of_each_block_with_its_own_rounding)
{
    // Chroma weights unlike the luma ones show whether a block was divided by the wrong matrix.
    const quant_matrices matrices{.chroma_intra = flat(20), .chroma_non_intra = flat(12)};
    const auto tables = tables_of(matrices, chroma::yuv422);
    std::mt19937 random(1);
    for (const int mquant : {1, 4, 10, 24}) {
        for (const bool intra : {false, true}) {
            std::array<block, 8> coefficients;
            // The subtraction wraps in unsigned arithmetic, and the cast to 16 bits brings the
            // value back: a remainder of 0 becomes -2000.
            for (block& values : coefficients)
                for (int16_t& value : values)
                    value = static_cast<int16_t>(random() % 4001 - 2000);
            auto levels = coefficients;
            mpeg2.quantize_mb(levels.data(), 8, tables->row(mquant, true), intra, 0);

            // Intra rounding grows with mquant, from 0.25 at 1 to about 0.38 at 10, but stays
            // under one half. Non-intra levels are truncated.
            const double rounding = intra ? 0.5 - 2.0 / (mquant + 7) : 0;
            for (int b = 0; b < 8; ++b) {
                const quant_matrix& matrix =
                    b < luma_blocks ? (intra ? matrices.intra : matrices.non_intra)
                                    : (intra ? matrices.chroma_intra : matrices.chroma_non_intra);
                // The intra DC has its own scaling and is left out; the next test covers it.
                for (int i = intra; i < 64; ++i) {
                    const double per_unit =
                        16 * dct_scale_factors[i] / 65536 / (mquant * matrix[i]);
                    const double steps = (coefficients[b][i] + coef_offset[i]) * per_unit;
                    // The tables round the reciprocal, and the offset to a whole coefficient unit.
                    const double slack = 0.02 + (intra ? per_unit : 0);
                    // The level is taken in the direction of the expected value, so one with the
                    // wrong sign turns negative and fails.
                    const int magnitude = steps < 0 ? -levels[b][i] : levels[b][i];
                    // This tests for a floor with some tolerance. For a sum of 3.7 a level of 3
                    // gives 3.5, which is 0.2 away and passes, while 4 gives 4.5, which is 0.8
                    // away and fails.
                    ASSERT_NEAR(magnitude + 0.5, std::abs(steps) + rounding, 0.5 + slack)
                        << "mquant " << mquant << ", block " << b << ", index " << i;
                }
            }
        }
    }
}

TEST(quantize_mb, reports_coded_blocks_limits_levels_and_scales_the_intra_dc)
{
    const auto tables = tables_of({});
    for (const auto& [kernels, limit] : {std::pair{&mpeg1, 255}, std::pair{&mpeg2, 2047}}) {
        std::array<block, 6> blocks{};
        blocks[0][63] = -32768;
        blocks[2][1] = -4; // cancelled by its offset
        blocks[4][63] = 32767;
        // The first block has the highest bit, so blocks 0 and 4 of six set bits 5 and 1. Block 2
        // ends up with no level and leaves bit 3 clear.
        EXPECT_EQ(kernels->quantize_mb(blocks.data(), 6, tables->row(1, true), false, 0), 0b100010);
        EXPECT_EQ(blocks[0][63], -limit);
        EXPECT_EQ(blocks[4][63], limit);
    }
    for (const auto& [precision, level] : {std::pair{0, 101}, {1, 201}, {3, 804}}) {
        std::array<block, 6> blocks{};
        // This is 100.5 steps of 128, the DC step at precision 0, and the half rounds up to 101.
        // Higher precisions halve the step: 12864 / 64 is 201 and 12864 / 16 is 804. The mask
        // stays 0 because an intra DC does not make a block coded.
        blocks[5][0] = 100 * 128 + 64;
        EXPECT_EQ(mpeg2.quantize_mb(blocks.data(), 6, tables->row(8, false), true, precision), 0);
        EXPECT_EQ(blocks[5][0], level);
    }
}

TEST(scan_mask, has_the_bit_of_each_scan_position)
{
    for (const bool alternate : {false, true}) {
        for (int position = 0; position < 64; ++position) {
            block levels{};
            // The low byte of -256 is zero, so a scan that looked at that byte alone would miss
            // the level.
            levels[(alternate ? alternate_order : zigzag_order)[position]] = -256;
            EXPECT_EQ(mpeg2.scan_mask(levels, alternate), uint64_t{1} << position);
        }
    }
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

// ISO/IEC 11172-2, 2.4.4.1 and 2.4.4.2.
block mpeg1_reconstruction(block values, const quant_matrix& matrix, int quantizer_scale,
                           bool intra)
{
    for (int i = intra; i < 64; ++i) {
        int value =
            (2 * values[i] + (intra ? 0 : sign(values[i]))) * quantizer_scale * matrix[i] / 16;
        // Even values move one towards zero, which makes them odd: a level of 1 with scale 2 and
        // weight 16 gives 4 in an intra block, stored as 3. Zero stays zero because its sign is 0.
        if ((value & 1) == 0)
            value -= sign(value);
        values[i] = static_cast<int16_t>(std::clamp(value, -2048, 2047));
    }
    // The DC of an intra block uses neither the matrix nor the scale, so the loop skipped it.
    if (intra)
        values[0] *= 8;
    return values;
}

// ISO/IEC 13818-2, 7.4.1 to 7.4.4.
block mpeg2_reconstruction(block values, const quant_matrix& matrix, int scale, bool intra,
                           int dc_precision)
{
    int sum = 0;
    for (int i = 0; i < 64; ++i) {
        const int k = intra ? 0 : sign(values[i]);
        // The DC factor is 8, 4, 2 or 1 as the precision rises from 0 to 3. Other values are
        // divided by 32, and the division truncates towards zero.
        const int value = intra && i == 0 ? (8 >> dc_precision) * values[i]
                                          : (2 * values[i] + k) * matrix[i] * scale / 32;
        values[i] = static_cast<int16_t>(std::clamp(value, -2048, 2047));
        sum += values[i];
    }
    // The sum is taken after clamping. When it is even, the lowest bit of the last coefficient is
    // flipped: 5 becomes 4 and 0 becomes 1, so a block of zeros comes out with a 1 at the end.
    if ((sum & 1) == 0)
        values[63] += values[63] & 1 ? -1 : 1;
    return values;
}

TEST(dequantisers, follow_the_standards_to_the_bit)
{
    std::mt19937 random(1);
    for (int trial = 0; trial < 600; ++trial) {
        kernel_input in(random, static_cast<texture>(trial % 3));
        in.levels[0] = static_cast<int16_t>(in.value);
        const int code = 1 + in.mquant % max_quant_code;
        for (const bool intra : {false, true}) {
            const auto run = [&](const kernel_table& kernels, int mquant, int dc_precision) {
                block values = in.levels;
                if (intra)
                    kernels.dequantize_intra(values, in.matrix, mquant, dc_precision);
                else
                    kernels.dequantize_non_intra(values, in.matrix, mquant);
                return values;
            };
            // The MPEG-1 kernels take twice the code, as the MPEG-2 ones take a scale. The model
            // takes the code itself and divides by 16 instead of 32.
            ASSERT_EQ(run(mpeg1, 2 * code, 0),
                      mpeg1_reconstruction(in.levels, in.matrix, code, intra));
            ASSERT_EQ(
                run(mpeg2, in.mquant, in.dc_precision),
                mpeg2_reconstruction(in.levels, in.matrix, in.mquant, intra, in.dc_precision));
        }
    }
}

} // namespace
} // namespace tarvex::test
