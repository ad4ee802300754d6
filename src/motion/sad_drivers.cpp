// The two fastest drivers. They never form a squared error, but estimate it from the SAD; the
// estimate is about half the true one, so activities are halved to meet it.
#include "motion/field_search.h"

namespace tarvex {
namespace {

// Divided out of mb_activity before it is compared with an estimate, and multiplied in again by
// mb_motion_search_m0 when it stores the residual.
constexpr int activity_scale = 2;

bidir_sads unmoved_sads(const mb_site& site)
{
    return {site.bidir_sad({}, {}), site.unmoved_sad(forward), site.unmoved_sad(backward)};
}

// The error returned is a plain SAD, unlike that of choose_by_sad, so the caller must put it
// through squared_scale before comparing it with an activity. Intra pictures must not come here.
mb_choice best_unmoved_by_sad(const mb_site& site)
{
    const search_context& context = site.context;
    // Type 0 rather than a forward type: with the zero vector, such a macroblock of a P picture
    // may be skipped.
    if (context.kind == coding_kind::predicted)
        return {0, {}, site.unmoved_sad(forward)};
    if (context.kind == coding_kind::backward_only)
        return {mb_type::backward, {}, site.unmoved_sad(backward)};
    // One call measures all three SADs where the kernel table has such a kernel; otherwise
    // unmoved_sads takes them one by one.
    if (const bidir_sad3_kernel sad3 = context.kernels.bidir_sad3) {
        return mb_choice::best_of({}, {},
                                  sad3(site.unmoved(forward), site.unmoved(backward), site.pixels,
                                       context.stride, mb_size));
    }
    return mb_choice::best_of({}, {}, unmoved_sads(site));
}

match search_from_left(const mb_site& site, const search_block& block, direction dir)
{
    xy offset = neighbour_term(site.left, dir, field_rounding::down);
    // In a P picture the left macroblock's own frame vector replaces the general term. It is in
    // half pels and the search starts at a whole one, so 7 becomes 3 and -7 becomes -4. The left
    // macroblock must therefore have its final vectors already.
    if (site.context.kind == coding_kind::predicted && moves(site.left, dir))
        offset = widen(site.left->mv[0][dir]) >> 1;
    return mb_frame_search(site, block, dir, site.at + offset, site.context.search_range[dir]);
}

// Starts far enough from the bounds for the whole range to be searched.
match search_from_hint(const mb_site& site, const search_block& block, direction dir,
                       const temporal_hint& hint)
{
    const window bounds = site.bounds(dir);
    // Shrinks the bounds by the range on each side. If a component may run from 0 to 704 and the
    // range is 16, a centre of 5 is moved to 16, and the search covers 0 to 32 instead of losing
    // part of its range at the edge.
    const window inner{bounds.min + hint.range, bounds.max - hint.range};
    return mb_frame_search(site, block, dir, inner.clamp(hint.centre[dir]), hint.range);
}

mb_choice best_by_estimate(const motion& fwd, const motion& bwd, const bidir_sads& sads)
{
    return mb_choice::best_of(
        fwd, bwd,
        {squared_scale(sads.average), squared_scale(sads.forward), squared_scale(sads.backward)});
}

// Each direction is searched by itself, and the average is measured only for the two winners, not
// for other pairs. Both searches start from the same hint, or both from the left neighbour.
mb_choice search_both_ways(const mb_site& site, const search_block& block)
{
    temporal_hint hint;
    const bool hinted = site.find_temporal_hint(hint);
    const auto search = [&](direction dir) {
        return hinted ? search_from_hint(site, block, dir, hint)
                      : search_from_left(site, block, dir);
    };
    const match ahead = search(forward);
    const match back = search(backward);
    const motion fwd(ahead.at);
    const motion bwd(back.at);
    return best_by_estimate(fwd, bwd,
                            {site.bidir_sad(fwd, bwd), ahead.distortion, back.distortion});
}

mb_choice choose_by_sad(const mb_site& site, bool textured)
{
    const search_context& context = site.context;
    const bool both_ways = context.kind == coding_kind::bidirectional;
    const direction dir = context.kind == coding_kind::predicted ? forward : backward;
    // Without texture nothing is searched, and the zero vectors are merely measured. Either way
    // the error returned is already on the squared scale.
    if (!textured) {
        return both_ways ? best_by_estimate({}, {}, unmoved_sads(site))
                         : mb_choice::one_way(dir, {}, squared_scale(site.unmoved_sad(dir)));
    }

    const search_block block = frame_block(site);
    if (both_ways)
        return search_both_ways(site, block);
    const match found = search_from_left(site, block, dir);
    return mb_choice::one_way(dir, motion(found.at), squared_scale(found.distortion));
}

} // namespace

void mb_motion_search_m0(const mb_site& site)
{
    int residual = site.mb.mb_activity / activity_scale;
    mb_choice choice{mb_type::intra};
    if (site.context.kind != coding_kind::intra) {
        const mb_choice unmoved = best_unmoved_by_sad(site);
        const int error = squared_scale(unmoved.error);
        // A tie goes to prediction, and a negligible error wins even over a smaller activity. An
        // mb_activity of 3000 gives a residual of 1500; an error of 1200 beats it, and 2400 is
        // stored.
        if (error <= residual || error < negligible_error) {
            choice = unmoved;
            residual = error;
        }
    }
    site.store(choice);
    site.mb.mb_activity = activity_scale * residual;
}

void mb_motion_search_m2(const mb_site& site)
{
    if (site.context.kind == coding_kind::intra)
        return site.make_intra();

    const mb_thresholds thresholds = site.thresholds();
    const int activity = site.mb.mb_activity / activity_scale;
    const bool textured = thresholds.is_textured(activity);
    mb_choice choice = choose_by_sad(site, textured);
    if (thresholds.prefers_intra(activity, choice.error))
        return site.make_intra();

    if (site.context.kind == coding_kind::predicted) {
        // Without texture the choice was itself measured at the zero vector, so its error serves
        // again and a second SAD is saved.
        const int unmoved = textured ? squared_scale(site.unmoved_sad(forward)) : choice.error;
        if (not_worth_moving(choice.error, unmoved))
            choice = {0, {}, unmoved};
    }
    site.store_with_residual(choice, activity_scale);
}

} // namespace tarvex
