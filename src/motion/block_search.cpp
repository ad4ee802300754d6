/*
 * Finds the best match for a macroblock or one of its fields by walking outwards from a centre and
 * then refining around the best position. `search_block` prepares the block's statistics once, and
 * `me_block_search` calls the method's searcher and, if wanted, the half-pel step. Each searcher
 * is one instantiation of `spiral_search`, with its rules fixed at compile time. Candidates pass
 * the mean test into a waiting list, which is measured in batches against the limit in `args_`.
 * That limit is the state which ties the walk, its stopping tests and the refinement together.
 */
#include "motion/block_search.h"

#include "motion/halfpel_search.h"
#include "motion/position_list.h"

#include <array>

namespace tarvex {
namespace {

// The reference picture before coding has no quantisation noise to mislead the walk; its result is
// measured again on the reconstruction.
enum class walk_plane { recon, source };

// What fills the gaps between the lattice points around the best of them.
enum class refinement {
    none,
    axial_1,        // the four direct neighbours
    axial_2_along,  // four steps of 2, then every position beside the best along its last move
    axial_2_square, // four steps of 2, then every position around the best
    diagonal_first, // four diagonal steps of 2, then as `axial_2_along`
};

// The walk gives up after (`eighths` x range + 7) / 8 + `extra` turns without an improvement.
struct patience {
    int eighths;
    int extra;
};

// Serves as a template argument, so the members must stay public and of types that are allowed
// there.
struct search_rules {
    // The walk visits the positions whose x and y are congruent modulo `lattice`, and multiples of
    // half of it.
    int lattice;
    walk_plane plane;
    mean_test pretest;
    int bias; // by how much each further turn must do better
    patience stale_limit;
    refinement refine;
};

constexpr std::array<xy, 4> diagonal_steps_of_2{{{-2, -2}, {-2, 2}, {2, -2}, {2, 2}}};
constexpr std::array<xy, 4> axial_steps_of_2{{{-2, 0}, {2, 0}, {0, -2}, {0, 2}}};
constexpr std::array<xy, 4> axial_steps_of_1{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};

// One search: a square spiral over a lattice, then a refinement around its best position.
template <search_rules Rules>
class spiral_search {
public:
    [[gnu::flatten]] static match run(const search_context& context, const search_block& block,
                                      const search_area& area)
    {
        // Apart from the search's own state, which the kernels must not be thought to change.
        sad_args args = block.args;
        position_list waiting;
        spiral_search search(context.kernels, block, area, args, waiting);
        // A flat block takes the centre, moved into the bounds, and costs a single SAD.
        if (has_pretest && block.flat)
            return search.measure_best();

        search.walk(std::max(area.range.x, area.range.y), context.me_qscale);
        // The plane must change before the position is measured again. A SAD taken on the source
        // picture cannot serve as the limit for refinement, which compares on the reconstruction.
        search.plane_ = area.reference.recon.y + area.plane_offset;
        if constexpr (Rules.plane == walk_plane::source)
            search.measure_best();
        search.refine();
        return search.best_;
    }

private:
    static constexpr bool has_pretest = Rules.pretest != mean_test::none;
    static constexpr int largest_mean = 2 * 255;

    spiral_search(const kernel_table& kernels, const search_block& block, const search_area& area,
                  sad_args& args, position_list& waiting)
        : args_(args), waiting_(waiting), sad_(block.sad), least_sad_(kernels.least_sad),
          stride_(args.stride), mean_(block.mean),
          mean_tolerance_(block.mean_tolerance), best_{area.bounds.clamp(area.centre), unmeasured},
          rectangle_(area.bounds.around(best_.at, area.range))
    {
        const picture_ref& reference = area.reference;
        plane_ = (Rules.plane == walk_plane::source ? reference.source : reference.recon).y +
                 area.plane_offset;
        if constexpr (has_pretest) {
            const bool both_fields = args.rows == mb_size;
            means_ = reference.filtered + area.plane_offset;
            other_means_ = both_fields ? means_ + stride_ : means_;
            mean_bound_ = both_fields ? largest_mean + 1 : largest_mean;
        }
    }

    ptrdiff_t offset_of(xy at) const { return at.y * stride_ + at.x; }

    match measure_best()
    {
        args_.limit = no_sad_limit;
        best_.distortion = sad_(plane_ + offset_of(best_.at), args_);
        return best_;
    }

    bool mean_is_close(ptrdiff_t offset)
    {
        if constexpr (has_pretest) {
            // The bound follows the last accepted difference but never drops below the tolerance.
            // With a tolerance of 6, a difference of 40 passes at first, a second 40 fails, 12
            // passes, and 4 passes and leaves the bound at 6. The result thus depends on the order
            // of the calls.
            const int difference = std::abs(means_[offset] + other_means_[offset] - mean_);
            const bool close = difference < mean_bound_;
            mean_bound_ = close ? std::max(mean_tolerance_, difference) : mean_bound_;
            return close;
        }
        return true;
    }

