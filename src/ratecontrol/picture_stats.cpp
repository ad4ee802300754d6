/*
 * Turns the sums of motion estimation into statistics per macroblock in the plan's ring, and
 * averages those of nearby pictures into estimates for others. A frame that joins the plan gets
 * the mean of the last coded pictures; its own measurement later replaces that, once it has been
 * compared with the neighbours to find a new scene. The picture type must be settled before a
 * measurement is stored, as it selects the terms that are written. Scene flags set here end later
 * averages at that picture.
 */
#include "ratecontrol/picture_stats.h"

#include "ratecontrol/gop_structure.h"
#include "ratecontrol/size_limit.h"

#include <cmath>

namespace tarvex {
namespace {

// Rounds halves up: 3 and 4 give (7 + 1) / 2 = 4. The 64-bit sum leaves room for many large
// activities.
class rounded_mean {
public:
    void add(uint32_t value)
    {
        sum_ += value;
        ++count_;
    }
    bool empty() const { return count_ == 0; }
    uint32_t value_or(uint32_t fallback) const
    {
        return empty() ? fallback : static_cast<uint32_t>((sum_ + count_ / 2) / count_);
    }

private:
    uint64_t sum_ = 0;
    uint32_t count_ = 0;
};

// Averages the activity over all pictures, and the complexity terms over those of each type.
class statistics_mean {
public:
    void add(const plan_entry& entry)
    {
        activity_.add(entry.plan_stats.activity);
        // An entry adds the terms of its own type alone, so its estimates for the other types
        // never enter a mean.
        const complexity_terms terms = entry.plan_complexity();
        for (size_t k = 0; k < terms.size(); ++k)
            terms_[entry.plan_pic_type][k].add(trunc_to<uint32_t>(terms[k]));
    }
    bool empty() const { return activity_.empty(); }
    uint32_t activity() const { return activity_.value_or(frame_statistics{}.activity); }
    uint32_t i_activity() const { return terms_.i[0].value_or(activity()); }

    // `fallback` stands in for a type that was not met.
    frame_statistics value_or(const frame_statistics& fallback) const
    {
        return {activity(), terms_or(pic_type::p, fallback.p), terms_or(pic_type::b, fallback.b)};
    }

private:
    complexity_terms terms_or(pic_type type, complexity_terms terms) const
    {
        for (size_t k = 0; k < terms.size(); ++k)
            terms[k] = terms_[type][k].value_or(trunc_to<uint32_t>(terms[k]));
        return terms;
    }

    rounded_mean activity_;
    per_type<std::array<rounded_mean, 3>> terms_;
};

// An activity of 1000 gives P terms of 100, 400 and 0, and B terms of 50, 100 and 200.
frame_statistics guess_from_activity(uint32_t activity)
{
    const double a = activity;
    return {activity, {a / 10, 0.4 * a, 0}, {a / 20, a / 10, a / 5}};
}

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
    const double intra = std::trunc(measures.intra);
    const double onedir = std::trunc(measures.onedir);
    frame_statistics& stats = entry.plan_stats;
    stats.activity =
        trunc_to<uint32_t>(entry.plan_pic_type == pic_type::i ? intra : measures.activity);
    if (entry.plan_pic_type == pic_type::p)
        stats.p = {intra, onedir, 0};
    else if (entry.plan_pic_type == pic_type::b)
        stats.b = {intra, onedir, std::trunc(measures.bidir)};
    entry.measured = true;
}

// More than threefold either way: where 1000 is expected, 3001 and 333 are jumps, but 3000 and 334
// are not.
bool activity_jumped(const picture_measures& measures, int64_t expected)
{
    const int64_t activity = trunc_to<uint32_t>(measures.activity);
    return 3 * expected < activity || 3 * activity < expected;
}

// Much of the picture is intra, or its residual is larger than the picture itself.
bool badly_predicted(const picture_measures& m)
{
    const int64_t onedir = trunc_to<uint32_t>(m.onedir);
    // With intra at 1000, a onedir of 399 meets the first test, as 399 + 99 is below 500, and 400
    // does not. With activity 1000, intra 400 and no bidir, the second test needs a onedir above
    // 1000.
    return onedir + onedir / 4 < trunc_to<uint32_t>(m.intra) / 2 ||
           6 * m.activity < 3 * m.bidir + 5 * m.intra + 4 * m.onedir;
}

} // namespace

