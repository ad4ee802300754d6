// Whole-pel positions that wait to be measured together.
#pragma once

#include "kernels/kernel_table.h"
#include "motion/geometry.h"

#include <array>

namespace tarvex {

class position_list {
public:
    // A square of three by three.
    static constexpr int capacity = 9;

    // Whether a position is wanted is mostly too erratic to branch on. The list is not full.
    void add(xy position, bool wanted = true)
    {
        places_[count_ + 1] = position;
        count_ += wanted;
    }

    void clear() { count_ = 0; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == capacity; }

    // Moves `best` to the first position with the least SAD, and lowers the block's limit to that,
    // unless no SAD is below the limit.
    bool improve(least_sad_kernel kernel, const uint8_t* origin, sad_args& block, xy& best)
    {
        places_[0] = best;
        const ranked_sad found = kernel(origin, &places_[1], count_, block);
        best = places_[found.place];
        block.limit = found.sad;
        return found.place != 0;
    }

private:
    std::array<xy, capacity + 1> places_; // as `ranked_sad` counts them
    int count_ = 0;
};

} // namespace tarvex
