// What the rate control notes about each picture, for its models and for the summary.
#include "ratecontrol/rate_control.h"

#include <algorithm>
#include <utility>

namespace tarvex {
namespace {

constexpr int skipped_picture_mquant = 8;
constexpr double min_q_ratio = 0.3;
// At 3 the pictures that the model misjudges most, small and grainy ones, stayed far above their
// targets at the ceiling: the rate was missed, and the buffer ran dry before skips were called for.
// The I pictures of small calm scenes need up to about 20.
constexpr double max_q_ratio = 30;

// What the picture was to take at the model's quantisers: its target, unless the buffer would not
// keep that much. A picture above what the buffer keeps is coded again with every quantiser a code
// coarser, which takes a fifth or more off it; aimed at its target, as every picture of constant
// frame size is (above the buffer's 31/32), it lost that fifth to stuffing. A margin of the ratio's
// usual miss keeps such recoding rare.
constexpr double usual_miss_margin = 31.0 / 32;

double aim_of(const rate_control& rc)
{
    if (rc.max_slice_bits <= 0)
        return rc.pic_target_bits;
    const auto kept = static_cast<double>(rc.max_slice_bits + rc.pic_bits - rc.pic_slice_bits);
    return std::min(rc.pic_target_bits, kept * usual_miss_margin);
}

// Each type learns from its own pictures only: the types' models err each their own way, and the
// window's allocation already weighs their quantisers against each other. The lesson is what the
// picture took at the quantisers that the model gave: when they were raised to fit the buffer, the
// size is the buffer's, and taught the ratio the opposite of what happened. A picture whose target
// is the least that any picture gets could only have missed it, and one that fell short at the
// finest quantiser says nothing about a finer one.
void correct_q_ratio(rate_control& rc, const picture_params& pic)
{
    if (rc.pic_target_bits <= least_picture_target(*rc.seq))
        return;
    const auto bits =
        static_cast<double>(rc.pic_bits - rc.pic_slice_bits + rc.pic_controlled_slice_bits);
    const bool at_finest = rc.quantiser.picture_quant <= rc.quantiser.lower[0];
    if (bits < rc.pic_target_bits && at_finest)
        return;
    const double aim = aim_of(rc);
    const double type_gain = pic.is(pic_type::i) ? 1.3 : 2.5;
    const double scale = type_gain * (2 * aim + 0.3 * bits);
    double& ratio = rc.type_model[pic.picture_type].q_ratio;
    ratio = std::clamp(ratio * (1 + 2.3 * (bits - aim) / scale), min_q_ratio, max_q_ratio);
}

// What the picture took at the coarsest quantisers: at those of its type, or at the coarsest code
// there is, to which the budget loop raises them.
void learn_coarsest_cost(rate_control& rc, const picture_params& pic, const quant_stats& quant)
{
    int64_t bits = rc.pic_coarsest_slice_bits;
    if (bits == 0 && quant.count > 0 && quant.min >= rc.seq->max_quant_tab[pic.picture_type])
        bits = rc.pic_slice_bits;
    if (bits > 0 && rc.cur_weight > 0) {
        rc_type_model& model = rc.type_model[pic.picture_type];
        model.coarsest_bits = static_cast<double>(bits);
        model.coarsest_weight = rc.cur_weight;
    }
}

quant_stats measure_quantisers(const picture_params& pic, std::span<const mb_info> mbs)
{
    quant_stats stats;
    stats.count = std::ssize(mbs);
    for (const mb_info& mb : mbs) {
        const int mquant =
            pic.skipped() ? skipped_picture_mquant : std::clamp<int>(mb.mquant, 0, 112);
        const int code = code_of_scale(mquant, pic.q_scale_type);
        stats.sum += code;
        stats.min = std::min(stats.min, code);
        stats.max = std::max(stats.max, code);
    }
    return stats;
}

} // namespace

void set_picture_target(rate_control& rc, double target_bits, const me_stats& measures,
                        int64_t bit_count)
{
    rc.pic_target_bits = std::max(target_bits, 0.0);
    rc.measures = measures;
    rc.pic_start_bits = bit_count;
    rc.pic_slice_bits = rc.pic_controlled_slice_bits = rc.pic_coarsest_slice_bits = 0;
}

// Every second that ends with a picture counts, so that a short peak and the last second show.
void count_picture_bits(rate_control& rc, const picture_params& /*pic*/, int64_t bit_count)
{
    rate_statistics& stats = rc.stats;
    stats.picture_size.add(bit_count - std::exchange(stats.picture_mark, bit_count));

    // What has been delivered is what has been decoded and what is still in the buffer.
    const rate_statistics::picture_marks now{bit_count, bit_count + rc.vbv_fullness};
    const auto span = std::clamp<int64_t>(stats.pictures_per_second_tc, 1,
                                          rate_statistics::max_pictures_per_second);
    rate_statistics::picture_marks& second_ago = stats.recent[stats.pictures_counted % span];
    if (stats.pictures_counted >= span) {
        stats.bits_per_second.add(std::max<int64_t>(now.delivered - second_ago.delivered, 0));
        stats.written_per_second.add(now.written - second_ago.written);
    }
    second_ago = now;
    ++stats.pictures_counted;
}

void rate_control_end_of_picture(rate_control& rc, const picture_params& pic,
                                 std::span<const mb_info> mbs)
{
    const quant_stats& picture = rc.stats.picture_quant = measure_quantisers(pic, mbs);
    if (pic.skipped())
        return;
    learn_coarsest_cost(rc, pic, picture);
    correct_q_ratio(rc, pic);

    quant_stats& stream = rc.stats.stream_quant;
    stream.sum += picture.sum;
    stream.count += picture.count;
    stream.min = std::min(stream.min, picture.min);
    stream.max = std::max(stream.max, picture.max);
}

void finish_rate_statistics(rate_control& rc, int frames_coded, int64_t bit_count)
{
    rate_statistics& stats = rc.stats;
    if (frames_coded <= 0)
        return;
    const auto average = round_to<int64_t>(static_cast<double>(bit_count) *
                                           stats.pictures_per_second_tc / frames_coded);
    // The buffer evens out what the channel delivers, but it cannot deliver more than was written.
    extremes& rates = stats.bits_per_second;
    const int64_t written_peak = std::max(stats.written_per_second.max, average);
    rates.max = std::clamp(rates.max, average, written_peak);
    rates.min = rates.min == extremes::unset_min ? average : std::min(rates.min, average);
}

} // namespace tarvex
