// The search that starts from the best of a few candidate vectors and improves it by small steps.
#pragma once

#include "motion/mb_site.h"

#include <array>
#include <span>

namespace tarvex {

// Frame vectors in half pels: four neighbours', two from the last P picture, and their predictor.
class candidate_list {
public:
    // The zero vector is always measured, and needs no place here.
    void add(xy vector)
    {
        if (!is_zero(vector))
            vectors_[count_++] = vector;
    }
    std::span<const xy> vectors() const { return {vectors_.data(), count_}; }

    bool wide = false; // the candidates say little, so start with longer steps

private:
    std::array<xy, 7> vectors_;
    size_t count_ = 0;
};

// The best frame vector or, where the picture allows them and they do better, field vectors. All
// stay within `bounds`, which are whole-pel positions of the macroblock.
motion joint_step_search(const mb_site& site, direction dir, const window& bounds,
                         const candidate_list& candidates);

} // namespace tarvex
