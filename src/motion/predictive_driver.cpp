// The driver of method 17: it weighs a prediction that costs nothing to code against the one that a
// step search finds from the vectors of the surrounding macroblocks.
#include "motion/step_search.h"

namespace tarvex {
namespace {

xy frame_vector_of(const mb_info& neighbour, direction dir)
{
    const xy first = widen(neighbour.mv[0][dir]);
    // Field vectors are averaged into one frame vector, with halves rounded up: 3 and 6 give 5, -3
    // and -6 give -4. A motion type that is neither field nor frame counts as no motion.
    if (neighbour.motion_type == mb_motion::field)
        return (first + widen(neighbour.mv[1][dir]) + 1) >> 1;
    return neighbour.motion_type == mb_motion::frame ? first : xy{};
}

xy median(xy a, xy b, xy c)
{
    // Works on each component alone, so the result need not be one of the inputs: (1, 9), (5, 4)
    // and (3, 2) give (3, 4).
    return each_max(each_min(a, b), each_min(each_max(a, b), c));
}

void add_colocated(candidate_list& candidates, const mb_P_info& colocated)
{
    if (!(colocated.macroblock_type & mb_type::forward))
        return;
    const bool by_field = colocated.motion_type == mb_motion::field;
    if (by_field || colocated.motion_type == mb_motion::frame)
        candidates.add(widen(colocated.mv[0]));
    if (by_field)
        candidates.add(widen(colocated.mv[1]));
}

candidate_list gather_candidates(const mb_site& site, direction dir)
{
    // The last column has no macroblock above to the right, and the first has none above to the
    // left, so those pointers stay null there.
    const bool last_column = site.at.x == site.context.positions.max.x;
    const mb_info* above_right = site.above && !last_column ? site.above + 1 : nullptr;
    const mb_info* above_left = site.above && site.left ? site.above - 1 : nullptr;

    candidate_list candidates;
    std::array<xy, 3> votes;
    size_t voters = 0;
    for (const mb_info* neighbour : {site.left, site.above, above_right}) {
        if (moves(neighbour, dir)) {
            // Only left, above and above right vote for the predictor. The one above to the left
            // is added later as a mere candidate.
            votes[voters] = frame_vector_of(*neighbour, dir);
            candidates.add(votes[voters++]);
        }
    }
    if (moves(above_left, dir))
        candidates.add(frame_vector_of(*above_left, dir));
    if (dir == forward)
        add_colocated(candidates, site.colocated);

    // One vote makes no useful median, and that vector is already in the list, so the list is
    // returned without a predictor.
    if (voters < 2) {
        candidates.wide = site.context.kind == coding_kind::predicted;
        return candidates;
    }
    const xy predictor =
        voters == 3 ? median(votes[0], votes[1], votes[2]) : each_min(votes[0], votes[1]);
    // A zero predictor or a missing left neighbour marks the list as wide, and the predictor is
    // then not added.
    candidates.wide = is_zero(predictor) || !site.left;
    if (!candidates.wide)
        candidates.add(predictor);
    return candidates;
}

// The forward range serves both directions, as far as each one's f_codes allow.
motion search(const mb_site& site, direction dir)
{
    const window bounds = site.bounds(dir).around(site.at, site.context.search_range[forward]);
    return joint_step_search(site, dir, bounds, gather_candidates(site, dir));
}

// The left neighbour's first vector, held back from the right edge.
motion borrowed_motion(const mb_site& site, direction dir)
{
    // Needs a left neighbour, which the callers ensure by testing its type first.
    xy vector = widen(site.left->mv[0][dir]);
    const int room = site.context.positions.max.x - site.at.x;
    // The neighbour sits in the same row further left, so its vector can newly cross only the
    // right edge. With room 16 a component of 33 becomes 32, since the half pel would need one
    // more column.
    if (vector.x / 2 >= room)
        vector.x = 2 * room;
    return motion(vector);
}

// The prediction with which the macroblock could be skipped, or else no motion.
mb_choice cheapest_choice(const mb_site& site)
{
    const coding_kind kind = site.context.kind;
    // Type 0 with zero motion is a P macroblock that codes no vector.
    if (kind == coding_kind::predicted)
        return {0, {}, site.sqerr(forward, {})};

    // The mask keeps just the two direction bits, so an intra or absent left neighbour gives 0 and
    // leads to the zero vector.
    const uint8_t left_type = site.left ? site.left->macroblock_type & mb_type::bidirectional : 0;
    if (kind == coding_kind::backward_only) {
        return site.measured(
            backward, left_type == mb_type::backward ? borrowed_motion(site, backward) : motion{});
    }
    if (left_type) {
        return site.measured(left_type, borrowed_motion(site, forward),
                             borrowed_motion(site, backward));
    }
    const int ahead = site.sqerr(forward, {});
    const int back = site.sqerr(backward, {});
    // On a tie forward wins.
    return mb_choice::one_way(back < ahead ? backward : forward, {}, std::min(ahead, back));
}

mb_choice searched_choice(const mb_site& site)
{
    if (site.context.kind == coding_kind::bidirectional)
        return site.best_directions(search(site, forward), search(site, backward));
    const direction dir = site.context.kind == coding_kind::predicted ? forward : backward;
    return site.measured(dir, search(site, dir));
}

} // namespace

void mb_motion_search_m17(const mb_site& site)
{
    const search_context& context = site.context;
    if (context.kind == coding_kind::intra)
        return site.make_intra();

    mb_thresholds thresholds(context.me_qscale, context.method.me_flat_weight);
    // With only a backward reference the error must pass the threshold, not just reach it.
    thresholds.intra += context.kind == coding_kind::backward_only;

    const int activity = site.mb.mb_activity;
    const mb_choice cheapest = cheapest_choice(site);
    // A flat macroblock, or one already predicted with negligible error, skips the costly search.
    const bool searches = thresholds.is_textured(activity) && cheapest.error >= negligible_error;
    const mb_choice found = searches ? searched_choice(site) : cheapest;
    if (thresholds.prefers_intra(activity, found.error))
        return site.make_intra();
    // The searched vector must bring the error below four fifths of the free one: against 5000,
    // 4000 still keeps the cheapest choice and 3999 wins. Without a search both choices are equal.
    site.store_with_residual(not_worth_moving(found.error, cheapest.error) ? cheapest : found);
}

} // namespace tarvex
