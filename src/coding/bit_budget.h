// What becomes of a picture that takes more bits than the buffer holds.
#pragma once

#include "coding/picture_job.h"
#include "core/sequence_params.h"

#include <span>

namespace tarvex {

// Raises the quantisers in `saved`, on the non-linear scale by more where the macroblock in `coded`
// overspent more. False when none of them can rise.
[[nodiscard]] bool raise_quantisers(std::span<mb_info> saved, std::span<const mb_info> coded,
                                    bool q_scale_type, double bits_per_mb_target);

// Turns a P or B picture into a repeat of one reference: its records, its reconstruction, and the
// request to skip the pictures that depend on it.
void give_up_picture(const sequence_params& seq, const picture_job& job);

} // namespace tarvex
