// The half-pel refinement of the searches.
#pragma once

#include "kernels/kernel_table.h"
#include "motion/geometry.h"

#include <algorithm>
#include <array>

namespace tarvex {

// Of the whole-pel position `centre` and its half-pel neighbours. Those beyond `bounds` get
// `no_sad_limit`. `block` carries no limit.
halfpel_sads measure_half_pels(const kernel_table& kernels, const sad_args& block,
                               const uint8_t* plane, const window& bounds, xy centre);

// The nine offsets in half pels. Of equal distortions the first wins.
using halfpel_order = std::array<xy, 9>;

// In half pels.
[[gnu::always_inline]] inline match least_of(const halfpel_sads& sads, const halfpel_order& order,
                                             xy centre)
{
    int least = no_sad_limit * 16;
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i)
        least = std::min(least, sads.at[order[i].x + 1][order[i].y + 1] * 16 + i);
    return {centre * 2 + order[least % 16U], least >> 4};
}

// The refinement of the block searches.
match best_half_pel(const kernel_table& kernels, const sad_args& block, const uint8_t* plane,
                    const window& bounds, xy centre);

} // namespace tarvex
