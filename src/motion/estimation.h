// Motion estimation as the encoder sees it: its state, its set-up and its work on one picture.
#pragma once

#include "core/band_team.h"
#include "core/host_services.h"
#include "core/macroblock.h"
#include "core/picture.h"
#include "core/picture_params.h"
#include "core/sequence_params.h"
#include "kernels/kernel_table.h"
#include "motion/me_stats.h"
#include "motion/predict.h"
#include "motion/prefilter.h"
#include "motion/row_progress.h"

#include <span>

namespace tarvex {

struct motion_state {
    me_stats stats; // of the last picture

    const host_services* host = nullptr;
    kernel_table kernels{}; // a copy, in which the fastest methods install the sampled distortions
    mb_predictor mc_predict_mb;
    prefilter filter;
    row_progress rows;
    band_team* team = nullptr;
};

// Installs `seq.search_method`, the half-pel set and the predictor, and takes the memory that the
// method needs. `host` and `team` must outlive `motion`.
[[nodiscard]] bool set_motion_search_method(motion_state& motion, const host_services& host,
                                            const sequence_params& seq, const kernel_table& kernels,
                                            band_team& team);

// Makes `anchor` the backward reference and the current picture, and the last anchor the forward
// reference. The reconstruction of the oldest reference is handed on to the new one. The pixels of
// `anchor` are not read here, so they may still be prepared or decoded.
void rotate_references(motion_state& motion, picture_set& pictures, const yuv_planes& anchor);

// Chooses the mode and vectors of every macroblock, forms its prediction, and lowers the picture's
// f_codes to what the vectors need. A skipped picture repeats a reference instead, and a field
// picture is left as it is.
[[nodiscard]] bool estimate_picture_motion(motion_state& motion, const sequence_params& seq,
                                           picture_params& pic, const picture_set& pictures,
                                           std::span<mb_info> mbs, std::span<mb_P_info> p_mbs);

} // namespace tarvex
