#include "ratecontrol/bit_target.h"

#include "ratecontrol/bit_window.h"
#include "ratecontrol/picture_stats.h"

#include <optional>

namespace tarvex {
namespace {

constexpr int default_vbr_avg_len = 200;

int64_t sixteenths(int64_t bits, int count)
{
    return bits * count >> 4;
}

// Fills the window with the current picture and those that will be coded after it: the B pictures
// of its group that are still to come, then group after group.
void list_coding_order(const v_content& plan, const picture_params& pic, bit_window window)
{
    const int frame = pic.display_number;
    window[0] = {.frame = frame, .type = pic.picture_type};

    const bool within_group = pic.is(pic_type::b);
    int next_b = within_group ? frame + 1 : frame - pic.waiting_b;
    int anchor = within_group ? frame + pic.waiting_b - pic.b_index : frame;
    for (window_picture& picture : window.subspan(1)) {
        if (next_b < anchor) {
            picture = {.frame = next_b++, .type = pic_type::b};
            continue;
        }
        next_b = ++anchor;
        while (plan.pattern.type_of(anchor) == pic_type::b)
            ++anchor;
        picture = {.frame = anchor, .type = plan.pattern.type_of(anchor)};
    }
}

// A P or B picture keeps the estimate that `fill_missing_stats` made for its type. The rest is
// renewed, and an I picture is expected to lie between the I pictures around it and all of them.
void renew_estimates(frame_statistics& stats, pic_type type, const neighbour_averages& neighbours)
{
    stats.activity = static_cast<uint32_t>(
        (uint64_t{neighbours.i_activity} + neighbours.stats.activity + 1) / 2);
    if (type != pic_type::p)
        stats.p = neighbours.stats.p;
    if (type != pic_type::b)
        stats.b = neighbours.stats.b;
}

using window_storage = std::array<window_picture, max_plan_span>;

// The pictures that share a budget with the current one, and what each of them weighs.
bit_window weigh_pictures(v_content& plan, const picture_params& pic, window_storage& storage)
{
    rate_control& rc = *plan.rc;
    const bit_window window = std::span(storage).first(plan.plan_span);
    list_coding_order(plan, pic, window);
    weight_model(rc.type_model, *plan.seq, rc.window_rate);

    const neighbour_averages neighbours = neighbour_stats(plan, pic.display_number, true);
    for (window_picture& picture : window) {
        plan_entry& entry = plan.ring[picture.frame];
        if (!entry.measured)
            renew_estimates(entry.plan_stats, picture.type, neighbours);
        picture.weight = entry.plan_weight =
            rc.type_model[picture.type].weight_of(entry.plan_stats.terms(picture.type));
        picture.vbv_before = entry.plan_vbv_before;
    }
    window[0].vbv_before = rc.vbv_fullness;
    rc.cur_weight = trunc_to(window[0].weight);
    return window;
}

// Harder material than usual gets more than the average rate. The balance only pulls against that.
uint32_t vbr_window_rate(rate_control& rc, double weight)
{
    const sequence_params& seq = *rc.seq;
    const double length = seq.r > 0 ? seq.r : default_vbr_avg_len;
    // From the first window on, so that the mean is that of the windows seen, not the first's.
    const double decay = 1 - 1 / length;
    rc.vbr_avg_weight = weight / length + rc.vbr_avg_weight * decay;
    rc.vbr_avg_norm = 1 / length + rc.vbr_avg_norm * decay;
    const double usual = rc.vbr_avg_weight / rc.vbr_avg_norm;

    const double average = planning_rate(seq);
    const double by_weight = (usual + 8 * weight + 1) / (weight + 8 * usual + 1);
    const double by_balance =
        static_cast<double>(rc.bit_balance) * seq.frame_rate_value / (average * length) + 1;
    double rate = average * by_weight;
    if ((by_weight - 1) * (by_balance - 1) <= 0)
        rate *= by_balance;
    return std::max(
        {std::min(trunc_to<uint32_t>(rate), seq.rates.max_bit_rate), seq.rates.min_bit_rate, 1u});
}

double mean_weight(bit_window window)
{
    double sum = 0;
    for (const window_picture& picture : window)
        sum += picture.weight;
    return sum / static_cast<double>(window.size());
}

// Counts the control down. Returns the place of its picture once that is well within the window.
std::optional<size_t> advance(vbv_control& control, bit_window window)
{
    if (control.pictures_left <= 0 || --control.pictures_left >= std::ssize(window) - 1)
        return std::nullopt;
    return control.pictures_left;
}

void apply_vbv_controls(rate_control& rc, bit_window window, const buffer_outlook& buffer)
{
    const int64_t size = rc.seq->vbv_buffer_bits();
    if (const auto last = advance(rc.vbv_target, window))
        steer_fullness(window, *last, size - rc.vbv_target.bits);
    // The reserve counts the part of the buffer above the model's ceiling as filled.
    if (const auto last = advance(rc.vbv_reserve, window))
        keep_reserve(window, buffer, *last, rc.vbv_reserve.bits - (size - buffer.ceiling));
}

void keep_within_buffer(const rate_control& rc, bit_window window, const buffer_outlook& buffer)
{
    window_picture& current = window[0];
    if (!repair_underflow(window, buffer)) {
        current.planned_bits = 0;
        rc.host->inf_printf("can't maintain vbv-integrity on frame: %d", current.frame);
    }
    if (current.planned_bits > current.vbv_before) {
        rc.host->inf_printf("vbv-clamped on frame: %d", current.frame);
        current.planned_bits = current.vbv_before;
    } else if (rc.seq->rc_mode == rc_kind::cbr) {
        repair_overflow(window, buffer);
    }
}

// A picture that wants more than `above` sixteenths of the fullness gets `granted` of them. A mild
// cut is no reason to skip pictures while the buffer is not nearly empty.
struct shaping_step {
    int above;
    int granted;
    bool mild;
};

constexpr shaping_step i_shaping[]{
    {35, 15, false}, {20, 14, false}, {16, 13, false}, {14, 12, true}, {12, 11, true}};
constexpr shaping_step p_and_b_shaping[]{{35, 15, false}, {29, 14, false}, {20, 13, false},
                                         {17, 12, false}, {15, 11, false}, {13, 10, false},
                                         {11, 10, true},  {9, 9, true}};

struct shaped_target {
    int64_t bits;
    bool may_skip;
};

// Leaves room for the picture to miss its target: the more, the emptier the buffer is.
shaped_target shape_target(const window_picture& picture, int64_t fullness, int64_t ceiling)
{
    const auto planned = static_cast<float>(std::min(picture.planned_bits, ceiling));
    const auto wanted = trunc_to<int64_t>(static_cast<float>(4 * ceiling + fullness) * planned /
                                          static_cast<float>(5 * std::max<int64_t>(ceiling, 1)));

    const bool intra = picture.type == pic_type::i;
    const bool well_filled = ceiling < (intra ? 4 : 3) * fullness;
    for (const shaping_step& step :
         intra ? std::span<const shaping_step>(i_shaping) : p_and_b_shaping) {
        if (wanted > sixteenths(fullness, step.above))
            return {sixteenths(fullness, step.granted), !(step.mild && well_filled)};
    }
    return {wanted, picture.planned_bits <= ceiling};
}

int64_t reduce_target(const sequence_params& seq, int64_t bits)
{
    const auto reduction = trunc_to(static_cast<double>(bits) * seq.bit_target_reduction / 100);
    return std::max(bits - reduction, least_picture_target(seq));
}

int skip_level_for(double q, bool q_scale_type)
{
    constexpr std::array linear_limits{45, 50, 55, 60};
    constexpr std::array nonlinear_limits{50, 60, 70, 80};
    const double index = quality_index(q);
    return static_cast<int>(std::ranges::count_if(q_scale_type ? nonlinear_limits : linear_limits,
                                                  [&](int limit) { return index > limit; }));
}

// The pictures of a group with that many B pictures that a request skips.
int skipped_pictures(int level, int b_pictures)
{
    if (level >= skip_request::all_b)
        return b_pictures + (level == skip_request::all ? 1 : 0);
    return std::clamp(level, 0, b_pictures);
}

// What the model, with the type's ratio, expects the picture to take at the quantiser `q`. The
// model falls with the bits, so halving the interval finds them.
int64_t modelled_bits(const rate_control& rc, const picture_params& pic, double q, double weight)
{
    const sequence_params& seq = *rc.seq;
    const double ratio = rc.type_model[pic.picture_type].q_ratio;
    double low = 0;
    double high = 1 << 16;
    for (int halving = 0; halving < 32; ++halving) {
        const double middle = (low + high) / 2;
        if (unbounded_quant_model(middle, weight, seq.mbs_per_picture) * ratio > q)
            low = middle;
        else
            high = middle;
    }
    return trunc_to<int64_t>(high * seq.mbs_per_picture);
}

// What the picture is expected to take at the type's coarsest quantiser: what the last picture of
// its type took there, or else the last I picture, for the weight of this one. The ratio that the
// type learns at the quantisers that its targets call for says little about the coarsest: it goes
// on growing while pictures stay above their targets there, and made them look four times their
// cost. It stands in only until a picture has been coded at the coarsest.
int64_t bits_at_coarsest(const rate_control& rc, const picture_params& pic, double weight)
{
    const double own = rc.type_model[pic.picture_type].bits_at_coarsest(weight);
    const double seen = own > 0 ? own : rc.type_model[pic_type::i].bits_at_coarsest(weight);
    if (seen > 0)
        return trunc_to<int64_t>(seen);
    const sequence_params& seq = *rc.seq;
    return modelled_bits(
        rc, pic, scale_of_code(seq.max_quant_tab[pic.picture_type], pic.q_scale_type), weight);
}

// Returns the skip level that the quantiser calls for, or else the one that the host asked for.
// The quantiser calls for none while the buffer holds the picture even at its coarsest: a skip
// then gives up a picture that could have been coded, and leaves its bits to stuffing.
int decide_skips(rate_control& rc, picture_params& pic, double q, double weight)
{
    const bool held = bits_at_coarsest(rc, pic, weight) <= sixteenths(rc.vbv_fullness, 15);
    const int needed = held ? skip_request::none : skip_level_for(q, pic.q_scale_type);
    const int level = needed > skip_request::none ? needed : pic.rc_request;
    if (level > pic.rc_request) {
        if (pic.rc_request == skip_request::forbidden) {
            rc.host->err_printf("Attention: Encoder needs to skip frame %d. Abort.",
                                pic.display_number);
            rc.abort_requested = true;
        }
        pic.rc_request = level;
    }
    // The two mild levels do not count the last B picture of a group as given up.
    const int uncounted = level < skip_request::all_b && pic.waiting_b > 0 ? 1 : 0;
    rc.stats.skip_count += skipped_pictures(level, pic.waiting_b - uncounted);
    return level;
}

// The anchor takes most of what its skipped B pictures would have had.
int64_t inherit_skipped_bits(const rate_control& rc, bit_window window, int skipped, int64_t bits,
                             double q)
{
    if (skipped == 0)
        return bits;
    rc.host->inf_printf("%c:local_skipped = %d, base_min=%d, enc_comp=%d, T= %d",
                        type_letter(window[0].type), skipped, trunc_to(q), rc.cur_weight,
                        saturate<int>(bits));
    for (const window_picture& next :
         window.subspan(1, std::min<size_t>(skipped, window.size() - 1)))
        bits += next.planned_bits * 7 / 10;
    return std::max<int64_t>(std::min(bits, sixteenths(rc.vbv_fullness, 14)), 0);
}

int pictures_to_next_i(const v_content& plan, const picture_params& pic)
{
    return std::max(plan.pattern.start + plan.pattern.span - pic.coded_count, 1);
}

void plan_window_bits(v_content& plan, bit_window window)
{
    rate_control& rc = *plan.rc;
    const sequence_params& seq = *rc.seq;
    if (seq.rc_mode != rc_kind::cbr)
        rc.window_rate = vbr_window_rate(rc, mean_weight(window));
    const double picture_bits = rc.window_rate / seq.frame_rate_value;
    const auto total = trunc_to<int64_t>(static_cast<double>(window.size()) * picture_bits);
    const buffer_outlook buffer{trunc_to<int64_t>(picture_bits), rc.vbv_size_bits};

    allocate_window_bits(window, total + rc.rc_carry / 2, rc.type_model, seq.mbs_per_picture);
    cap_pictures(window, buffer.ceiling);
    apply_vbv_controls(rc, window, buffer);
    keep_within_buffer(rc, window, buffer);
    for (const window_picture& picture : window)
        plan.ring[picture.frame].plan_vbv_before = picture.vbv_before;
}

} // namespace

int64_t get_bit_target(v_content& plan, picture_params& pic)
{
    rate_control& rc = *plan.rc;
    const sequence_params& seq = *plan.seq;
    rc.pictures_to_next_i = pictures_to_next_i(plan, pic);
    window_storage storage;
    const bit_window window = weigh_pictures(plan, pic, storage);
    plan_window_bits(plan, window);

    shaped_target target{.bits = 0, .may_skip = true};
    double q = 255;
    if (rc.vbv_fullness >= 0) {
        target = shape_target(window[0], rc.vbv_fullness, rc.vbv_size_bits);
        target.bits = reduce_target(seq, target.bits);
        q = quant_model(static_cast<double>(target.bits) / seq.mbs_per_picture, window[0].weight,
                        seq.mbs_per_picture) *
            rc.type_model[pic.picture_type].q_ratio;
    }
    if (pic.is(pic_type::b))
        return target.bits;

    const bool may_skip = target.may_skip && pic.rc_request != skip_request::not_planned &&
                          !seq.constant_quantiser() && seq.i_frame_distance > 1;
    const int level = may_skip ? decide_skips(rc, pic, q, window[0].weight) : pic.rc_request;
    if (pic.is(pic_type::i))
        rc.vbv_low_flag = 0;
    return inherit_skipped_bits(rc, window, skipped_pictures(level, pic.waiting_b), target.bits, q);
}

int64_t get_bit_target_cfs(v_content& plan, picture_params& pic)
{
    window_storage storage;
    weigh_pictures(plan, pic, storage);
    const int64_t frame_bits =
        trunc_to<int64_t>(plan.rc->window_rate / plan.seq->frame_rate_value) & ~7;
    return (98 * frame_bits - 34496) / 100;
}

int64_t get_bit_target_pass2(v_content& plan, picture_params& pic)
{
    rate_control& rc = *plan.rc;
    const plan_entry& entry = plan.ring[pic.display_number];
    weight_model(rc.type_model, *plan.seq, rc.window_rate);
    rc.cur_weight = trunc_to(rc.type_model[entry.plan_pic_type].weight_of(entry.plan_complexity()));

    const int64_t planned =
        entry.from_first_pass ? entry.plan_planned_bits : rc.whole_bits_per_picture();
    rc.planned_grant = planned;
    rc.pictures_to_next_i = pictures_to_next_i(plan, pic);
    // A thirty-second of the balance, shared in proportion to the plan, which has shared the bits
    // at one quality. As many bits from every picture took most of a small B picture's share and
    // little of an I picture's, and the B pictures' quantisers swung to either side of their plan.
    const double average_grant = planning_rate(*plan.seq) / plan.seq->frame_rate_value;
    const auto share = trunc_to<int64_t>(static_cast<double>(rc.bit_balance) / 32 *
                                         static_cast<double>(planned) / average_grant);
    const int64_t correction = std::max(std::min(share, rc.vbv_fullness / 8), -(planned / 2));
    return std::max(std::min(planned + correction, sixteenths(rc.vbv_fullness, 13)),
                    7 * int64_t{plan.seq->mbs_per_picture});
}

} // namespace tarvex
