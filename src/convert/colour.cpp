/*
 * Builds the tables that turn Y, Cb and Cr samples into shares of blue, green and red, to be added
 * up per pixel. The header's extern declarations are what make these constexpr tables visible
 * elsewhere.
 */
#include "convert/colour.h"

namespace tarvex {
namespace {

constexpr int16_t toward_zero(double value)
{
    return static_cast<int16_t>(value);
}

constexpr int16_t downward(double value)
{
    // The cast alone would turn -25.07 into -25; this gives -26.
    return static_cast<int16_t>(toward_zero(value) - (value < toward_zero(value)));
}

constexpr rgb16_term term(int blue, int green, int red)
{
    return {static_cast<int16_t>(blue), static_cast<int16_t>(green), static_cast<int16_t>(red)};
}

template <class Rule>
constexpr rgb16_table tabulate(int centre, Rule rule)
{
    rgb16_table table;
    // Indexed by the raw sample, with the centre taken off here.
    for (int sample = 0; sample < 256; ++sample)
        table.of[sample] = rule(sample - centre);
    return table;
}

} // namespace

// The 31 of the luma and the 1 of the chroma make up the rounding half of the division by 64.
constexpr rgb16_table rgb16_y_table = tabulate(studio_min, [](int y) {
    return term(toward_zero(74.52103 * y - 0.075) + 31, downward(74.52078 * y - 0.0625) + 31,
                toward_zero(74.52078 * y - 0.0625) + 31);
});

constexpr rgb16_table rgb16_cb_table = tabulate(neutral_chroma, [](int cb) {
    // 10 above neutral adds 1292 to blue and -251 to green.
    return term(toward_zero(129.1116 * cb) + 1, downward(-25.07237 * cb), 0);
});

constexpr rgb16_table rgb16_cr_table = tabulate(neutral_chroma, [](int cr) {
    return term(0, downward(-52.02993 * cr), toward_zero(102.15165 * cr) + 1);
});

} // namespace tarvex
