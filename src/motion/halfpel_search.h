// The half-pel refinement of the block searches.
#pragma once

#include "kernels/kernel_table.h"
#include "motion/geometry.h"

namespace tarvex {

// The best of the whole-pel position `centre` and its eight half-pel neighbours within `bounds`,
// in half pels. `block` carries no limit.
match best_half_pel(const kernel_table& kernels, const sad_args& block, const uint8_t* plane,
                    const window& bounds, xy centre);

} // namespace tarvex