neighbour_averages neighbour_stats(const v_content& plan, int frame, bool include_self)
{
    statistics_mean mean;
    int room = plan.plan_window;
    const auto gather = [&](const plan_entry& entry) {
        // A picture that is coded but not measured takes up room without entering the mean.
        --room;
        if (!entry.measured)
            return;
        mean.add(entry);
        // The picture that opens a scene still belongs to it, so it is averaged before the search
        // stops. If it is the frame itself, it stands alone.
        if (entry.scene_changed())
            room = 0;
    };

    if (include_self)
        gather(plan.ring[frame]);
    // An anchor is coded before the B pictures shown ahead of it, so a later frame may be coded
    // already. The nearest one suffices.
    for (int later = frame + 1; later <= frame + plan.plan_span && room > 0; ++later) {
        if (plan.ring[later].coded) {
            gather(plan.ring[later]);
            break;
        }
    }
    for (int earlier = frame - 1; plan.ring.holds(earlier) && room > 0; --earlier) {
        if (plan.ring[earlier].coded)
            gather(plan.ring[earlier]);
    }

    // With nothing measured the defaults are returned, an activity of 90000 among them.
    if (mean.empty())
        return {};
    return {mean.value_or(guess_from_activity(mean.activity())), mean.i_activity()};
}

void fill_missing_stats(v_content& plan)
{
    statistics_mean mean;
    int room = plan.plan_window;
    for (int frame = plan.plan_head; plan.ring.holds(frame) && room > 0; --frame) {
        const plan_entry& entry = plan.ring[frame];
        // Frames still waiting to be coded are passed over and take up no room.
        if (entry.coded) {
            mean.add(entry);
            room = entry.scene_changed() ? 0 : room - 1;
        }
    }

    // Behind a scene change a type may have no picture yet; the new scene's activity says more
    // about it than the seeds do.
    const frame_statistics expected =
        mean.empty() ? frame_statistics{} : mean.value_or(guess_from_activity(mean.activity()));
    const int end = plan.plan_head + 2 * plan.plan_span;
    // Stops at the first frame that has not been claimed in the ring. Earlier estimates for these
    // frames are overwritten.
    for (int frame = plan.plan_head; frame < end && plan.ring.holds(frame); ++frame)
        plan.ring[frame].plan_stats = expected;
}

bool store_picture_stats(v_content& plan, picture_params& pic, const me_stats& stats,
                         bool restart_allowed)
{
    const picture_measures measures(stats, plan.seq->mbs_per_picture);
    // Looked up before the picture's own measures are stored, and without the picture itself, so
    // that it is compared with its neighbours alone.
    const uint32_t expected = neighbour_stats(plan, pic.display_number, false).stats.activity;
    const bool jumped = !pic.is(pic_type::b) && activity_jumped(measures, expected);
    const bool unpredictable = pic.is(pic_type::p) && badly_predicted(measures);

    plan_entry& entry = plan.ring[pic.display_number];
    store_measures(entry, measures);
    // Flagged even when no restart is allowed, so that later averages do not reach back into the
    // old scene.
    if (jumped || unpredictable)
        entry.scene.scene_flags |= TVX_SCENE_CHANGED;
    if (unpredictable)
        entry.scene.scene_flags |= scene_badly_predicted;

    // In material that never predicts well, another I picture would not help.
    const bool new_scene = jumped || (unpredictable && !plan.last_anchor_scene);
    // The GOP is restarted only when the three conditions before it hold.
    return restart_allowed && new_scene && affords_i_picture(*plan.rc, stats) &&
           restart_gop(plan, pic);
}

bool store_picture_stats_pass2(v_content& plan, picture_params& pic, const me_stats& stats,
                               bool /*restart_allowed*/)
{
    // No scene is looked for and no restart is asked for, so the types and scenes read from the
    // plan stand.
    store_measures(plan.ring[pic.display_number], {stats, plan.seq->mbs_per_picture});
    return false;
}

} // namespace tarvex
