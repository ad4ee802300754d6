/*
 * Measures the SAD of a block at a whole-pixel centre and at the eight half-pel positions around
 * it, and picks the least. `measure_half_pels` chooses among three ways of filling the same table,
 * indexed by x and then y: one kernel for the square, interpolated planes, or single measurements
 * at the edge of the window. `best_half_pel` turns the table into a match.
 */
#include "motion/halfpel_search.h"

#include <cstring>

namespace tarvex {
namespace {

// Begins with the unmoved position, then the sides, then the corners.
constexpr halfpel_order hp_refine_offsets{
    {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}}};

// True when a whole pixel of room is left on every side. For bounds of 0 to 100, centres from 1 to
// 99 qualify.
bool is_interior(const window& bounds, xy centre)
{
    return window{bounds.min + 1, bounds.max + -1}.contains(centre);
}

// Interpolates the whole neighbourhood once, from one pixel up and left of the centre.
void measure_planes(const kernel_table& kernels, const sad_args& block, const uint8_t* centre,
                    halfpel_sads& out)
{
    const ptrdiff_t stride = block.stride;
    alignas(32) uint8_t packed[mb_size][mb_size];
    for (int row = 0; row < block.rows; ++row)
        std::memcpy(packed[row], block.block + row * stride, mb_size);

    halfpel_buffer planes;
    // Reads the row above and the column to the left of the block, so the centre must be interior.
    kernels.halfpel_planes(centre - stride - 1, block.stride, planes, block.rows);
    const sad_args args{packed[0], halfpel_buffer::stride, block.rows};
    int32_t across[4], down[4], diagonal[4];
    kernels.sad_4pos(planes.plane[halfpel_buffer::horizontal], args, across);
    kernels.sad_4pos(planes.plane[halfpel_buffer::vertical], args, down);
    kernels.sad_4pos(planes.plane[halfpel_buffer::diagonal], args, diagonal);
    const int unmoved = kernels.sad_16xn_packed(
        planes.plane[halfpel_buffer::full] + halfpel_buffer::stride + 1, args);
    // The planes start one pixel up and left, and the four results run up-left, up-right,
    // down-left, down-right. The half-pel left of the centre is therefore `across[2]`, and the one
    // above it `down[1]`.
    out = {{{diagonal[0], across[2], diagonal[2]},
            {down[1], unmoved, down[3]},
            {diagonal[1], across[3], diagonal[3]}}};
}

void measure_at_edge(const kernel_table& kernels, const sad_args& block, const uint8_t* centre,
                     const window& offsets, halfpel_sads& out)
{
    for (int x = -1; x <= 1; ++x) {
        for (int y = -1; y <= 1; ++y) {
            // Positions outside are never read. At the left edge the three entries with x = -1 get
            // `no_sad_limit`, and six are measured.
            out.at[x + 1][y + 1] =
                offsets.contains({x, y})
                    ? kernels.sad_halfpel(halfpel_at(centre, block.stride, x, y), block)
                    : no_sad_limit;
        }
    }
}

} // namespace

halfpel_sads measure_half_pels(const kernel_table& kernels, const sad_args& block,
                               const uint8_t* plane, const window& bounds, xy centre)
{
    const uint8_t* pixels = plane + static_cast<ptrdiff_t>(centre.y) * block.stride + centre.x;
    halfpel_sads sads;
    // Must come first, as the other two ways measure all nine positions without looking at the
    // bounds.
    if (!is_interior(bounds, centre))
        measure_at_edge(kernels, block, pixels, bounds.seen_from(centre), sads);
    else if (kernels.sad_halfpel_square)
        kernels.sad_halfpel_square(pixels, block, sads);
    else
        measure_planes(kernels, block, pixels, sads);
    return sads;
}

match best_half_pel(const kernel_table& kernels, const sad_args& block, const uint8_t* plane,
                    const window& bounds, xy centre)
{
    const halfpel_sads sads = measure_half_pels(kernels, block, plane, bounds, centre);
    return is_interior(bounds, centre) ? least_of(sads, hp_refine_offsets, centre)
                                       : least_of(sads, square_of_3, centre);
}

} // namespace tarvex
