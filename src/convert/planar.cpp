/*
 * Copies planes, pads them and changes their height by blending pairs of rows. The resampling
 * functions only choose which two rows make up an output row; blend_rows then does the arithmetic
 * on a machine word of samples at a time. Where a neighbour is missing, a row is blended with
 * itself, which leaves it unchanged.
 */
#include "convert/planar.h"

#include <algorithm>
#include <cstring>

namespace tarvex {
namespace {

// The means work on all the bytes of a machine word at once, which needs no vector unit.
using word = size_t;
constexpr word upper_seven_bits = ~word{0} / 0xff * 0xfe;

constexpr word half_difference(word a, word b)
{
    // Clearing the lowest bit of each byte keeps the shift from moving it into the byte below. For
    // 5 and 8 this gives 6, and mean returns 13 - 6 = 7.
    return ((a ^ b) & upper_seven_bits) >> 1;
}

// (a + b + 1) >> 1
constexpr word mean(word a, word b)
{
    return (a | b) - half_difference(a, b);
}

// (3 a + b + 2) >> 2
constexpr word mean_3_to_1(word a, word b)
{
    // The inner term is the mean rounded down, which makes the outer rounding exact: for 5 and 8
    // it is 6, and the mean of 5 and 6 is 6, as is 25 >> 2.
    return mean(a, (a & b) + half_difference(a, b));
}

template <word (*Blend)(word, word)>
void blend_rows(uint8_t* to, const uint8_t* a, const uint8_t* b, size_t width)
{
    size_t x = 0;
    for (; x + sizeof(word) <= width; x += sizeof(word)) {
        word first = 0;
        word second = 0;
        std::memcpy(&first, a + x, sizeof(word));
        std::memcpy(&second, b + x, sizeof(word));
        const word result = Blend(first, second);
        std::memcpy(to + x, &result, sizeof(word));
    }
    for (; x < width; ++x)
        to[x] = static_cast<uint8_t>(Blend(a[x], b[x]));
}

} // namespace

void copy_plane(target_rows to, source_rows from, extent size)
{
    if (to.stride == size.width && from.stride == size.width) {
        std::memcpy(to.first, from.first, static_cast<size_t>(size.width) * size.height);
        return;
    }
    for (int row = 0; row < size.height; ++row)
        std::memcpy(to[row], from[row], size.width);
}

void extend_plane(target_rows to, extent written, extent wanted, bool by_fields)
{
    if (written.width == 0 || written.height == 0)
        return;
    // Missing rows come first, so that the loop over the columns also fills their right-hand ends.
    // Neither written size may exceed the wanted width.
    for (int row = written.height; row < wanted.height; ++row)
        std::copy_n(to[available_row(row, written.height, by_fields)], written.width, to[row]);
    for (int row = 0; row < wanted.height; ++row)
        std::fill(to[row] + written.width, to[row] + wanted.width, to[row][written.width - 1]);
}

void halve_plane(target_rows to, source_rows from, extent size, int rows, bool by_fields)
{
    const int distance = by_fields ? 2 : 1;
    for (int row = 0; row < size.height; ++row) {
        const int upper = by_fields ? upper_field_row(row) : 2 * row;
        // By fields, output row 1 takes rows 1 and 3, and row 2 takes rows 4 and 6.
        const int lower = upper + distance < rows ? upper + distance : upper;
        blend_rows<mean>(to[row], from[upper], from[lower], size.width);
    }
}

void double_plane(target_rows to, source_rows from, extent size, int rows)
{
    const int last = rows - 1;
    for (int row = 0; row < size.height; ++row) {
        const int nearer = row >> 1;
        // Output rows 1 and 2 lie between source rows 0 and 1, each weighted towards its nearer
        // one. At least one source row is needed, or the clamp's limits cross.
        const int farther = std::clamp(row & 1 ? nearer + 1 : nearer - 1, 0, last);
        // Past the end the last source row stands for the missing ones.
        blend_rows<mean_3_to_1>(to[row], from[std::min(nearer, last)], from[farther], size.width);
    }
}

void double_plane_by_fields(target_rows to, source_rows from, extent size, int rows)
{
    // A lone source row has to serve both fields.
    const int field_mask = rows > 1 ? 1 : 0;
    for (int row = 0; row < size.height; ++row) {
        // Each field's first and last rows are copies, the others lie between two source rows.
        const int next = ((row + 2) >> 2) * 2 + (row & field_mask);
        // Rows 2 and 4 both have next = 2 and blend source rows 0 and 2. With 3 source rows,
        // output row 7 gets above = 3, which available_row turns into row 1 of the same field.
        const int above = next >= 2 ? next - 2 : next;
        const int below = next < rows ? next : above;
        blend_rows<mean>(to[row], from[available_row(above, rows, true)],
                         from[available_row(below, rows, true)], size.width);
    }
}

void interpolate_odd_rows(target_rows rows, extent size)
{
    // Only odd rows are written and only even ones read, so working in place is sound in any
    // order.
    for (int row = 1; row < size.height; row += 2) {
        const int below = row + 1 < size.height ? row + 1 : row - 1;
        blend_rows<mean>(rows[row], rows[row - 1], rows[below], size.width);
    }
}

void single_field_row(uint8_t* to, source_rows from, int row, extent size)
{
    const int above = row & ~1;
    // An even row is blended with itself, hence copied. In a height of 8, row 7 takes row 6 twice;
    // an odd height of 5 would mix the unused row 3 into row 4.
    const int below = std::min(row + (row & 1), size.height - 2);
    blend_rows<mean>(to, from[above], from[below], size.width);
}

} // namespace tarvex