    void measure_waiting()
    {
        // A success moves `best_.at` and leaves the new SAD in the limit, from where it is copied.
        // Without one, `best_.distortion` stays as it was, although the bias may have lowered the
        // limit.
        const bool improved = waiting_.improve(least_sad_, plane_, args_, best_.at);
        waiting_.clear();
        best_.distortion = improved ? args_.limit : best_.distortion;
        stale_turns_ = improved ? 0 : stale_turns_;
    }

    // Visits the lattice points from `first` to `last` of one row or column.
    template <int xy::*Along, int xy::*Across, int Sign>
    void walk_leg(int line, int first, int last)
    {
        constexpr int line_spacing = std::max(Rules.lattice / 2, 1);
        // The masks here and below need a lattice that is a power of two. For lattices 1 and 2 the
        // spacing is 1, and no line is passed over.
        if ((line & (line_spacing - 1)) || line < rectangle_.min.*Across ||
            line > rectangle_.max.*Across)
            return;
        const int low = rectangle_.min.*Along;
        const int high = rectangle_.max.*Along;
        // Clipping comes before the alignment below; the other way round, a clipped start could
        // lie off the lattice.
        first = Sign > 0 ? std::max(first, low) : std::min(first, high);
        last = Sign > 0 ? std::min(last, high) : std::max(last, low);

        xy at;
        at.*Across = line;
        at.*Along = first + Sign * (Sign * (line - first) & (Rules.lattice - 1));
        for (; Sign * at.*Along <= Sign * last; at.*Along += Sign * Rules.lattice) {
            waiting_.add(at, mean_is_close(offset_of(at)));
            if (waiting_.full())
                measure_waiting();
        }
    }

    void walk(int range, int me_qscale)
    {
        const xy c = best_.at;
        // For a range of 16 and a patience of {3, 2} this is (48 + 7) / 8 + 2 = 8, so the ninth
        // turn in a row after an improvement that brings no other ends the walk.
        const int stale_limit =
            ((Rules.stale_limit.eighths * range + 7) >> 3) + Rules.stale_limit.extra;
        // Amounts to a mean error of `me_qscale` per pixel, plus the bias: a scale of 4, 16 rows
        // and a bias of 48 give 1072.
        const int good_enough = me_qscale * args_.rows * mb_size + Rules.bias;
        const xy extent = each_max(c - rectangle_.min, rectangle_.max - c);
        // Turn k reaches k to the right, down and left, but only k - 1 upwards, since its top row
        // starts at the centre's own line. One more turn than the largest distance is therefore
        // needed to reach the top edge.
        const int turns = std::max(extent.x, extent.y) + 1;

        for (int k = 1;; ++k) {
            walk_leg<&xy::x, &xy::y, +1>(c.y - k + 1, c.x - k + 1, c.x + k - 1);
            walk_leg<&xy::y, &xy::x, +1>(c.x + k, c.y - k + 1, c.y + k - 1);
            walk_leg<&xy::x, &xy::y, -1>(c.y + k, c.x + k, c.x - k + 1);
            walk_leg<&xy::y, &xy::x, -1>(c.x - k, c.y + k, c.y - k + 1);
            if (!waiting_.empty())
                measure_waiting();
            if (k == turns || stale_turns_ > stale_limit || args_.limit < good_enough)
                return;
            // Lowered after the tests, so the first turn is free of bias. The reductions add up
            // until an improvement sets the limit anew.
            args_.limit -= Rules.bias;
            ++stale_turns_;
        }
    }

    void step(const std::array<xy, 4>& steps)
    {
        const xy from = best_.at;
#pragma GCC unroll 4
        for (const xy offset : steps) {
            // The rectangle is checked first, so that the means are not read for a position
            // outside it.
            if (rectangle_.allows_step(from, offset))
                waiting_.add(from + offset, mean_is_close(offset_of(from + offset)));
        }
        measure_waiting();
    }

    // `range` is at most 1 either way.
    void search_densely(xy range)
    {
        const xy from = best_.at;
        const window dense = rectangle_.around(from, range);
#pragma GCC unroll 9
        for (const xy offset : square_of_3) {
            // The centre is added just when the walk measured nothing; otherwise its distortion is
            // already the limit to beat. The mean test is not applied here.
            waiting_.add(from + offset, is_zero(offset) ? best_.distortion == unmeasured
                                                        : dense.allows_step(from, offset));
        }
        measure_waiting();
    }

