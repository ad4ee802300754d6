// The rate control of a stream: its record, and the calls that the encoder makes for each picture.
//
// For every picture, in this order and on the thread that codes pictures:
//
//     enter_gop                     I pictures only
//     compute_vbv_delay             behind the sequence and GOP headers, before the picture header
//     vbv_target_next_picture
//     set_picture_target            with the result of `plan_bit_target`
//     rate_control_picture_setup    "ratecontrol/mb_quantiser.h"; not if skipped or copied
//     check_picture_vbv             once the picture is written
//     count_picture_bits
//     rate_control_end_of_picture
#pragma once

#include "core/frame_slot.h"
#include "core/host_services.h"
#include "core/macroblock.h"
#include "core/numeric.h"
#include "core/picture_params.h"
#include "core/sequence_params.h"
#include "motion/me_stats.h"
#include "ratecontrol/mb_quantiser.h"
#include "ratecontrol/quant_model.h"

#include <array>
#include <cstdint>
#include <span>

namespace tarvex {

class bit_writer;

// A request of the host about the buffer's state a number of pictures from now.
struct vbv_control {
    int pictures_left = 0;
    int bits = 0;
};

// The smallest and largest of a series.
struct extremes {
    static constexpr int64_t unset_min = 200'000'000;

    int64_t min = unset_min;
    int64_t max = 0;

    void add(int64_t value)
    {
        min = std::min(min, value);
        max = std::max(max, value);
    }
};

// Of quantiser_scale_codes.
struct quant_stats {
    int64_t sum = 0;
    int64_t count = 0;
    int min = 112;
    int max = 0;

    double average() const
    {
        return count ? static_cast<double>(sum) / static_cast<double>(count) : 0;
    }
};

// What the summary and the information records report.
struct rate_statistics {
    int vbv_delay_overflows = 0;
    int vbv_delay_underflows = 0; // of either kind, so that one picture may count twice
    int late_pictures = 0;        // whose bits were not all in the buffer when they were due
    int skip_count = 0; // pictures given up by skip decisions: the summary's "RC_requested"

    quant_stats picture_quant; // of the last picture
    quant_stats stream_quant;
    extremes picture_size; // in bits

    // Bits delivered in any `pictures_per_second_tc` pictures running, and bits written in them.
    extremes bits_per_second;
    extremes written_per_second;
    int pictures_per_second_tc = 0;

    // The marks from which `count_picture_bits` measures: behind the last picture, and behind each
    // of the last second's.
    struct picture_marks {
        int64_t written = 0;
        int64_t delivered = 0; // decoded or in the buffer
    };
    static constexpr int max_pictures_per_second = 60;
    int64_t picture_mark = 0;
    std::array<picture_marks, max_pictures_per_second> recent{};
    int64_t pictures_counted = 0;

    uint32_t max_bit_rate_seen() const { return saturate<uint32_t>(bits_per_second.max); }
};

// Adds up a number of bits per picture that is not whole.
struct fraction_carry {
    uint32_t carried = 0;

    int64_t next(int64_t fixed_16_16)
    {
        const int64_t sum = fixed_16_16 + carried;
        carried = static_cast<uint32_t>(sum & 0xffff);
        return sum >> 16;
    }
};

// Sizes are in bits and times in 90 kHz ticks.
struct rate_control {
    const host_services* host = nullptr;
    const sequence_params* seq = nullptr;

    // The run must stop; read it after each picture.
    bool abort_requested = false;

    // The buffer model.
    int64_t vbv_fullness = 0;     // before the next picture; negative after an underflow
    int64_t vbv_size_bits = 0;    // the ceiling of the fullness, and so of one picture
    int64_t bits_per_picture = 0; // at the constant or average rate, in 16.16 fixed point
    int64_t whole_bits_per_picture() const { return bits_per_picture >> 16; }
    fraction_carry frac_acc;
    uint32_t window_rate = 0; // bit/s granted to the pictures being planned
    double next_budget = 0;   // the level before the current picture, for the VBV record
    double budget_carry = 0;  // and after it

    // The clock. The stream's bits arrive at `window_rate`, starting with bit `clock_base_bits`.
    bool clock_running = false; // until then the two times below are those of the next picture
    int64_t clock_base_bits = 0;
    double decoding_time = 0; // of the current picture
    double running_delay = 0; // from the arrival of its header to that time
    int64_t bits_at_last_header = 0;
    double anchor_delay = 0;    // what the next anchor adds to the decoding time
    double vbv_delay_value = 0; // for the picture header: 0 to 65535
    bool picture_late = false;  // the current picture has been counted late

    // At variable rate the decoder starts on a full buffer, which fills at the peak rate whenever
    // it has room. Before the next picture; negative while the channel is behind the pictures.
    int64_t channel_fullness = 0;

