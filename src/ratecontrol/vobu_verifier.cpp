#include "ratecontrol/vobu_verifier.h"

#include <cmath>

namespace tarvex {

vobu_verifier::vobu_verifier(double frame_rate)
    : unit_min_(static_cast<int>(std::ceil(frame_rate * 2 / 5))),
      unit_max_(static_cast<int>(frame_rate))
{
}

// Units are filled greedily, so the sum of the open GOPs says all there is to know about them.
bool vobu_verifier::push(int gop_length)
{
    if (!unit_max_)
        return true;
    bool sound = true;
    if (gop_length > unit_max_ - open_sum_) {
        sound = open_sum_ >= unit_min_ && gop_length <= unit_max_;
        open_sum_ = 0;
    }
    open_sum_ += gop_length;
    if (open_sum_ >= unit_max_)
        open_sum_ = 0;
    return sound;
}

gop_end vobu_verifier::query(int distance) const
{
    if (!unit_max_ || distance < unit_max_ - open_sum_)
        return gop_end::may;
    if (open_sum_ < unit_min_)
        return gop_end::must;
    if (distance < unit_min_)
        return gop_end::must_not;
    return distance > unit_max_ ? gop_end::must : gop_end::may;
}

} // namespace tarvex
