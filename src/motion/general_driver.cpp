// The driver of methods 4 to 16: a window search for frame and field vectors in each direction,
// and a choice among the results by squared error.
#include "motion/field_search.h"

#include <algorithm>

namespace tarvex {
namespace {

// The reduced driver starts from the left neighbour alone and takes no account of vector costs.
enum class effort { reduced, full };

// In squared error per half pel, for a vector that a flat B macroblock takes over from its left.
constexpr int borrowed_vector_cost = 256;

// In SAD per half pel of a field vector.
constexpr int p_field_weight = 3;
// Frame vectors are charged without a weight, so these factors are the handicap of field
// prediction in a B macroblock. It is half as large when `dct_type` is set.
constexpr int b_field_weight_frame_dct = 8;
constexpr int b_field_weight_field_dct = 4;

// `centre` is an absolute position in whole pixels and frame lines, already clamped to the bounds
// of its direction. The vector costs are counted from it.
struct search_start {
    xy centre;
    xy range;
};

// Horizontal motion tends to carry on down a column, and vertical motion along a row.
xy blend(xy left, xy above)
{
    // The added 2 rounds the division by 4. With left (4, 8) and above (8, 0), x is (24 + 4 + 2)
    // >> 2 = 7 and y is (24 + 0 + 2) >> 2 = 6.
    return {(3 * above.x + left.x + 2) >> 2, (3 * left.y + above.y + 2) >> 2};
}

// Averages only neighbours that move in `dir`, so that a still one does not pull the start towards
// zero. If just one moves, its term is used unblended; if neither does, `left_term` is returned as
// given.
xy blend_with_above(const mb_site& site, direction dir, xy left_term)
{
    if (!moves(site.above, dir))
        return left_term;
    const xy above_term = neighbour_term(site.above, dir, field_rounding::up);
    return moves(site.left, dir) ? blend(left_term, above_term) : above_term;
}

// Turns two field vectors into one offset in whole pixels. A vector into the field of the same
// parity is multiplied by its `to_equal` factor, and one into the opposite field keeps the neutral
// factor.
xy scaled_field_term(const mb_info& neighbour, const field_scale& scale)
{
    // A set select names the bottom field. That is the opposite parity for the top field but the
    // same parity for the bottom one, hence the reversed arms.
    const int top = neighbour.field_select[0][forward] ? field_scale::unit : scale.to_equal[0];
    const int bottom = neighbour.field_select[1][forward] ? scale.to_equal[1] : field_scale::unit;
    const xy sum = widen(neighbour.mv[0][forward]) * top + widen(neighbour.mv[1][forward]) * bottom;
    // One bit of the shift takes the mean of the two vectors, one goes from half pels to whole
    // pixels, and eight remove the fraction of the scale.
    return (sum + 2 * field_scale::unit) >> 10;
}

xy expected_p_motion(const mb_site& site)
{
    // The motion type is read only once the left neighbour is known to move.
    const bool by_field = moves(site.left, forward) && site.left->motion_type == mb_motion::field;
    return blend_with_above(site, forward,
                            by_field ? scaled_field_term(*site.left, site.context.scale[forward])
                                     : neighbour_term(site.left, forward, field_rounding::up));
}

search_start start_at(const mb_site& site, direction dir, xy offset)
{
    // The clamp is needed because `mb_field_search` expects a centre within the bounds, and a
    // neighbour's motion can point outside them from here.
    return {site.bounds(dir).clamp(site.at + offset), site.context.search_range[dir]};
}

// Stands for the bits of two field vectors and their selects, by their distance from the start.
int field_vector_cost(const mb_site& site, const motion& fields, const search_start& start)
{
    // Doubling turns whole pixels into half pels. For a start at offset (3, 4) this gives (6, 4)
    // in field lines; vectors (8, 8) and (6, 12) become (8, 4) and (6, 6), each 2 away, so the
    // cost is 2 + 2 + 4 = 8.
    const xy expected = in_field_lines((start.centre - site.at) * 2);
    return length(in_field_lines(fields.mv[0]) - expected) +
           length(in_field_lines(fields.mv[1]) - expected) + 4;
}

int frame_vector_cost(const mb_site& site, const motion& frame, const search_start& start)
{
    // There is one vector and no field select here, so the fixed part is half that of the field
    // cost.
    return length(frame.mv[0] - (start.centre - site.at) * 2) + 2;
}

// Drops the SAD of the match, as the callers measure the vector again by squared error.
motion search_frame(const mb_site& site, const search_block& block, direction dir,
                    const search_start& start)
{
    return motion(mb_frame_search(site, block, dir, start.centre, start.range).at);
}

field_search_result search_fields(const mb_site& site, const mb_blocks& blocks, direction dir,
                                  const search_start& start)
{
    return mb_field_search(site, blocks, dir, start.centre, start.range);
}

// The left neighbour's frame vector, as far as it is legal here.
motion borrowed_motion(const mb_site& site, direction dir)
{
    // The bounds become limits on a vector from this macroblock. If the window ends 5 pixels to
    // the right, a neighbour's x of 14 half pels is cut to 10.
    const window vectors = site.bounds(dir).seen_from(site.at).in_half_pels();
    return motion(vectors.clamp(widen(site.left->mv[0][dir])));
}

// Must hold before `borrowed_motion` is called, which dereferences `left` and reads only its first
// vector.
bool left_has_frame_motion(const mb_site& site)
{
    return site.left && (site.left->macroblock_type & mb_type::bidirectional) &&
           site.left->motion_type != mb_motion::field;
}

template <effort Effort>
mb_choice search_p(const mb_site& site)
{
    constexpr bool full = Effort == effort::full;
    const search_start start = start_at(
        site, forward,
        full ? expected_p_motion(site) : neighbour_term(site.left, forward, field_rounding::up));
    // Such a picture allows frame prediction only, so the field searches would be wasted.
    if (site.context.pic.frame_pred_frame_dct)
        return site.measured(forward, search_frame(site, frame_block(site), forward, start));

    const field_search_result found = search_fields(site, mb_blocks(site), forward, start);
    // An equal SAD goes to the frame vector. The first test keeps the marker `unmeasured` from
    // being compared as if it were a SAD.
    if (found.frame_sad != unmeasured && found.frame_sad <= found.field_sad)
        return site.measured(forward, found.frame);

    // Where the fields win by less than their vectors cost, their error stands for the frame's.
    mb_choice choice = site.measured(forward, found.fields);
    // With a field SAD of 1000 and a vector cost of 20 the limit is 1060, so a frame SAD of 1050
    // still gets the frame vector.
    if (full && found.frame_sad != unmeasured &&
        found.frame_sad <=
            found.field_sad + p_field_weight * field_vector_cost(site, found.fields, start))
        choice.by_direction[forward] = found.frame;
    return choice;
}

// Spends no search on a flat macroblock: it compares at most two candidates, the zero vector and
// the left neighbour's. `unmoved_error` has been measured by `decide`.
template <effort Effort>
mb_choice flat_p(const mb_site& site, int unmoved_error)
{
    const mb_choice unmoved = mb_choice::one_way(forward, {}, unmoved_error);
    // A zero vector on the left would only measure the unmoved prediction a second time.
    if (Effort == effort::reduced || !left_has_frame_motion(site) ||
        site.left->mv[0][forward] == motion_vector{})
        return unmoved;
    const mb_choice borrowed = site.measured(forward, borrowed_motion(site, forward));
    return borrowed.error < unmoved.error ? borrowed : unmoved;
}

template <effort Effort>
std::array<search_start, 2> b_starts(const mb_site& site)
{
    constexpr bool full = Effort == effort::full;
    temporal_hint hint;
    // Full effort asks for the hint only where there is a left neighbour. A hint replaces both the
    // centre and the range in the two directions; otherwise the start comes from the neighbours.
    const bool hinted = (!full || site.left) && site.find_temporal_hint(hint);
    const auto start = [&](direction dir) -> search_start {
        if (hinted)
            return {site.bounds(dir).clamp(hint.centre[dir]), hint.range};
        const xy left_term = neighbour_term(site.left, dir, field_rounding::up);
        return start_at(site, dir, full ? blend_with_above(site, dir, left_term) : left_term);
    };
    return {start(forward), start(backward)};
}

// Frame or field prediction from either reference or both, by SAD and vector cost.
template <effort Effort>
mb_choice choose_of_six(const mb_site& site, const std::array<search_start, 2>& starts)
{
    const mb_blocks blocks(site);
    field_search_result fwd = search_fields(site, blocks, forward, starts[forward]);
    field_search_result bwd = search_fields(site, blocks, backward, starts[backward]);

    // The two-way frame prediction needs a frame vector from each direction, so one missing search
    // rules it out.
    const bool has_frames = fwd.frame_sad != unmeasured && bwd.frame_sad != unmeasured;
    int both_frames = has_frames ? site.bidir_sad(fwd.frame, bwd.frame) : unmeasured;
    int both_fields = site.bidir_sad(fwd.fields, bwd.fields);
    if constexpr (Effort == effort::full) {
        if (!has_frames) {
            // Two fields may come to more than `unmeasured` once their costs are added.
            both_frames = 2 * unmeasured;
            (fwd.frame_sad == unmeasured ? fwd : bwd).frame_sad = both_frames;
        }
        const int weight = site.mb.dct_type ? b_field_weight_field_dct : b_field_weight_frame_dct;
        // Each direction's costs also go into the two-way sums, which thus pay for both sets of
        // vectors. Frame costs of 10 forward and 6 backward add 16 to `both_frames`.
        for (const direction dir : directions) {
            field_search_result& found = dir == forward ? fwd : bwd;
            const int frame_cost = frame_vector_cost(site, found.frame, starts[dir]);
            const int field_cost = weight * field_vector_cost(site, found.fields, starts[dir]);
            found.frame_sad += frame_cost;
            both_frames += frame_cost;
            found.field_sad += field_cost;
            both_fields += field_cost;
        }
    }

    // The member pointer selects the frame or the field vectors, and is applied to both
    // directions' results alike.
    struct option {
        int cost;
        uint8_t type;
        motion field_search_result::*vectors;
    };
    // The first of equal costs wins.
    const std::array<option, 6> options{{
        {bwd.field_sad, mb_type::backward, &field_search_result::fields},
        {bwd.frame_sad, mb_type::backward, &field_search_result::frame},
        {fwd.field_sad, mb_type::forward, &field_search_result::fields},
        {fwd.frame_sad, mb_type::forward, &field_search_result::frame},
        {both_fields, mb_type::bidirectional, &field_search_result::fields},
        {both_frames, mb_type::bidirectional, &field_search_result::frame},
    }};
    const option& best = *std::ranges::min_element(options, {}, &option::cost);
    // SAD and vector costs only rank the options. The winner is measured anew, so that `decide`
    // compares squared errors without those costs.
    return site.measured(best.type, fwd.*best.vectors, bwd.*best.vectors);
}

template <effort Effort>
mb_choice search_b(const mb_site& site)
{
    const std::array<search_start, 2> starts = b_starts<Effort>(site);
    // Reduced effort tries field vectors only when `dct_type` is set; full effort tries them
    // wherever the picture allows them.
    if (!site.context.pic.frame_pred_frame_dct && (Effort == effort::full || site.mb.dct_type))
        return choose_of_six<Effort>(site, starts);

    const search_block block = frame_block(site);
    return site.best_directions(search_frame(site, block, forward, starts[forward]),
                                search_frame(site, block, backward, starts[backward]));
}

// The left neighbour's prediction is the one that lets the macroblock be skipped, so it gets credit
// for the vectors that coding anything else would cost.
template <effort Effort>
mb_choice flat_b(const mb_site& site)
{
    const mb_choice unmoved = site.best_directions({}, {});
    if (Effort == effort::reduced || !left_has_frame_motion(site))
        return unmoved;

    // Keeps only the direction bits of the neighbour, so the same references are used here.
    const uint8_t type = site.left->macroblock_type & mb_type::bidirectional;
    const motion fwd = borrowed_motion(site, forward);
    const motion bwd = borrowed_motion(site, backward);
    const xy ahead = each_abs(fwd.mv[0]);
    const xy back = each_abs(bwd.mv[0]);
    const int half_pels = type == mb_type::forward    ? ahead.x
                          : type == mb_type::backward ? back.x + back.y
                                                      : ahead.x + back.x + 2 * back.y;
    const mb_choice borrowed = site.measured(type, fwd, bwd);
    // With `half_pels` at 4 the credit is 1024: against an unmoved error of 5000, the borrowed
    // prediction wins with any error below 6024.
    return borrowed.error < unmoved.error + borrowed_vector_cost * half_pels ? borrowed : unmoved;
}

// Serves pictures that predict from the backward reference alone, in the same way at either
// effort.
mb_choice search_backward(const mb_site& site)
{
    const search_start start =
        start_at(site, backward, neighbour_term(site.left, backward, field_rounding::down));
    if (site.context.pic.frame_pred_frame_dct)
        return site.measured(backward, search_frame(site, frame_block(site), backward, start));

    const field_search_result found = search_fields(site, mb_blocks(site), backward, start);
    // Equal SADs go to the fields here, whereas `search_p` gives them to the frame.
    const bool frame_wins = found.frame_sad != unmeasured && found.frame_sad < found.field_sad;
    return site.measured(backward, frame_wins ? found.frame : found.fields);
}

// Takes one macroblock from its activity to a stored mode: textured ones are searched, flat ones
// try a few ready vectors, and the resulting error is then weighed against intra coding.
template <effort Effort>
void decide(const mb_site& site)
{
    const coding_kind kind = site.context.kind;
    if (kind == coding_kind::intra)
        return site.make_intra();

    const mb_thresholds thresholds = site.thresholds();
    const bool textured = thresholds.is_textured(site.mb.mb_activity);
    // Serves as the baseline of `flat_p` and of the last test below. For the other kinds the 0 is
    // never used.
    const int unmoved = kind == coding_kind::predicted ? site.sqerr(forward, {}) : 0;
    mb_choice choice;
    if (kind == coding_kind::predicted)
        choice = textured ? search_p<Effort>(site) : flat_p<Effort>(site, unmoved);
    else if (kind == coding_kind::bidirectional)
        choice = textured ? search_b<Effort>(site) : flat_b<Effort>(site);
    else
        choice = textured ? search_backward(site) : site.measured(backward, {});

    if (thresholds.prefers_intra(site.mb.mb_activity, choice.error))
        return site.make_intra();
    // Tested after intra, so only a macroblock that stays predicted can fall back to type 0, which
    // carries no vector. The error is replaced too, to match the zero motion.
    if (kind == coding_kind::predicted && not_worth_moving(choice.error, unmoved))
        choice = {0, {}, unmoved};
    site.store_with_residual(choice);
}

} // namespace

void mb_motion_search_m4(const mb_site& site)
{
    decide<effort::reduced>(site);
}

void mb_motion_search_m6(const mb_site& site)
{
    decide<effort::full>(site);
}

} // namespace tarvex
