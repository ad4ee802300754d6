// What motion estimation tells the rate control about a picture.
#pragma once

#include "core/macroblock.h"

#include <cstdint>

namespace tarvex {

// Macroblocks by class, and the sums of their `mb_activity`, which for predicted macroblocks is
// that of the residual. A P macroblock without motion counts as one-directional.
struct me_stats {
    int32_t me_intra_count = 0;
    int32_t me_onedir_count = 0;
    int32_t me_bidir_count = 0;
    uint64_t me_variance_sum = 0; // of `mb_variance`, over all macroblocks
    uint64_t me_intra_activity = 0;
    uint64_t me_onedir_activity = 0;
    uint64_t me_bidir_activity = 0;

    void count(const mb_info& mb)
    {
        const auto activity = static_cast<uint32_t>(mb.mb_activity);
        me_variance_sum += mb.mb_variance;
        if (mb.is_intra()) {
            ++me_intra_count;
            me_intra_activity += activity;
        } else if (mb.is_bidirectional()) {
            ++me_bidir_count;
            me_bidir_activity += activity;
        } else {
            ++me_onedir_count;
            me_onedir_activity += activity;
        }
    }

    me_stats& operator+=(const me_stats& other)
    {
        me_intra_count += other.me_intra_count;
        me_onedir_count += other.me_onedir_count;
        me_bidir_count += other.me_bidir_count;
        me_variance_sum += other.me_variance_sum;
        me_intra_activity += other.me_intra_activity;
        me_onedir_activity += other.me_onedir_activity;
        me_bidir_activity += other.me_bidir_activity;
        return *this;
    }

    friend bool operator==(const me_stats&, const me_stats&) = default;
};

} // namespace tarvex
