// How busy a macroblock of the source is, and whether its fields are calmer than its frame.
#pragma once

#include "core/macroblock.h"
#include "core/picture.h"
#include "core/picture_params.h"
#include "core/sequence_params.h"
#include "kernels/kernel_table.h"

namespace tarvex {

// Fills `dct_type`, the variances, the activity and the pixel sums of the macroblock at the luma
// position `at`.
void compute_mb_activity(const kernel_table& kernels, const sequence_params& seq,
                         const picture_params& pic, const yuv_planes& source, xy at, mb_info& mb);

} // namespace tarvex