    void refine()
    {
        // Takes back the bias that the walk subtracted, so that here any smaller SAD counts as an
        // improvement.
        args_.limit = best_.distortion;
        if constexpr (Rules.refine == refinement::axial_1) {
            step(axial_steps_of_1);
        } else if constexpr (Rules.refine != refinement::none) {
            if constexpr (Rules.refine == refinement::diagonal_first)
                step(diagonal_steps_of_2);
            const xy from = best_.at;
            step(axial_steps_of_2);
            const xy moved = each_abs(best_.at - from);
            // A move of {2, 0} gives the range {1, 0}, which tests the left and right neighbours
            // alone. Without a move that range would be zero and test no neighbour, hence the full
            // square.
            const bool square = Rules.refine == refinement::axial_2_square || is_zero(moved);
            search_densely(square ? xy{1, 1} : moved / 2);
        }
    }

    sad_args& args_; // its limit is what a candidate must stay below
    position_list& waiting_;
    sad_kernel sad_;
    least_sad_kernel least_sad_;
    ptrdiff_t stride_;
    const uint8_t* plane_ = nullptr;

    // The pre-filtered plane at the block's first and second field; a field's is there twice.
    const uint8_t* means_ = nullptr;
    const uint8_t* other_means_ = nullptr;
    int mean_;
    int mean_tolerance_;
    int mean_bound_ = 0;

    // Must stay declared before `rectangle_`, whose initialiser reads it, since members are
    // initialised in the order of declaration.
    match best_;
    window rectangle_;
    int stale_turns_ = 0;
};

// The pretest travels with the function, so that the constructor of `search_block` knows which
// statistics the search will read.
template <search_rules Rules>
constexpr block_searcher searcher{spiral_search<Rules>::run, Rules.pretest};

using enum walk_plane;
constexpr mean_test no_test = mean_test::none;
constexpr mean_test strict_test = mean_test::three_eighths;
constexpr mean_test lenient_test = mean_test::three_quarters;

} // namespace

// clang-format off
constexpr block_searcher
    block_search_m2  = searcher<search_rules{8, recon,  no_test,      96, {1, 4}, refinement::diagonal_first}>,
    block_search_m5  = searcher<search_rules{4, recon,  strict_test,  48, {3, 2}, refinement::axial_2_along}>,
    block_search_m7  = searcher<search_rules{4, source, strict_test,  48, {3, 2}, refinement::axial_2_along}>,
    block_search_m8  = searcher<search_rules{4, source, lenient_test, 48, {3, 2}, refinement::axial_2_square}>,
    block_search_m9  = searcher<search_rules{2, recon,  lenient_test, 31, {3, 1}, refinement::axial_1}>,
    block_search_m10 = searcher<search_rules{2, source, lenient_test, 31, {3, 1}, refinement::axial_1}>,
    block_search_m12 = searcher<search_rules{1, source, lenient_test, 31, {3, 1}, refinement::none}>,
    block_search_m14 = searcher<search_rules{1, source, no_test,      31, {3, 1}, refinement::none}>,
    block_search_m16 = searcher<search_rules{1, source, no_test,      48, {3, 1}, refinement::none}>;
// clang-format on

search_block::search_block(const search_context& context, const uint8_t* pixels, int rows,
                           int pixel_sum)
    : args{pixels, rows == mb_size ? context.stride : 2 * context.stride, rows},
      sad(rows == mb_size ? context.kernels.sad_16x16 : context.kernels.sad_16x8)
{
    const mean_test pretest = context.method.me_block_search->pretest;
    if (pretest == mean_test::none)
        return;

    const bool both_fields = rows == mb_size;
    // For a frame, the sum of 256 pixels divided by 128 is already twice the mean; a field has 128
    // pixels and is doubled below. Pixels of 100 throughout give a `mean` of 200 either way.
    const int field_means = (pixel_sum + 63) >> 7;
    const int level = both_fields ? (pixel_sum + 127) >> 8 : field_means;
    const deviation spread = context.kernels.deviation_16xn(pixels, args.stride, rows, level);
    const int typical = (spread.total + 63) >> 7;
    const int share =
        pretest == mean_test::three_eighths ? (3 * typical + 7) >> 3 : (3 * typical + 3) >> 2;

    flat = spread.largest < context.me_qscale;
    mean = both_fields ? field_means : 2 * field_means;
    // The test is a strict less-than, so the tolerance lies just above the share. A field's
    // doubled differences are even, so a share of 4 or 5 becomes 6 and admits differences up to 4.
    mean_tolerance = both_fields ? share + 1 : (share + 2) & ~1;
}

match me_block_search(const search_context& context, const search_block& block,
                      const search_area& area)
{
    const match whole = context.method.me_block_search->full_pel(context, block, area);
    if (!context.half_pel)
        return {whole.at * 2, whole.distortion};
    // Starts from the full-pel position on the reconstruction, whichever plane the walk used, and
    // is given the bounds rather than the narrower search rectangle.
    return best_half_pel(context.kernels, block.args, area.reference.recon.y + area.plane_offset,
                         area.bounds, whole.at);
}

} // namespace tarvex
