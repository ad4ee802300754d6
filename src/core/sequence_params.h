// The instance's copy of the settings, and what follows from them.
#pragma once

#include "core/quantiser.h"
#include "core/syntax.h"

#include <tarvex/settings.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarvex {

inline constexpr int max_p_frame_distance = 8;
inline constexpr int max_workers = 16;

enum class rc_kind : int32_t { cbr = 0, cqt = 1, vbr = 2, cqt_strict = 3 };

constexpr bool is_mpeg1_type(int video_type)
{
    return video_type <= TVX_TYPE_VCD || video_type == TVX_TYPE_DVD_MPEG1 ||
           video_type == TVX_TYPE_DVD_VR_MPEG1;
}

constexpr bool is_d10_type(int video_type)
{
    return (video_type >= TVX_TYPE_D10_25 && video_type <= TVX_TYPE_D10_50) ||
           (video_type >= TVX_TYPE_IMX_25 && video_type <= TVX_TYPE_IMX_50);
}

// The frame_rate_code that shows frames of `frame_rate_code` at their own rate under `pulldown`, or
// 0 where no code does. 3:2 pulldown shows four frames in the time of five, 2:2 pulldown of a
// progressive sequence each frame twice; an interlaced sequence shows 2:2 pulldown as the two
// fields of each frame.
constexpr int shown_frame_rate_code(int pulldown, int frame_rate_code, bool progressive_sequence)
{
    switch (pulldown) {
    case TVX_PULLDOWN_NONE:
        return frame_rate_code;
    case TVX_PULLDOWN_22:
    case TVX_PULLDOWN_22P:
        if (!progressive_sequence)
            return frame_rate_code;
        return frame_rate_code >= TVX_FPS_25 && frame_rate_code <= TVX_FPS_30
                   ? frame_rate_code + (TVX_FPS_50 - TVX_FPS_25)
                   : 0;
    default:
        if (frame_rate_code != TVX_FPS_23_976 && frame_rate_code != TVX_FPS_24)
            return 0;
        return frame_rate_code + (progressive_sequence ? TVX_FPS_59_94 : TVX_FPS_29_97) -
               TVX_FPS_23_976;
    }
}

// In bit/s. `bit_rate` is the constant rate or the average one, and at most `max_bit_rate`.
struct stream_rates {
    uint32_t bit_rate = 0;
    uint32_t max_bit_rate = 0;
    uint32_t min_bit_rate = 0;

    friend bool operator==(const stream_rates&, const stream_rates&) = default;
};

// The lines [first_line, end_line) of the luma plane, in whole macroblock rows.
struct line_band {
    int first_line = 0;
    int end_line = 0;
};

// Fields named like those of `mpeg_v_settings` mean the same. Once the instance runs, only `rates`
// and the two frame distances change, and only the thread that codes pictures touches those.
struct sequence_params {
    // The format.
    int video_type = 0;
    bool mpeg2 = false;
    bool d10_intra_only = false; // a D10 type with I pictures alone
    bool constrained_parameters = false;
    int profile = 0;
    int level = 0;
    uint32_t feature_flags = 0;

    // The picture. The encoder codes frame pictures only.
    int fieldpic = 0; // as the settings asked; 0 once the instance has started
    int horizontal_size = 0;
    int vertical_size = 0;
    chroma chroma_format = chroma::yuv420;
    int mb_columns = 0;
    int mb_rows = 0;
    int mbs_per_picture = 0;
    int blocks_per_mb = 0;
    int coded_width = 0; // also the stride of every luma plane
    int coded_height = 0;
    int chroma_width = 0; // also the stride of every chroma plane
    int chroma_height = 0;

    // Time.
    int frame_rate_code = 0;
    double frame_rate_value = 0;
    int frame_duration = 0; // in 27 MHz ticks
    int pulldown = 0;
    int pulldown_asked = 0; // as the settings gave it, for the host's records
    bool progressive_sequence = false;
    bool progressive_frame = false;
    bool topfirst = false;
    bool repeatfirst = false;
    bool drop_frame = false;
    int temporal_offset = 0;
    int frame_number_offset = 0;

    // The GOP.
    int i_frame_distance = 0; // N
    int p_frame_distance = 0; // M
    int gop_anchor_count = 0; // ceil(N / M)
    int closed_gop_interval = 0;
    int min_gop_distance = 0;

    // The source.
    bool single_field_input = false;
    int frame_skip_interval = 0;
    int smooth_strength = 0;
    int smooth_source = 0; // the strength of the adaptive smoothing, should it be asked for
    int smooth_level = 0;  // its strength in force; 0: off

