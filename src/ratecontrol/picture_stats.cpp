#include "ratecontrol/picture_stats.h"

#include "ratecontrol/gop_structure.h"

#include <cmath>

namespace tarvex {
namespace {

// What is assumed before the first picture is measured.
constexpr neighbour_averages default_averages{90000, {{90000}, {900, 13456}, {256, 900, 5476}}};

class rounded_mean {
public:
    void add(uint32_t value)
    {
        sum_ += value;
        ++count_;
    }
    bool empty() const { return count_ == 0; }
    double value() const
    {
        const uint64_t mean = (sum_ + count_ / 2) / count_;
        return static_cast<double>(mean);
    }

private:
    uint64_t sum_ = 0;
    uint32_t count_ = 0;
};

class terms_mean {
public:
    void add(const complexity_terms& terms)
    {
        for (size_t k = 0; k < terms.size(); ++k)
            means_[k].add(trunc_to<uint32_t>(terms[k]));
    }
    complexity_terms value_or(const complexity_terms& fallback) const
    {
        if (means_[0].empty())
            return fallback;
        return {means_[0].value(), means_[1].value(), means_[2].value()};
    }

private:
    std::array<rounded_mean, 3> means_;
};

// The sums of motion estimation, per macroblock.
struct picture_measures {
    double activity, intra, onedir, bidir;

    picture_measures(const me_stats& stats, int macroblocks)
        : activity(static_cast<double>(stats.me_variance_sum) / macroblocks),
          intra(static_cast<double>(stats.me_intra_activity) / macroblocks),
          onedir(static_cast<double>(stats.me_onedir_activity) / macroblocks),
          bidir(static_cast<double>(stats.me_bidir_activity) / macroblocks)
    {
    }
};

void store_measures(plan_entry& entry, const picture_measures& measures)
{
    const bool intra = entry.type == pic_type::i;
    entry.measured = true;
    entry.activity = trunc_to<uint32_t>(intra ? measures.intra : measures.activity);
    entry.complexity = {std::trunc(measures.intra), intra ? 0 : std::trunc(measures.onedir),
                        entry.type == pic_type::b ? std::trunc(measures.bidir) : 0};
}

bool activity_jumped(const picture_measures& measures, int64_t expected)
{
    const int64_t activity = trunc_to<uint32_t>(measures.activity);
    return 3 * expected < activity || 3 * activity < expected;
}

// Much of the picture is intra, or its residual is larger than the picture itself.
bool badly_predicted(const picture_measures& m)
{
    const int64_t onedir = trunc_to<uint32_t>(m.onedir);
    return onedir + onedir / 4 < trunc_to<uint32_t>(m.intra) / 2 ||
           6 * m.activity < 3 * m.bidir + 5 * m.intra + 4 * m.onedir;
}

// A P picture that does not fit can be skipped, whereas an I picture would underflow the buffer.
bool affords_i_picture(const rate_control& rc, const me_stats& stats)
{
    return rc.seq->constant_quantiser() ||
           std::min(least_i_picture_bits(*rc.seq, stats), rc.vbv_size_bits) <= rc.vbv_fullness;
}

} // namespace

neighbour_averages neighbour_stats(const v_content& plan, int frame, bool include_self)
{
    rounded_mean activities;
    per_type<terms_mean> complexities;
    int room = plan.plan_window;
    const auto gather = [&](const plan_entry& entry) {
        --room;
        if (!entry.measured)
            return;
        activities.add(entry.activity);
        complexities[entry.type].add(entry.complexity);
        if (entry.scene_changed())
            room = 0;
    };

    if (include_self)
        gather(plan.ring[frame]);
    for (int later = frame + 1; later <= plan.plan_head && room > 0; ++later) {
        if (plan.ring[later].coded) {
            gather(plan.ring[later]);
            break;
        }
    }
    for (int earlier = frame - 1; earlier >= plan.oldest_frame && room > 0; --earlier) {
        if (plan.ring[earlier].coded)
            gather(plan.ring[earlier]);
    }

    if (activities.empty())
        return default_averages;

    // A type that the scene has not had yet is guessed from the activity.
    const double activity = activities.value();
    const double intra = complexities.i.value_or({activity})[0];
    return {static_cast<uint32_t>(activity),
            {{std::trunc((intra + activity + 1) / 2)},
             complexities.p.value_or({activity / 10, 0.4 * activity}),
             complexities.b.value_or({activity / 20, activity / 10, activity / 5})}};
}

bool store_picture_stats(v_content& plan, picture_params& pic, const me_stats& stats,
                         bool restart_allowed)
{
    const picture_measures measures(stats, plan.seq->mbs_per_picture);
    const uint32_t expected = neighbour_stats(plan, pic.display_number, false).activity;
    const bool jumped = !pic.is(pic_type::b) && activity_jumped(measures, expected);
    const bool unpredictable = pic.is(pic_type::p) && badly_predicted(measures);

    plan_entry& entry = plan.ring[pic.display_number];
    store_measures(entry, measures);
    if (jumped || unpredictable)
        entry.scene.scene_flags |= TVX_SCENE_CHANGED;
    if (unpredictable)
        entry.scene.scene_flags |= scene_badly_predicted;

    // In material that never predicts well, another I picture would not help.
    const bool new_scene = jumped || (unpredictable && !plan.last_anchor_scene);
    return restart_allowed && new_scene && affords_i_picture(*plan.rc, stats) &&
           restart_gop(plan, pic);
}

bool store_picture_stats_pass2(v_content& plan, picture_params& pic, const me_stats& stats,
                               bool /*restart_allowed*/)
{
    store_measures(plan.ring[pic.display_number], {stats, plan.seq->mbs_per_picture});
    return false;
}

} // namespace tarvex
