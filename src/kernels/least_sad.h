// The least SAD of a list of positions, from kernels that measure one and may stop early.
#pragma once

#include "kernels/kernel_table.h"

namespace tarvex {

template <sad_kernel Sad16x8, sad_kernel Sad16x16>
ranked_sad least_sad_in_turn(const uint8_t* origin, const xy* positions, int count,
                             const sad_args& args)
{
    sad_args best = args;
    int place = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* candidate =
            origin + static_cast<ptrdiff_t>(positions[i].y) * args.stride + positions[i].x;
        const int sad = args.rows == 16 ? Sad16x16(candidate, best) : Sad16x8(candidate, best);
        if (sad < best.limit) {
            best.limit = sad;
            place = i + 1;
        }
    }
    return {best.limit, place};
}

} // namespace tarvex
