/*
 * Runs the 8x8 forward and inverse DCTs in place on one 16-bit value at a time, rows first and
 * then columns. Three of the four passes are templates from the dct namespace: transform_line
 * gathers eight values, runs the pass on them as words and writes them back. The rows of the
 * inverse have their own code, with a set of weights for each row.
 */
#include "core/numeric.h"
#include "kernels/dct.h"
#include "kernels/levels.h"

namespace tarvex::plain {
namespace {

// A single lane that behaves as those of the vector types do.
struct word {
    int16_t value;

    static word splat(int16_t value) { return {value}; }
    // Arithmetic on int16_t is done in int, so the result is cut back to 16 bits here. Without
    // that, a pass could keep bits that a vector lane loses.
    static word wrapped(int value) { return {static_cast<int16_t>(value)}; }

    friend word operator+(word a, word b) { return wrapped(a.value + b.value); }
    friend word operator-(word a, word b) { return wrapped(a.value - b.value); }
    friend word add_sat(word a, word b) { return {saturate<int16_t>(a.value + b.value)}; }
    friend word sub_sat(word a, word b) { return {saturate<int16_t>(a.value - b.value)}; }
    // Keeps the upper half of the 32-bit product, rounded down: a factor of 16384 quarters the
    // value, and -1 stays -1.
    friend word mul_high(word a, word b) { return wrapped(a.value * b.value >> 16); }
    friend word shl(word a, int bits) { return wrapped(a.value << bits); }
    friend word sar(word a, int bits) { return wrapped(a.value >> bits); }
};

using line = std::array<word, 8>;

// Runs `Pass` over the eight values that lie `step` apart.
template <void Pass(line&)>
void transform_line(int16_t* first, ptrdiff_t step)
{
    line x;
    for (int i = 0; i < 8; ++i)
        x[i].value = first[i * step];
    Pass(x);
    for (int i = 0; i < 8; ++i)
        first[i * step] = x[i].value;
}

void forward_dct(block& values)
{
    for (size_t row = 0; row < 8; ++row)
        transform_line<dct::forward_row_pass>(&values[8 * row], 1);
    for (size_t column = 0; column < 8; ++column)
        transform_line<dct::forward_pass>(&values[column], 8);
}

// Sums are modulo 2^32, which only coefficients far beyond 12 bits can tell.
void inverse_row_pass(int16_t* row, const dct::inverse_row& constants)
{
    // The sum becomes signed before the shift so that negative values keep their sign, and is
    // saturated only after it.
    const auto narrow = [](uint32_t sum) {
        return saturate<int16_t>(static_cast<int32_t>(sum) >> dct::inverse_row_shift);
    };
    // The outputs overwrite the row while later rounds still need its eight inputs.
    std::array<int16_t, 8> x;
    std::copy_n(row, 8, x.begin());
    // Outputs n and 7 - n differ only in the sign of the odd terms, so four rounds give eight
    // values.
    for (int n = 0; n < 4; ++n) {
        // The rounder belongs to the even half, which is added to both outputs. In the odd half it
        // would be subtracted from the second.
        uint32_t even = constants.rounder;
        uint32_t odd = 0;
        for (int u = 0; u < 8; u += 2) {
            even += x[u] * constants.weight[n][u];
            odd += x[u + 1] * constants.weight[n][u + 1];
        }
        row[n] = narrow(even + odd);
        row[7 - n] = narrow(even - odd);
    }
}

void inverse_dct(block& values)
{
    for (size_t row = 0; row < 8; ++row)
        inverse_row_pass(&values[8 * row], dct::inverse_rows[row]);
    for (size_t column = 0; column < 8; ++column)
        transform_line<dct::inverse_column_pass>(&values[column], 8);
}

} // namespace

void install_transforms(kernel_table& table)
{
    table.forward_dct = forward_dct;
    table.inverse_dct = inverse_dct;
}

} // namespace tarvex::plain
