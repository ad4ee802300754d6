// The modes of a skipped picture, which repeats one of its references.
#pragma once

#include "motion/estimation.h"

namespace tarvex {

// Forms the predictions of a P picture too, since they are what a decoder shows for it.
void zero_motion_picture(const motion_state& motion, const sequence_params& seq,
                         const picture_params& pic, const picture_set& pictures,
                         std::span<mb_info> mbs);

} // namespace tarvex