    // A vbv_delay counts from its picture's start code. So when the clock starts, the buffer holds
    // the headers in front of that code beyond the level that the clock was given, and that level
    // lies `clock_lead` above the model.
    int64_t clock_start_headers = 0;
    int64_t clock_lead = 0;
    bool level_holds_headers = false; // the level to start from counts the first picture's headers

    // The allocation.
    per_type<rc_type_model> type_model;
    int64_t bit_balance = 0; // granted minus spent
    fraction_carry balance_frac_acc;
    int64_t planned_grant = -1; // second pass: what the plan grants the current picture
    int64_t rc_carry = 0;       // the balance at the start of the GOP, at constant rate
    // The running mean weight of the windows is the decayed sum over the decayed count.
    double vbr_avg_weight = 0;
    double vbr_avg_norm = 0;
    vbv_control vbv_target;
    vbv_control vbv_reserve;
    int vbv_low_flag = 0; // the least mquant after a padded empty picture; 0: none

    // The current picture.
    me_stats measures;
    int cur_weight = 0; // its complexity
    double pic_target_bits = 0;
    double bits_per_mb_target = 0;
    int64_t max_slice_bits = 0; // the most that its slices may take; for the budget loop
    // Above it an I picture that cannot fit gains nothing by giving up coefficients.
    int64_t useful_slice_bits = 0;
    int pictures_to_next_i = 0; // in coding order, as planned; 0: no room is kept for it
    int64_t pic_start_bits = 0; // the output's bit count when it started
    int64_t pic_slice_bits = 0; // written by the picture encoder
    // Also written by it: what the slices took at the quantisers of the rate control, before any
    // were raised to fit the buffer.
    int64_t pic_controlled_slice_bits = 0;
    // And what they took with every quantiser at the coarsest, when a pass had them so; else 0.
    int64_t pic_coarsest_slice_bits = 0;
    int64_t pic_bits = 0;
    int64_t pic_bits_with_headers = 0;
    int64_t bits_at_last_picture = 0;
    mb_quantiser quantiser;

    rate_statistics stats;

    // It is flat, or predicted without any residual.
    bool picture_is_empty() const
    {
        return !measures.me_intra_activity && !measures.me_onedir_activity &&
               !measures.me_bidir_activity;
    }
};

// At start-up. Keeps the two references. Raises a rate that is too low for constant frame size.
void rate_control_seq_init(rate_control& rc, const host_services& host, sequence_params& seq);

// Before an I picture, when the host's rates differ from `seq.rates`: puts them in force and keeps
// the buffer's fullness.
void change_rates(rate_control& rc, sequence_params& seq, stream_rates rates);

// Before the first picture of a continued stream.
void set_vbv_fullness(rate_control& rc, int64_t bits);

// Likewise, with the bits that `buffer_before_next_picture` gave at the end of the earlier stream.
void continue_vbv(rate_control& rc, int64_t bits);

// The bits in the buffer when the next I or P picture is decoded, that picture's headers included,
// as the stream's vbv_delay values tell where they follow the clock; elsewhere the model's
// fullness.
int64_t buffer_before_next_picture(const rate_control& rc);

// When a frame reaches the coder: takes over its PF_VBV_TARGET and PF_VBV_RESERVE records.
void take_vbv_controls(rate_control& rc, const frame_state& frame);

// Hands the balance of the GOPs so far on to the one that starts.
void enter_gop(rate_control& rc);

// `bit_count` is that of the output writer, here and below.
void compute_vbv_delay(rate_control& rc, const picture_params& pic, int64_t bit_count);
void vbv_target_next_picture(rate_control& rc, const picture_params& pic, int64_t bit_count);

// Whether the stream up to that bit is in the buffer when the current picture is decoded. Always
// true when the headers carry no vbv_delay.
bool arrives_in_time(const rate_control& rc, int64_t bit_count);

// The most that the current picture may take, with its headers.
int64_t available_bits(const rate_control& rc);

// For every picture, also a skipped or copied one. `target_bits` is without user data.
void set_picture_target(rate_control& rc, double target_bits, const me_stats& measures,
                        int64_t bit_count);

// Takes the picture out of the buffer, and writes the stuffing that must follow it.
// `last_slice_byte` is the position in the output of its last slice start code.
void check_picture_vbv(rate_control& rc, const picture_params& pic, bit_writer& out,
                       int64_t last_slice_byte);

void count_picture_bits(rate_control& rc, const picture_params& pic, int64_t bit_count);

// Corrects the model of the picture's type by the size that the picture came to.
void rate_control_end_of_picture(rate_control& rc, const picture_params& pic,
                                 std::span<const mb_info> mbs);

// Before the summary: the measured rates are brought to lie around the average, which is all that a
// stream shorter than a second has, and the peak to lie within what the pictures took.
void finish_rate_statistics(rate_control& rc, int frames_coded, int64_t bit_count);

} // namespace tarvex
