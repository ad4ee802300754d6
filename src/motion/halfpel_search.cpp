#include "motion/halfpel_search.h"

#include <array>
#include <cstring>

namespace tarvex {
namespace {

// A neighbour's place in the interpolated planes, which start one pixel up and left of the centre.
struct halfpel_neighbour {
    halfpel_buffer::phase phase;
    int corner; // of the four that `sad_4pos` measures
    xy offset;
};

// Of equal distortions the centre wins, and otherwise the first in this list.
constexpr std::array<halfpel_neighbour, 8> hp_refine_offsets{{
    {halfpel_buffer::horizontal, 2, {-1, 0}},
    {halfpel_buffer::horizontal, 3, {1, 0}},
    {halfpel_buffer::vertical, 1, {0, -1}},
    {halfpel_buffer::vertical, 3, {0, 1}},
    {halfpel_buffer::diagonal, 0, {-1, -1}},
    {halfpel_buffer::diagonal, 1, {1, -1}},
    {halfpel_buffer::diagonal, 2, {-1, 1}},
    {halfpel_buffer::diagonal, 3, {1, 1}},
}};

// Interpolates the whole neighbourhood once.
match search_interior(const kernel_table& kernels, const sad_args& block, const uint8_t* plane,
                      xy centre)
{
    const ptrdiff_t stride = block.stride;
    alignas(32) uint8_t packed[mb_size][mb_size];
    for (int row = 0; row < block.rows; ++row)
        std::memcpy(packed[row], block.block + row * stride, mb_size);

    halfpel_buffer planes;
    kernels.halfpel_planes(plane + (centre.y - 1) * stride + centre.x - 1, block.stride, planes,
                           block.rows);
    const sad_args args{packed[0], halfpel_buffer::stride, block.rows};
    int32_t sums[4][4];
    for (int phase = halfpel_buffer::horizontal; phase <= halfpel_buffer::diagonal; ++phase)
        kernels.sad_4pos(planes.plane[phase], args, sums[phase]);

    const uint8_t* unmoved = planes.plane[halfpel_buffer::full] + halfpel_buffer::stride + 1;
    match best{{}, kernels.sad_16xn_packed(unmoved, args)};
    for (const halfpel_neighbour& neighbour : hp_refine_offsets) {
        const int distortion = sums[neighbour.phase][neighbour.corner];
        if (distortion < best.distortion)
            best = {neighbour.offset, distortion};
    }
    return {centre * 2 + best.at, best.distortion};
}

match search_at_edge(const kernel_table& kernels, sad_args block, const uint8_t* plane,
                     const window& candidates)
{
    xy best = candidates.min;
    for (int y = candidates.min.y; y <= candidates.max.y; ++y) {
        for (int x = candidates.min.x; x <= candidates.max.x; ++x) {
            const int distortion =
                kernels.sad_halfpel(halfpel_at(plane, block.stride, x, y), block);
            if (distortion < block.limit) {
                block.limit = distortion;
                best = {x, y};
            }
        }
    }
    return {best, block.limit};
}

} // namespace

match best_half_pel(const kernel_table& kernels, const sad_args& block, const uint8_t* plane,
                    const window& bounds, xy centre)
{
    if (window{bounds.min + 1, bounds.max + -1}.contains(centre))
        return search_interior(kernels, block, plane, centre);
    return search_at_edge(kernels, block, plane, bounds.in_half_pels().around(centre * 2, {1, 1}));
}

} // namespace tarvex
