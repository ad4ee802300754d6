// What the picture encoder is given for one picture.
#pragma once

#include "core/macroblock.h"
#include "core/picture.h"
#include "core/picture_params.h"
#include "kernels/quant_tables.h"

#include <tarvex/frame.h>

#include <span>

namespace tarvex {

// The modes have been chosen and the prediction formed.
struct picture_job {
    picture_params& pic; // `rc_request` rises when the picture has to be given up
    const picture_set& pictures;
    std::span<mb_info> mbs;
    const quant_tables& quant;                // built from `pic.matrices`
    const user_data_rec* user_data = nullptr; // the frame's own
    std::span<mb_P_info> p_mbs = {};          // those of the last P picture, for the B pictures
};

} // namespace tarvex
