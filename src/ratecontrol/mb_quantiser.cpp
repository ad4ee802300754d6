/*
 * Turns a picture's bit target into a quantiser for each macroblock. rate_control_picture_setup
 * must run first for every picture: it derives the response curve, activity norm and bounds, and
 * stores them in rc.quantiser. compute_mquant_mt then only reads that state and gets the previous
 * quantiser as an argument, so calls for different macroblocks share nothing that they write.
 * Fixed quantisers take a separate path, but end in the same bounds. The adaptive settings are
 * read separately, and decide whether the setup also measures the source samples.
 */
#include "ratecontrol/mb_quantiser.h"

#include "platform/profile.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/size_limit.h"

#include <bit>
#include <cmath>

namespace tarvex {
namespace {

struct block_levels {
    int mean, least, most;
};

block_levels measure_block(const uint8_t* samples, int stride, int width, int height)
{
    int sum = 0;
    uint8_t least = 255;
    uint8_t most = 0;
    for (int y = 0; y < height; ++y, samples += stride) {
        for (int x = 0; x < width; ++x) {
            sum += samples[x];
            least = std::min(least, samples[x]);
            most = std::max(most, samples[x]);
        }
    }
    return {sum / (width * height), least, most};
}

block_levels measure_luma(const sequence_params& seq, const yuv_planes& source, int column, int row)
{
    // That is 16 * row lines down and 16 * column samples across.
    const ptrdiff_t offset = 16 * (static_cast<ptrdiff_t>(row) * seq.coded_width + column);
    return measure_block(source.y + offset, seq.coded_width, 16, 16);
}

// 0 for a flat block, 256 when it reaches half the range to one side of its mean.
int contrast_of(block_levels block)
{
    // A flat block gives 128 * 128 >> 6 = 256, hence 0. With a mean of 128 and samples from 64 to
    // 192 it is 64 * 64 >> 6 = 64, hence 192.
    return 256 -
           (std::abs(block.mean - block.least - 128) * std::abs(block.most - block.mean - 128) >>
            6);
}

int contrast_measure(const sequence_params& seq, const yuv_planes& source, int column, int row)
{
    int sum = contrast_of(measure_luma(seq, source, column, row));
    if (seq.chroma_format != chroma::yuv444) {
        const int height = 16 >> chroma_shift_y(seq.chroma_format);
        const ptrdiff_t offset =
            static_cast<ptrdiff_t>(row) * height * seq.chroma_width + 8 * column;
        for (const uint8_t* plane : {source.cb, source.cr})
            sum += contrast_of(measure_block(plane + offset, seq.chroma_width, 8, height));
    }
    // Three blocks of full contrast would average 256, which does not fit the byte that it is
    // stored in.
    return std::min(sum / 3, 255);
}

// Fills in the measure of every macroblock, and returns their mean.
int adaptive_quant_measures(aq_kind mode, const sequence_params& seq, const yuv_planes& source,
                            std::span<mb_info> mbs)
{
    // The macroblocks are taken row by row, so the span must be in that order and cover the whole
    // picture. The values stay in the macroblocks, where adapt compares them with the returned
    // mean.
    int64_t sum = 0;
    mb_info* mb = mbs.data();
    for (int row = 0; row < seq.mb_rows; ++row) {
        for (int column = 0; column < seq.mb_columns; ++column, ++mb) {
            if (mode == aq_kind::brightness)
                sum += mb->aq_brightness =
                    static_cast<uint8_t>(measure_luma(seq, source, column, row).mean);
            else
                sum += mb->aq_contrast =
                    static_cast<uint8_t>(contrast_measure(seq, source, column, row));
        }
    }
    return static_cast<int>(sum / seq.mbs_per_picture);
}

// The curve passes through the picture's quantiser at average activity, and runs from `flat` in
// flat macroblocks to `busy` in the busiest.
void set_response_curve(mb_quantiser& quantiser, double q)
{
    const double flat = flat_quant(q, quantiser.q_scale_type ? 55 : 40);
    // The busy end lies as far above q, as a ratio, as the flat end lies below it, but at most at
    // twice q. For q = 20 and flat = 10 it is 40.
    double busy = std::min(q * q / flat, 2 * q);
    // Moves a very fine busy end halfway towards 2, from 1 to 1.5 for example, so that the curve
    // can still rise there.
    if (busy < 2)
        busy = busy / 2 + 1;

    quantiser.picture_quant = std::min(q, quantiser.q_scale_type ? 224.0 : 124.0);
    // The factor is (b * r + c) / (a * r + d). With q = 20, flat = 10 and busy = 40 the
    // coefficients a to d are 200, 400, 200 and 400: r = 0 gives 0.5, r = 1 gives 1, and a very
    // large r approaches 2. Multiplied by q, these are 10, 20 and 40.
    quantiser.curve_a = (q - flat) * q;
    quantiser.curve_b = (q - flat) * busy;
    quantiser.curve_c = (busy - q) * flat;
    quantiser.curve_d = (busy - q) * q;
}

void set_bounds(rate_control& rc, const picture_params& pic, code_floors floors)
{
    const sequence_params& seq = *rc.seq;
    const auto scale = [&](int code) {
        return scale_of_code(std::clamp(code, 1, max_quant_code), pic.q_scale_type);
    };
    const int syntax_floor = seq.mpeg2 ? 1 : 4;

    mb_quantiser& quantiser = rc.quantiser;
    // The order matters: compute_mquant_mt indexes the pair with is_intra(), so the non-intra
    // floor comes first.
    quantiser.lower = {std::max(scale(floors.non_intra), syntax_floor),
                       std::max(scale(floors.intra), syntax_floor)};
    quantiser.upper = scale(seq.max_quant_tab[pic.picture_type]);
    // A value of 0 doubles as the sign that the quantiser is controlled rather than constant.
    quantiser.constant = seq.constant_quantiser() ? scale(seq.cqt_quant_tab[pic.picture_type]) : 0;
    quantiser.modulated = seq.rc_mode == rc_kind::cqt;
    quantiser.floor_by_variance = !seq.constant_quantiser() && seq.has(TVX_FEATURE_QUANT_FLOOR);
    quantiser.least_quant = rc.picture_is_empty() ? 0 : rc.vbv_low_flag;
}

// An intra macroblock with one flat block shows coarse steps there, however busy the others are.
int64_t intra_measure(const mb_info& mb, bool heed_flat_block)
{
    const int64_t whole = mb.mb_variance;
    const int64_t flattest = mb.var_min;
    // With a whole variance of 8000 and a flattest of 100, heeding the flat block limits the busy
    // part to 800 and gives 450 + 250 = 700, against 4300 otherwise.
    const int64_t busy = heed_flat_block ? std::min(whole, 8 * flattest) : whole;
    return ((busy + flattest) >> 1) + (whole >> 5);
}

int64_t predicted_measure(const mb_info& mb)
{
    const int64_t source = mb.mb_variance;
    const int64_t residual = mb.mb_activity;
    // Bidirectional macroblocks are judged mostly by the source, others mostly by the residual:
    // for a source of 1000 and a residual of 200 the results are 800 and 400.
    return (mb.is_bidirectional() ? 3 * source + residual : source + 3 * residual) >> 2;
}

int activity_of(int64_t measure)
{
    // The result is at least 1, even for a negative measure, and has the same scale as act_norm,
    // so an average macroblock comes out near a ratio of 1.
    return static_cast<int>(std::max<int64_t>(measure, 0) >> 8) + 1;
}

int constant_mquant(const mb_quantiser& quantiser, const mb_info& mb)
{
    if (!quantiser.modulated)
        return quantiser.constant;
    const int64_t activity = activity_of(intra_measure(mb, true));
    const int64_t norm = quantiser.act_norm;
    // Stays between half and twice the constant, and equals it when the activity matches the norm.
    // For a constant of 16 and a norm of 10, an activity of 40 gives 90 * 16 / 60 = 24.
    return static_cast<int>((2 * activity + norm) * quantiser.constant / (2 * norm + activity));
}

double adapt(const mb_quantiser& quantiser, const mb_info& mb, double factor)
{
    const double strength = quantiser.aq_strength / 100.0;
    // Scales the curve's distance from 1, so a strength of 100 keeps the curve and 0 flattens it.
    // The other modes ignore the curve.
    if (quantiser.aq_mode == aq_kind::detail)
        return 1 + strength * (factor - 1);
    const int measure =
        quantiser.aq_mode == aq_kind::brightness ? mb.aq_brightness : mb.aq_contrast;
    // At strength 50, a measure of 150 against a mean of 100 gives 1.25; a negative strength
    // reverses the direction. A mean of 0 cannot be divided by, and leaves the factor at 1.
    return quantiser.aq_mean ? 1 + strength * (measure - quantiser.aq_mean) / quantiser.aq_mean : 1;
}

int controlled_mquant(const mb_quantiser& quantiser, const mb_info& mb, int prev_mquant)
{
    // In B pictures a flat block does not make an intra macroblock finer.
    const int64_t measure =
        mb.is_intra() ? intra_measure(mb, !quantiser.b_picture) : predicted_measure(mb);
    const double r = std::sqrt(activity_of(measure) * quantiser.inverse_act_norm);
    double factor =
        (quantiser.curve_b * r + quantiser.curve_c) / (quantiser.curve_a * r + quantiser.curve_d);
    if (quantiser.aq_mode != aq_kind::none)
        factor = adapt(quantiser, mb, factor);

    // The factor is at most 256 either way. A small change is not worth the bits that announce it.
    const auto q = static_cast<int>(quantiser.picture_quant * factor + 0.5);
    // For q = 20 a previous value from 16 to 24 is kept. At q = 1 or 2 the range is empty, so the
    // new value is used.
    const bool close = q - (q + 1) / 4 < prev_mquant && prev_mquant < q + (q + 3) / 4;
    return close ? prev_mquant : q;
}

// From a block variance of 0x2000 up, each doubling raises the floor by 2.
int variance_floor(int32_t var_max, bool q_scale_type)
{
    if (q_scale_type && var_max < 1821)
        return 2;
    // A variance of 20000 shifts down to 2, which is two bits wide, so the floor is 8. The limit
    // of 5 stops it at 14.
    const auto doublings = static_cast<int>(std::bit_width(static_cast<uint32_t>(var_max) >> 13));
    return 4 + 2 * std::min(doublings, 5);
}

} // namespace

void read_adaptive_quant_keys(rate_control& rc, const host_services& host)
{
    // The names are indexed by the same number that is cast to aq_kind, so they must follow its
    // order; their count is also the limit for a valid mode.
    constexpr std::array mode_names{"Unknown", "Brightness", "Contrast", "Detail"};
    const auto mode = static_cast<uint8_t>(profile_int("AdaptiveQuantMode"));
    const auto strength = static_cast<int8_t>(profile_int("AdaptiveQuantStrength"));
    // With both keys at 0 nothing is stored or reported.
    if (!mode && !strength)
        return;
    if (mode >= mode_names.size()) {
        host.inf_printf("AdaptiveQuantMode: Unknown");
        return;
    }
    rc.quantiser.aq_mode = static_cast<aq_kind>(mode);
    if (std::abs(strength) > 100) {
        host.inf_printf("AdaptiveQuantStrength: Invalid");
        return;
    }
    rc.quantiser.aq_strength = strength;
    host.inf_printf("AdaptiveQuantMode:     %s", mode_names[mode]);
    host.inf_printf("AdaptiveQuantStrength: %d", strength);
}

void rate_control_picture_setup(rate_control& rc, const picture_params& pic,
                                const yuv_planes& source, std::span<mb_info> mbs,
                                code_floors floors, int64_t bit_count)
{
    const sequence_params& seq = *rc.seq;
    rc.pic_start_bits = bit_count;
    // Keeps the model's input at one bit per macroblock or more, however small the target is.
    rc.bits_per_mb_target = std::max(rc.pic_target_bits / seq.mbs_per_picture, 1.0);
    rc.max_slice_bits = slice_bit_limit(rc, bit_count);
    rc.useful_slice_bits = useful_slice_bits(rc, bit_count);

    mb_quantiser& quantiser = rc.quantiser;
    quantiser.q_scale_type = pic.q_scale_type;
    quantiser.b_picture = pic.is(pic_type::b);
    // Dividing by 256 and adding 1 mirrors activity_of, and also keeps the reciprocal below from
    // dividing by 0.
    quantiser.act_norm =
        static_cast<int>(rc.measures.me_variance_sum / 256 / seq.mbs_per_picture) + 1;
    quantiser.inverse_act_norm = 1.0 / quantiser.act_norm;
    // The detail mode needs no measures, as it works on the curve's own factor.
    if (quantiser.aq_mode == aq_kind::brightness || quantiser.aq_mode == aq_kind::contrast)
        quantiser.aq_mean = adaptive_quant_measures(quantiser.aq_mode, seq, source, mbs);

    const double modelled =
        unbounded_quant_model(rc.bits_per_mb_target, rc.cur_weight, seq.mbs_per_picture);
    // The bounds hold for the quantiser, not for the model: bounded before the ratio, the finest
    // quantiser that a picture could get was its type's ratio times the bound. And the bound is the
    // finest scale itself, which an easy picture at a high rate needs to spend its bits on itself
    // rather than on stuffing.
    const double q = std::clamp(modelled * rc.type_model[pic.picture_type].q_ratio, 1.0, 65536.0);
    set_response_curve(quantiser, std::max(q, 1.0));
    set_bounds(rc, pic, floors);
}

int compute_mquant_mt(const rate_control& rc, const mb_info& mb, int prev_mquant)
{
    const mb_quantiser& quantiser = rc.quantiser;
    int q = quantiser.constant ? constant_mquant(quantiser, mb)
                               : controlled_mquant(quantiser, mb, prev_mquant);
    int lower = quantiser.lower[mb.is_intra()];
    if (quantiser.floor_by_variance) {
        // Below the matrices' own floor the quantiser's reciprocals would overflow.
        lower = std::max(lower, variance_floor(mb.var_max, quantiser.q_scale_type));
        // Raised before the upper bound is applied, so that bound can still lower it again.
        q = std::max(q, quantiser.least_quant);
    }
    // The lower bound is applied last and wins a conflict: a q of 50 with an upper bound of 40 and
    // a lower one of 44 gives 44. Rounding to a scale that can be coded has to follow, since the
    // bounds and the variance floor work on plain numbers.
    return representable_scale(std::max(std::min(q, quantiser.upper), lower),
                               quantiser.q_scale_type);
}

} // namespace tarvex
