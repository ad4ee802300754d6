// The hard limit on a picture's size, which only material too hard for the rate comes near.
#pragma once

#include "ratecontrol/rate_control.h"

#include <cstdint>

namespace tarvex {

// The most that the slices of the current picture may take. `bit_count` is that of the output
// behind the picture's headers.
int64_t slice_bit_limit(const rate_control& rc, int64_t bit_count);

// The most that the slices of an I picture that cannot fit may take and still help the buffer: they
// are coded at the coarsest quantisers with every coefficient when even their DC coefficients alone
// take more.
int64_t useful_slice_bits(const rate_control& rc, int64_t bit_count);

// Whether the buffer holds enough for the measured picture as an I picture. A P picture that does
// not fit can be skipped, whereas an I picture would underflow the buffer.
bool affords_i_picture(const rate_control& rc, const me_stats& measures);

} // namespace tarvex
