// The quantiser of each macroblock, from the picture's bit target and the macroblock's activity.
#pragma once

#include "core/host_services.h"
#include "core/macroblock.h"
#include "core/picture.h"
#include "core/picture_params.h"

#include <array>
#include <cstdint>
#include <span>

namespace tarvex {

struct rate_control;

enum class aq_kind : uint8_t { none = 0, brightness = 1, contrast = 2, detail = 3 };

// The finest quantiser_scale_codes that the picture's matrices allow.
struct code_floors {
    int intra = 1;
    int non_intra = 1;
};

// Written before the slice threads start, which only read it.
struct mb_quantiser {
    // From the profile.
    aq_kind aq_mode = aq_kind::none;
    int aq_strength = 0; // in percent

    int aq_mean = 0; // of the measure that `aq_mode` uses
    int act_norm = 1;

    // A constant-quantiser mode's mquant, or 0.
    int constant = 0;
    bool modulated = false; // by activity, in such a mode

    // With r the root of the relative activity: picture_quant * (b r + c) / (a r + d).
    double picture_quant = 0;
    double curve_a = 0, curve_b = 0, curve_c = 0, curve_d = 0;
    double inverse_act_norm = 1;
    bool b_picture = false;

    bool floor_by_variance = false; // TVX_FEATURE_QUANT_FLOOR
    bool q_scale_type = false;
    int least_quant = 0;        // with that feature, after an empty picture
    std::array<int, 2> lower{}; // for non-intra and intra macroblocks
    int upper = 0;
};

// When the instance is started, before or after `rate_control_seq_init`.
void read_adaptive_quant_keys(rate_control& rc, const host_services& host);

// Behind the picture's headers and user data. Sets `bits_per_mb_target`, `max_slice_bits`, which a
// pass is accepted when its slices take no more than, and `useful_slice_bits`.
void rate_control_picture_setup(rate_control& rc, const picture_params& pic,
                                const yuv_planes& source, std::span<mb_info> mbs,
                                code_floors floors, int64_t bit_count);

// An mquant that the stream can express. `prev_mquant` is the one in force in the caller's slice.
int compute_mquant_mt(const rate_control& rc, const mb_info& mb, int prev_mquant);

} // namespace tarvex
