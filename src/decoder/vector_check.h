// Makes the vectors of a decoded macroblock safe for the encoder's unbounded predictors.
#pragma once

#include "core/macroblock.h"
#include "core/picture_params.h"

#include <optional>

namespace tarvex {

// What check_mb_vectors has set to 0: the bits of the first forward vector, and the shifts that
// give those of the others.
namespace cleared {
inline constexpr int x = 0x1;
inline constexpr int y = 0x2;
inline constexpr int dual_prime_shift = 2;
inline constexpr int second_vector_shift = 4;
inline constexpr int backward_shift = 8;
inline constexpr int invalid_motion_type = -1;
} // namespace cleared

// Sets every vector component to 0 that would take the macroblock at `position` of a frame picture
// outside `size` (both in pixels), and returns the `cleared` bits.
int check_mb_vectors(mb_info& mb, xy position, xy size, pic_type type, bool top_field_first);

} // namespace tarvex