    // Motion estimation.
    int search_method = 0;
    int me_qscale = 0;
    std::array<mpeg_v_motion_data, max_p_frame_distance> motion_data{};
    int motion_data_count = 0; // the entries that were checked: M as the settings gave it

    // Rate control. Quantisers are codes from 1 to 31.
    rc_kind rc_mode = rc_kind::cbr;
    stream_rates rates;
    int vbv_buffer_size = 0;
    bool fixed_vbv_delay = false;
    int vbv_fullness_percent = 0;
    int padding_option = 0;
    int stuffing_alignment = 1; // in bytes
    int bit_target_reduction = 0;
    per_type<int> cqt_quant_tab;
    per_type<int> max_quant_tab;
    int r = 0;
    per_type<double> initial_q_ratio; // d0i, d0p and d0b as fractions
    double avg_act = 0;
    double rc_weight_a = 0; // the first `rc_reaction`
    double rc_weight_b = 0; // the first `type_gain`

    // Macroblock coding.
    int dc_precision = 0;
    per_type<bool> frame_pred_dct_tab;
    per_type<bool> qscale_tab;
    per_type<bool> intravlc_tab;
    per_type<bool> altscan_tab;
    quant_matrices matrices; // of every picture that does not bring its own

    // Headers.
    bool write_sequence_header = false;
    bool write_sequence_end = false;
    bool write_sequence_display_extension = false;
    int aspect_ratio = 0;
    int video_format = 0;
    int color_primaries = 0;
    int transfer_characteristics = 0;
    int matrix_coefficients = 0;
    int display_horizontal_size = 0;
    int display_vertical_size = 0;
    bool frame_centre_offsets = false;
    int16_t frame_centre_horizontal_offset = 0;
    int16_t frame_centre_vertical_offset = 0;

    int stats_level = 0;
    int worker_count = 1; // bands of motion estimation and of slice coding; 1 to `max_workers`

    bool has(uint32_t feature) const { return feature_flags & feature; }
    bool constant_quantiser() const
    {
        return rc_mode == rc_kind::cqt || rc_mode == rc_kind::cqt_strict;
    }
    int64_t vbv_buffer_bits() const { return int64_t{vbv_buffer_size} * vbv_unit; }

    // The part of a plane that is shown.
    int display_columns(int plane) const
    {
        return horizontal_size >> (plane == 0 ? 0 : chroma_shift_x(chroma_format));
    }
    int display_rows(int plane) const
    {
        return vertical_size >> (plane == 0 ? 0 : chroma_shift_y(chroma_format));
    }

    // Every frame is shown twice.
    bool pulldown_22() const { return pulldown == TVX_PULLDOWN_22 || pulldown == TVX_PULLDOWN_22P; }
    // Frames are shown for two and three periods in turn, starting with either.
    bool pulldown_32() const { return pulldown != TVX_PULLDOWN_NONE && !pulldown_22(); }
    // The variants of `pulldown_32` whose first frame repeats a field.
    bool pulldown_23() const { return pulldown == TVX_PULLDOWN_23 || pulldown == TVX_PULLDOWN_23P; }
    // The frame rate that the stream announces. The settings check refuses the pairs of pulldown
    // and frame rate that have none.
    int displayed_rate_code() const
    {
        const int code = shown_frame_rate_code(pulldown, frame_rate_code, progressive_sequence);
        return code != 0 ? code : frame_rate_code;
    }

    // The share of one worker. The last takes the rows that are left over.
    line_band band(int worker) const
    {
        const int step = 16 * (mb_rows / worker_count);
        return {worker * step, worker == worker_count - 1 ? coded_height : (worker + 1) * step};
    }
};

// The rate that bits are granted at: the constant or average one, or the maximum where a
// constant-quantiser mode has no average. Never 0.
inline uint32_t planning_rate(const sequence_params& seq)
{
    return std::max(seq.rates.bit_rate ? seq.rates.bit_rate : seq.rates.max_bit_rate, 1u);
}

// The rate at which the buffer fills.
inline uint32_t refill_rate(const sequence_params& seq)
{
    return seq.rc_mode == rc_kind::cbr ? planning_rate(seq) : std::max(seq.rates.max_bit_rate, 1u);
}

// What the rate control counts for a picture that is skipped to save the buffer: an eighth of what
// the buffer gains in a picture's time, and never more than 16 bits a macroblock.
inline double skipped_picture_bits(const sequence_params& seq)
{
    return std::min(16.0 * seq.mbs_per_picture, refill_rate(seq) / seq.frame_rate_value / 8);
}

} // namespace tarvex
