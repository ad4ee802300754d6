// The buffer and the clock of the video buffering verifier (ISO/IEC 13818-2, Annex C).
#include "ratecontrol/rate_control.h"

#include "bitstream/bit_writer.h"

#include <cmath>
#include <utility>

namespace tarvex {
namespace {

constexpr double max_vbv_delay = 65535;
// What a full buffer and one picture period may add up to, so that vbv_delay can express it.
constexpr double max_planned_delay = 65500;
constexpr uint32_t min_constant_size_rate = 10'000'000;

double ticks_for(const rate_control& rc, int64_t bits)
{
    return static_cast<double>(bits) * vbv_ticks_per_second / rc.window_rate;
}

int64_t bits_arriving_in(const rate_control& rc, double ticks)
{
    return trunc_to<int64_t>(ticks * rc.window_rate / vbv_ticks_per_second);
}

// The bits in the buffer at that time, before the next picture is taken out.
int64_t arrived_bits(const rate_control& rc, double time)
{
    return bits_arriving_in(rc, time) - (rc.bits_at_last_picture - rc.clock_base_bits);
}

bool limits_delay_at_any_rate(int video_type)
{
    constexpr std::array disc_types{TVX_TYPE_VCD,       TVX_TYPE_SVCD,   TVX_TYPE_DVD,
                                    TVX_TYPE_DVD_MPEG1, TVX_TYPE_DVD_VR, TVX_TYPE_DVD_VR_MPEG1};
    return std::ranges::count(disc_types, video_type) != 0;
}

// The buffer, or as much of it as fills within the longest vbv_delay.
int64_t usable_buffer_bits(const rate_control& rc)
{
    const sequence_params& seq = *rc.seq;
    const bool constant = seq.rc_mode == rc_kind::cbr;
    const double longest_fill = max_planned_delay - vbv_ticks_per_second / seq.frame_rate_value;
    const auto limit = trunc_to<int64_t>(longest_fill * refill_rate(seq) / vbv_ticks_per_second);
    if (seq.vbv_buffer_bits() <= limit || !(constant || limits_delay_at_any_rate(seq.video_type)))
        return seq.vbv_buffer_bits();

    rc.host->inf_printf(constant ? "vbv_buffer_size(%d) is too big for given bitrate. Used %d"
                                 : "vbv_buffer_size(%d) is too big for given max bitrate. Used %d",
                        seq.vbv_buffer_size, static_cast<int>(limit / vbv_unit));
    return limit;
}

int64_t start_fullness(int setting, int64_t buffer_bits, int64_t ceiling)
{
    const int64_t empty = setting & INT32_MAX;
    const bool in_bits = setting < 0;
    int64_t fullness =
        in_bits ? buffer_bits - empty : (100 - std::min<int64_t>(empty, 100)) * buffer_bits / 100;
    if (fullness >= ceiling)
        fullness = in_bits ? ceiling - empty / 2 : (100 - empty / 2) * ceiling / 100;
    return std::max<int64_t>(fullness, 0);
}

// Derives what follows from the rates in force, and returns the fullness to start a stream with.
int64_t apply_rates(rate_control& rc)
{
    const sequence_params& seq = *rc.seq;
    const int64_t buffer_bits = usable_buffer_bits(rc);
    const double picture_bits = planning_rate(seq) / seq.frame_rate_value;
    rc.window_rate = seq.rc_mode == rc_kind::cqt ? refill_rate(seq) : planning_rate(seq);

    if (seq.has(TVX_FEATURE_CONSTANT_FRAME_SIZE)) {
        const int64_t unit = 8 * seq.stuffing_alignment;
        rc.vbv_size_bits = trunc_to<int64_t>(picture_bits) / unit * unit;
        rc.bits_per_picture = rc.vbv_size_bits << 16;
        return rc.vbv_size_bits;
    }
    rc.vbv_size_bits = 15 * buffer_bits / 16;
    rc.bits_per_picture = round_to<int64_t>(picture_bits * 65536);
    return start_fullness(seq.vbv_fullness_percent, buffer_bits, rc.vbv_size_bits);
}

// The next picture will be decoded when `level` bits are in the buffer.
void restart_clock(rate_control& rc, int64_t level)
{
    rc.clock_running = false;
    rc.clock_base_bits = rc.bits_at_last_picture;
    rc.decoding_time = rc.running_delay = ticks_for(rc, level);
    rc.clock_lead = level - rc.vbv_fullness;
}

// Where the headers carry the clock's vbv_delay.
bool delay_follows_clock(const sequence_params& seq)
{
    return seq.rc_mode == rc_kind::cbr && !seq.fixed_vbv_delay && !seq.d10_intra_only &&
           !seq.has(TVX_FEATURE_CONSTANT_FRAME_SIZE);
}

// At the start code of the first picture that the clock times. A level that counts that picture's
// headers is more than vbv_delay tells, as that counts from its start code.
void start_clock(rate_control& rc, int64_t header_bits)
{
    rc.clock_start_headers = header_bits - rc.bits_at_last_picture;
    if (std::exchange(rc.level_holds_headers, false)) {
        rc.vbv_fullness = std::max<int64_t>(rc.vbv_fullness - rc.clock_start_headers, 0);
        restart_clock(rc, rc.vbv_fullness);
    }
}

// The frames handed in for each second, which pulldown shows at their own rate.
int pictures_per_time_code_second(const sequence_params& seq)
{
    return round_to(seq.frame_rate_value);
}

// How long the frame before this one is shown. Under 3:2 pulldown that is the long time when this
// one's is short, and the other way round.
double previous_display_time(const sequence_params& seq, const picture_params& pic)
{
    double rate = seq.frame_rate_value;
    if (seq.pulldown_22())
        rate *= 2;
    else if (seq.pulldown_32())
        rate *= seq.progressive_sequence ? 2.5 : 1.25;

    double periods = 1;
    if (!seq.progressive_sequence)
        periods = seq.pulldown_32() && !pic.repeat_first_field ? 1.5 : 1;
    else if (pic.repeat_first_field)
        periods = seq.pulldown_22() || pic.top_field_first ? 2 : 3;
    return periods * vbv_ticks_per_second / rate;
}

// From the decoding of the previous picture to that of this one.
double picture_delay(rate_control& rc, const picture_params& pic)
{
    const double time = previous_display_time(*rc.seq, pic);
    return pic.is(pic_type::b) ? time : std::exchange(rc.anchor_delay, time);
}

void count_underflow(rate_control& rc, const picture_params& pic)
{
    ++rc.stats.vbv_delay_underflows;
    if (pic.hold_word) {
        rc.host->wrn_printf("Abort.");
        rc.abort_requested = true;
    }
}

void report_delay_faults(rate_control& rc, const picture_params& pic, int64_t bit_count)
{
    const sequence_params& seq = *rc.seq;
    const auto bits = static_cast<double>(bit_count);
    const double now = ticks_for(rc, bit_count - rc.clock_base_bits);
    if (rc.decoding_time - now > ticks_for(rc, seq.vbv_buffer_bits())) {
        rc.host->wrn_printf("V024:vbv_delay overflow! (decoding_time=%.1f, cur_time=%.0f, "
                            "bit_rate=%.0f, vbv_buffer_size=%d, bitcount=%.0f, frame=%d)",
                            rc.decoding_time, now, static_cast<double>(rc.window_rate),
                            seq.vbv_buffer_size, bits, pic.display_number);
        ++rc.stats.vbv_delay_overflows;
    }
    if (rc.running_delay < 0) {
        rc.host->wrn_printf("V025:vbv_delay underflow=%d, bitcount=%.0f, frame=%d",
                            trunc_to(rc.running_delay), bits, pic.display_number);
        count_underflow(rc, pic);
    } else if (rc.running_delay > max_vbv_delay) {
        rc.host->wrn_printf("V026:vbv_delay overflow=%d, bitcount=%.0f, frame=%d",
                            trunc_to(rc.running_delay), bits, pic.display_number);
        ++rc.stats.vbv_delay_overflows;
    }
}

// Writes that many zero bytes and those that the alignment rules add, and returns all their bits.
int64_t put_stuffing(const sequence_params& seq, bit_writer& out, int64_t bytes,
                     int64_t last_slice_byte)
{
    const int64_t start = out.byte_count();
    int64_t end = align_up(start + bytes, seq.stuffing_alignment);
    // CableLabs wants the next start code a multiple of four bytes behind the last slice's.
    if (seq.video_type == TVX_TYPE_CABLELABS && seq.vertical_size == 480)
        end += (last_slice_byte - end) & 3;
    out.put_fill(end - start, 0);
    return 8 * (end - start);
}

void check_frame_size(const rate_control& rc, const picture_params& pic)
{
    const int64_t excess = rc.pic_bits_with_headers - rc.vbv_size_bits;
    if (rc.seq->has(TVX_FEATURE_CONSTANT_FRAME_SIZE) && excess > 0)
        rc.host->wrn_printf("V291:frame size overflow at frame %d! (%d bytes too much)",
                            pic.display_number, saturate<int>(excess >> 3));
}

void check_forbidden_underflow(rate_control& rc, const picture_params& pic)
{
    if (rc.pic_bits_with_headers > rc.vbv_fullness && pic.rc_request == skip_request::forbidden) {
        const char type[] = {type_letter(pic.picture_type), '\0'};
        rc.host->err_printf("Attention: Frame %d (%s) needs more bits than allowed. Abort.",
                            pic.display_number, type);
        rc.abort_requested = true;
    }
}

// The bytes that bring the picture up to `padding_option` percent of its target.
int64_t padding_bytes(const rate_control& rc)
{
    const auto missing = trunc_to(rc.pic_target_bits * rc.seq->padding_option * 0.01 -
                                  static_cast<double>(rc.pic_bits_with_headers));
    return missing < 1 ? 0 : (std::min<int64_t>(missing, rc.vbv_fullness / 2) + 7) >> 3;
}

// Input stops while the buffer is full, and the decoder waits while it is empty.
void settle_variable_rate(rate_control& rc, bit_writer& out, int64_t last_slice_byte)
{
    const sequence_params& seq = *rc.seq;
    rc.vbv_fullness = std::max<int64_t>(rc.vbv_fullness - rc.pic_bits_with_headers, 0);
    rc.vbv_fullness -= put_stuffing(seq, out, padding_bytes(rc), last_slice_byte);
    const auto refill = trunc_to<int64_t>(refill_rate(seq) / seq.frame_rate_value);
    rc.vbv_fullness = std::min(rc.vbv_fullness + refill, rc.vbv_size_bits);
}

// After an empty picture in a full buffer, the next real one would get a quantiser far too fine.
void guard_against_empty_pictures(rate_control& rc, const picture_params& pic)
{
    if (rc.picture_is_empty())
        rc.vbv_low_flag = pic.q_scale_type ? 12 : 24;
    else if (rc.vbv_low_flag)
        rc.rc_carry = 0;
}

// Input never stops, so what would overflow the buffer leaves it as stuffing.
void settle_constant_rate(rate_control& rc, const picture_params& pic, bit_writer& out,
                          int64_t last_slice_byte)
{
    const sequence_params& seq = *rc.seq;
    rc.vbv_fullness += rc.frac_acc.next(rc.bits_per_picture) - rc.pic_bits_with_headers;
    const int64_t excess = std::max<int64_t>(rc.vbv_fullness - rc.vbv_size_bits, 0);
    if (excess && seq.has(TVX_FEATURE_QUANT_FLOOR))
        guard_against_empty_pictures(rc, pic);
    rc.vbv_fullness -= put_stuffing(seq, out, (excess + 7) >> 3, last_slice_byte);
}

void update_balance(rate_control& rc, int64_t spent)
{
    rc.budget_carry = rc.next_budget - static_cast<double>(spent);
    const int64_t granted =
        rc.planned_grant >= 0 ? rc.planned_grant : rc.balance_frac_acc.next(rc.bits_per_picture);
    rc.bit_balance += granted - spent;
}

} // namespace

void rate_control_seq_init(rate_control& rc, const host_services& host, sequence_params& seq)
{
    rc.host = &host;
    rc.seq = &seq;
    for (const pic_type type : coded_types)
        rc.type_model[type].q_ratio = seq.initial_q_ratio[type] > 0 ? seq.initial_q_ratio[type] : 1;

    if (seq.has(TVX_FEATURE_CONSTANT_FRAME_SIZE) && seq.rates.bit_rate < min_constant_size_rate) {
        host.inf_printf("V290: bit_rate (%d) is too low for IMX encoding. Used 10 MBit instead.",
                        static_cast<int>(seq.rates.bit_rate));
        seq.rates.bit_rate = seq.rates.max_bit_rate = min_constant_size_rate;
    }
    rc.stats.pictures_per_second_tc = pictures_per_time_code_second(seq);
    set_vbv_fullness(rc, apply_rates(rc));
}

void set_vbv_fullness(rate_control& rc, int64_t bits)
{
    rc.vbv_fullness = std::clamp<int64_t>(bits, 0, rc.seq->vbv_buffer_bits());
    if (rc.seq->has(TVX_FEATURE_CONSTANT_FRAME_SIZE))
        rc.vbv_fullness = rc.vbv_size_bits;
    restart_clock(rc, rc.vbv_fullness);
}

void continue_vbv(rate_control& rc, int64_t bits)
{
    set_vbv_fullness(rc, bits);
    rc.level_holds_headers = delay_follows_clock(*rc.seq);
}

int64_t buffer_before_next_picture(const rate_control& rc)
{
    const sequence_params& seq = *rc.seq;
    if (!delay_follows_clock(seq))
        return rc.vbv_fullness;
    // Under 3:2 pulldown the model refills evenly, and the clock by the length of each frame.
    if (seq.pulldown_32() && rc.clock_running)
        return arrived_bits(rc, rc.decoding_time + rc.anchor_delay) + rc.clock_start_headers;
    return rc.vbv_fullness + rc.clock_lead + rc.clock_start_headers;
}

void change_rates(rate_control& rc, sequence_params& seq, stream_rates rates)
{
    // Under pulldown the clock and the model differ by up to half a field.
    const bool clocked = seq.rc_mode == rc_kind::cbr && rc.clock_running;
    const int64_t clock_lead =
        clocked ? arrived_bits(rc, rc.decoding_time + rc.anchor_delay) - rc.vbv_fullness : 0;

    seq.rates = rates;
    apply_rates(rc);
    if (seq.has(TVX_FEATURE_CONSTANT_FRAME_SIZE)) {
        set_vbv_fullness(rc, rc.vbv_size_bits);
        return;
    }
    // At a lower rate vbv_delay may be unable to express all that is in the buffer.
    rc.vbv_fullness = std::min(rc.vbv_fullness, rc.vbv_size_bits);
    restart_clock(rc, rc.vbv_fullness + clock_lead);
}

void take_vbv_controls(rate_control& rc, const frame_state& frame)
{
    if (frame.vbv_target)
        rc.vbv_target = {frame.vbv_target->pictures, frame.vbv_target->bits};
    if (frame.vbv_reserve)
        rc.vbv_reserve = {frame.vbv_reserve->pictures, frame.vbv_reserve->bits};
}

void enter_gop(rate_control& rc)
{
    rc.rc_carry = rc.seq->rc_mode == rc_kind::cbr ? rc.bit_balance : 0;
}

void compute_vbv_delay(rate_control& rc, const picture_params& pic, int64_t bit_count)
{
    const sequence_params& seq = *rc.seq;
    const double delay = picture_delay(rc, pic);
    const int64_t header_bits = align_up(bit_count, 8);
    if (rc.clock_running) {
        rc.decoding_time += delay;
        rc.running_delay += delay - ticks_for(rc, header_bits - rc.bits_at_last_header);
    } else {
        start_clock(rc, header_bits);
    }
    rc.clock_running = true;
    rc.bits_at_last_header = header_bits;

    if (seq.d10_intra_only) {
        rc.vbv_delay_value = seq.frame_rate_code == TVX_FPS_25 ? 3600 : 3003;
        return;
    }
    rc.vbv_delay_value = std::clamp(rc.running_delay, 0.0, max_vbv_delay);
    // A delay that the headers carry stays unclamped, so that it is right again after an underflow.
    if (seq.fixed_vbv_delay)
        rc.running_delay = rc.vbv_delay_value;
    else
        report_delay_faults(rc, pic, bit_count);
}

void vbv_target_next_picture(rate_control& rc, const picture_params& pic, int64_t bit_count)
{
    const sequence_params& seq = *rc.seq;
    const bool constant = seq.rc_mode == rc_kind::cbr;
    const auto buffer_bits = static_cast<double>(seq.vbv_buffer_bits());
    if (pic.coded_count == 0) {
        const double arrived =
            planning_rate(seq) * std::floor(rc.vbv_delay_value + 0.5) / vbv_ticks_per_second +
            static_cast<double>(align_up(bit_count, 8));
        rc.next_budget = constant ? std::min(buffer_bits, arrived) : buffer_bits;
        return;
    }
    double refill = refill_rate(seq) / seq.frame_rate_value;
    if (seq.pulldown_32())
        refill *= pic.repeat_first_field ? 1.2 : 0.8;
    rc.next_budget = refill + rc.budget_carry;
    if (!constant)
        rc.next_budget = std::min(buffer_bits, rc.next_budget);
}

bool arrives_in_time(const rate_control& rc, int64_t bit_count)
{
    return rc.seq->fixed_vbv_delay ||
           ticks_for(rc, bit_count - rc.clock_base_bits) <= rc.decoding_time + 0.5;
}

// The model refills evenly, while under 3:2 pulldown every other picture is due half a field early.
int64_t available_bits(const rate_control& rc)
{
    if (rc.seq->pulldown_32() && rc.seq->rc_mode == rc_kind::cbr)
        return std::min(rc.vbv_fullness, arrived_bits(rc, rc.decoding_time));
    return rc.vbv_fullness;
}

void check_picture_vbv(rate_control& rc, const picture_params& pic, bit_writer& out,
                       int64_t last_slice_byte)
{
    const sequence_params& seq = *rc.seq;
    out.align();
    rc.pic_bits = out.bit_count() - rc.pic_start_bits;
    rc.pic_bits_with_headers = out.bit_count() - rc.bits_at_last_picture;
    check_frame_size(rc, pic);
    if (seq.constant_quantiser()) {
        put_stuffing(seq, out, 0, last_slice_byte);
        rc.bits_at_last_picture = out.bit_count();
        return;
    }

    check_forbidden_underflow(rc, pic);
    if (seq.rc_mode == rc_kind::vbr)
        settle_variable_rate(rc, out, last_slice_byte);
    else
        settle_constant_rate(rc, pic, out, last_slice_byte);
    update_balance(rc, out.bit_count() - rc.bits_at_last_picture);
    rc.bits_at_last_picture = out.bit_count();

    if (!arrives_in_time(rc, out.bit_count())) {
        rc.host->wrn_printf(
            "V022:vbv_delay underflow! (decoding_time=%.1f, t_EOP=%.1f, bitcount=%.1f, frame=%d)",
            rc.decoding_time, ticks_for(rc, out.bit_count() - rc.clock_base_bits),
            static_cast<double>(out.bit_count()), pic.display_number);
        count_underflow(rc, pic);
    }
}

} // namespace tarvex
