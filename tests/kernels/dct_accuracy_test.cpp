// The plain transforms against the exact ones. The other members agree with them bit for bit.
#include "kernels/kernel_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

namespace tarvex {
namespace {

const kernel_table plain = kernels_of_level(simd_level::plain, true);

using real_block = std::array<double, 64>;

// By 8 x frequency + position.
const real_block basis = [] {
    real_block values;
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x)
            values[8 * u + x] =
                std::cos((2 * x + 1) * u * std::numbers::pi / 16) / std::sqrt(u ? 4 : 8);
    return values;
}();

enum class way { forward, inverse };

real_block exact_dct(const block& input, way which)
{
    real_block values;
    std::ranges::copy(input, values.begin());
    for (int pass = 0; pass < 2; ++pass) {
        real_block transposed{};
        for (int row = 0; row < 8; ++row)
            for (int out = 0; out < 8; ++out)
                for (int in = 0; in < 8; ++in)
                    transposed[8 * out + row] +=
                        values[8 * row + in] *
                        basis[which == way::forward ? 8 * out + in : 8 * in + out];
        values = transposed;
    }
    return values;
}

block rounded(const real_block& values, long least, long most)
{
    block result;
    for (int i = 0; i < 64; ++i)
        result[i] = static_cast<int16_t>(std::clamp(std::lrint(values[i]), least, most));
    return result;
}

block transformed(block_transform transform, block values)
{
    transform(values);
    return values;
}

template <class Sample>
block block_of(Sample sample)
{
    block values;
    for (int i = 0; i < 64; ++i)
        values[i] = static_cast<int16_t>(sample(i));
    return values;
}

// The signs of a basis function, which make its coefficient as large as it can be.
block square_wave(int frequencies, int amplitude)
{
    return block_of([=](int i) {
        const double wave = basis[frequencies / 8 * 8 + i / 8] * basis[frequencies % 8 * 8 + i % 8];
        return wave > 0 ? amplitude : -amplitude;
    });
}

TEST(forward_dct, matches_the_exact_transform_once_its_gains_are_taken_out)
{
    std::mt19937 random(1);
    double worst = 0;
    double squares = 0;
    constexpr int trials = 2000;
    for (int n = 0; n < trials; ++n) {
        const block input =
            block_of([&](int) { return n % 2 ? random() % 256 : random() % 511 - 255; });
        const block output = transformed(plain.forward_dct, input);
        const real_block exact = exact_dct(input, way::forward);
        for (int i = 0; i < 64; ++i) {
            const double error =
                (output[i] + coef_offset[i]) * dct_scale_factors[i] / 65536 - exact[i];
            worst = std::max(worst, std::abs(error));
            squares += error * error;
        }
    }
    const double rms = std::sqrt(squares / (64 * trials));
    EXPECT_LT(worst, 1);
    EXPECT_LT(rms, 0.1);
}

TEST(forward_dct, clips_a_coefficient_that_outgrows_16_bits_and_keeps_its_sign)
{
    for (int position = 0; position < 64; ++position) {
        for (const int amplitude : {190, -190, 255, -255}) {
            const block input = square_wave(position, amplitude);
            const double scaled =
                exact_dct(input, way::forward)[position] * 65536 / dct_scale_factors[position];
            const double clipped = std::clamp(scaled, -32768.0, 32767.0);
            EXPECT_NEAR(transformed(plain.forward_dct, input)[position] / clipped, 1, 0.01)
                << "position " << position << ", amplitude " << amplitude;
        }
    }
}

block inverse_errors(const block& coefficients)
{
    const block exact = rounded(exact_dct(coefficients, way::inverse), -256, 255);
    const block output = transformed(plain.inverse_dct, coefficients);
    return block_of([&](int i) { return std::clamp<int>(output[i], -256, 255) - exact[i]; });
}

struct ieee_1180_run {
    int least, most, sign;
};

class inverse_dct_accuracy : public testing::TestWithParam<ieee_1180_run> {};

TEST_P(inverse_dct_accuracy, meets_ieee_1180)
{
    const ieee_1180_run run = GetParam();
    uint32_t state = 1;
    const auto sample = [&](int) {
        state = state * 1103515245 + 12345;
        const double fraction = (state & 0x7ffffffe) / double{0x7fffffff};
        return run.sign * (static_cast<int>(fraction * (run.most - run.least + 1)) + run.least);
    };

    constexpr int trials = 10000;
    real_block mean{};
    real_block mean_square{};
    int peak = 0;
    for (int n = 0; n < trials; ++n) {
        const block errors =
            inverse_errors(rounded(exact_dct(block_of(sample), way::forward), -2048, 2047));
        for (int i = 0; i < 64; ++i) {
            peak = std::max(peak, std::abs(errors[i]));
            mean[i] += errors[i] / double{trials};
            mean_square[i] += errors[i] * errors[i] / double{trials};
        }
    }
    const auto overall = [](const real_block& values) {
        return std::accumulate(values.begin(), values.end(), 0.0) / 64;
    };
    const double worst_mean = std::max(std::ranges::max(mean), -std::ranges::min(mean));
    EXPECT_LE(peak, 1);
    EXPECT_LE(std::ranges::max(mean_square), 0.06);
    EXPECT_LE(overall(mean_square), 0.02);
    EXPECT_LE(worst_mean, 0.015);
    EXPECT_LE(std::abs(overall(mean)), 0.0015);
    EXPECT_EQ(transformed(plain.inverse_dct, {}), block{});
}

INSTANTIATE_TEST_SUITE_P(ranges, inverse_dct_accuracy,
                         testing::ValuesIn<std::vector<ieee_1180_run>>({{-256, 255, 1},
                                                                        {-256, 255, -1},
                                                                        {-5, 5, 1},
                                                                        {-5, 5, -1},
                                                                        {-300, 300, 1},
                                                                        {-300, 300, -1}}));

// ISO/IEC 13818-2, Annex A: coarse quantisation overshoots the range of a residual.
TEST(inverse_dct, stays_accurate_for_outputs_up_to_384)
{
    std::mt19937 random(1);
    int checked = 0;
    for (int n = 0; n < 4000; ++n) {
        const int amplitude = 355 + static_cast<int>(random() % 28);
        const block target =
            n % 2 ? square_wave(n / 2 % 64, n % 3 ? amplitude : -amplitude)
                  : block_of([&](int) { return random() % 2 ? amplitude : -amplitude; });
        const block coefficients = rounded(exact_dct(target, way::forward), -2048, 2047);
        const auto [least, most] = std::ranges::minmax(exact_dct(coefficients, way::inverse));
        if (least < -384 || most > 383)
            continue;
        ++checked;
        for (const int error : inverse_errors(coefficients))
            ASSERT_LE(std::abs(error), 2) << "block " << n;
    }
    EXPECT_GT(checked, 2000);
}

} // namespace
} // namespace tarvex
