/*
 * Compares me_block_search with a slow model of the same search, for nine methods and many random
 * blocks and areas. The model walks a spiral of whole pixels, refines the best position and may
 * then try the half pixels around it. Ties, stopping rules and the mean test depend on the order
 * of visits, so the model must keep that order to give the same position and distortion. The model
 * changes its own state as it runs, so one object serves one search.
 */
#include "motion/block_search.h"
#include "motion/search_rig.h"

#include <gtest/gtest.h>

#include <random>

namespace tarvex::test {
namespace {

// The order matters: refine() treats everything up to axial as having no further steps.
enum class last_steps { none, axial, along, square, diagonal };

struct model_rules {
    int method;
    // The walk takes positions where x - y divides by congruence and x by multiple. With 8 and 4
    // these include (0, 0), (4, 4) and (0, 8), in coordinates of the picture and not relative to
    // the centre.
    int congruence;
    int multiple;
    bool walks_source;
    int tolerance_shift; // 0: no mean test
    // What an improvement has to gain for each turn that has passed without one.
    int bias;
    last_steps steps;
};

// The search as plainly as it can be told: every position of the spiral in turn, every sum in full.
class search_model {
public:
    // The starting distortion of 0xffff is above any real sum, as 256 pixels differ by at most 256
    // * 255 = 65280.
    search_model(const model_rules& rules, const sad_args& block, const search_area& area)
        : rules_(rules), block_(block), area_(area),
          rectangle_(area.bounds.around(area.centre, area.range)), best_{area.centre, 0xffff},
          plane_((rules.walks_source ? area.reference.source : area.reference.recon).y)
    {
    }

    match run(int me_qscale, bool half_pel)
    {
        // A block whose pixels all lie within me_qscale of their mean is not searched, and the
        // centre is the answer. The call also sets the limits that admits() needs, so it must come
        // before walk().
        if (rules_.tolerance_shift && set_up_mean_test() < me_qscale) {
            best_.distortion = sad(best_.at * 2);
        } else {
            walk(me_qscale);
            // From here on the reconstruction counts. A distortion found on the source cannot be
            // compared with it and is measured again before the refinement.
            plane_ = area_.reference.recon.y;
            if (rules_.walks_source)
                best_.distortion = sad(best_.at * 2);
            refine();
        }
        plane_ = area_.reference.recon.y;
        // Positions are whole pixels up to this point and half pixels from here on.
        best_.at = best_.at * 2;
        return half_pel ? best_half_pel() : best_;
    }

    int pixel_sum() const
    {
        return sum_over_block([](int pixel, int, int) { return pixel; });
    }

private:
    template <class Term>
    int sum_over_block(Term term) const
    {
        int sum = 0;
        for (int y = 0; y < block_.rows; ++y) {
            for (int x = 0; x < 16; ++x)
                sum += term(block_.block[y * block_.stride + x], x, y);
        }
        return sum;
    }

    int sad(xy half_pels) const
    {
        // The shift rounds down and the mask gives the half, which holds for negative positions
        // too: -3 is whole pixel -2 and a half.
        const uint8_t* from = plane_ + area_.plane_offset + (half_pels.x >> 1);
        const int right = half_pels.x & 1, down = (half_pels.y & 1) * block_.stride;
        return sum_over_block([&](int pixel, int x, int y) {
            const uint8_t* p = from + ((half_pels.y >> 1) + y) * block_.stride + x;
            return std::abs(((p[0] + p[right] + p[down] + p[down + right] + 2) >> 2) - pixel);
        });
    }

    int set_up_mean_test()
    {
        const bool frame = block_.rows == 16;
        const int mean = frame ? (pixel_sum() + 127) >> 8 : (pixel_sum() + 63) >> 7;
        int largest = 0;
        const int total = sum_over_block([&](int pixel, int, int) {
            largest = std::max(largest, std::abs(pixel - mean));
            return std::abs(pixel - mean);
        });
        const int shift = rules_.tolerance_shift;
        // This is three times the total over 128, divided by a power of two and rounded up. A
        // total of 1280 with a shift of 3 gives 10, then 37 >> 3 = 4, so the floor is 5 for a
        // frame block and 3 for a field block.
        const int base = (3 * ((total + 63) >> 7) + (1 << shift) - 1) >> shift;
        floor_ = frame ? base + 1 : (base + 2) >> 1;
        bound_ = frame ? 511 : 255;
        // For 256 pixels this is twice the mean, to match the two values that admits() adds. A
        // frame block of 100s gives 200, and a field block gives 100.
        mean_ = (pixel_sum() + 63) >> 7;
        return largest;
    }

    bool admits(xy at)
    {
        if (!rectangle_.contains(at) || !rules_.tolerance_shift)
            return rectangle_.contains(at);
        const uint8_t* f =
            area_.reference.filtered + area_.plane_offset + at.y * block_.stride + at.x;
        const int off = std::abs(f[0] + (block_.rows == 16 ? f[block_.stride] : 0) - mean_);
        // The bound tightens to the offset of the last admitted position, but not below the floor.
        // With a floor of 5, an offset of 20 lets 19 pass next but not 20. A call therefore
        // changes later answers, and positions must be asked for once and in order.
        if (off >= bound_)
            return false;
        bound_ = std::max(floor_, off);
        return true;
    }

    bool improves(xy at, int limit)
    {
        const int distortion = sad(at * 2);
        // The comparison is strict, so of equal positions the first one visited wins.
        if (distortion < limit)
            best_ = {at, distortion};
        return distortion < limit;
    }

    void walk(int me_qscale)
    {
        const int range = std::max(area_.range.x, area_.range.y);
        // How many turns without an improvement are allowed. A range of 14 gives 6, 8 and 7 for
        // the three cases.
        const int patience = rules_.congruence == 8   ? ((range + 7) >> 3) + 4
                             : rules_.congruence == 4 ? ((3 * range + 7) >> 3) + 2
                                                      : ((3 * range + 7) >> 3) + 1;
        constexpr xy headings[]{{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        xy at = area_.centre;
        // The walk needs range + 1 turns because the top row of a ring belongs to the next turn:
        // (-1, -1), (0, -1) and (1, -1) are visited at the start of turn 2.
        for (int turn = 1, stale = 0; turn <= range + 1; ++turn, ++stale) {
            for (int leg = 0; leg < 4; ++leg) {
                // The legs of turn 1 are 1, 1, 2 and 2 long and those of turn 2 are 3, 3, 4 and 4.
                // The position is tested before it moves, so the centre comes first.
                for (int i = 0; i < 2 * turn - (leg < 2); ++i, at = at + headings[leg]) {
                    // admits() has to come after the grid tests, or skipped positions would
                    // tighten its bound.
                    if ((at.x - at.y) % rules_.congruence == 0 && at.x % rules_.multiple == 0 &&
                        admits(at) && improves(at, best_.distortion - stale * rules_.bias))
                        stale = 0;
                }
            }
            // The walk also ends when the match is good enough. With me_qscale 3, 16 rows and a
            // bias of 31, that is a limit below 3 * 256 + 31 = 799.
            const int limit = best_.distortion - stale * rules_.bias;
            if (stale > patience || limit < me_qscale * block_.rows * 16 + rules_.bias)
                break;
        }
    }

    void step(std::initializer_list<xy> offsets)
    {
        // The offsets count from where the step began, even if an earlier one has already moved
        // the best position.
        const xy from = best_.at;
        for (const xy offset : offsets) {
            if (admits(from + offset))
                improves(from + offset, best_.distortion);
        }
    }

    void refine()
    {
        if (rules_.steps == last_steps::axial)
            step({{-1, 0}, {1, 0}, {0, -1}, {0, 1}});
        if (rules_.steps <= last_steps::axial)
            return;
        if (rules_.steps == last_steps::diagonal)
            step({{-2, -2}, {-2, 2}, {2, -2}, {2, 2}});
        const xy before = best_.at;
        step({{-2, 0}, {2, 0}, {0, -2}, {0, 2}});
        const xy after = best_.at;
        const bool square = rules_.steps == last_steps::square;
        for (int i = 0; i < 9; ++i) {
            const xy at = after + xy{i % 3 - 1, i / 3 - 1};
            // Unless the whole square is wanted, the last pixels are tried along the line of the
            // previous move. A move from (4, 4) to (6, 4) leaves (5, 4), (6, 4) and (7, 4);
            // without a move all nine remain. The mean test is not applied here.
            const bool off_line = (after.x != before.x && at.y != after.y) ||
                                  (after.y != before.y && at.x != after.x);
            if (rectangle_.contains(at) && (square || !off_line))
                improves(at, best_.distortion);
        }
    }

    match best_half_pel() const
    {
        const window allowed = area_.bounds.in_half_pels();
        // The order of visits decides ties. When all nine cells are allowed, the centre goes first
        // and wins them. At an edge the cells go row by row, so an equal cell above or to the left
        // beats the centre.
        const bool inside = allowed.contains(best_.at + 1) && allowed.contains(best_.at + -1);
        constexpr int centre_first[]{4, 3, 5, 1, 7, 0, 2, 6, 8};
        match best{{}, 0xffff};
        for (int i = 0; i < 9; ++i) {
            const int cell = inside ? centre_first[i] : i;
            const xy at = best_.at + xy{cell % 3 - 1, cell / 3 - 1};
            if (allowed.contains(at) && sad(at) < best.distortion)
                best = {at, sad(at)};
        }
        return best;
    }

    model_rules rules_;
    sad_args block_;
    search_area area_;
    window rectangle_;
    match best_;
    const uint8_t* plane_;
    int mean_ = 0, floor_ = 0, bound_ = 0;
};

// Few levels make for ties and flat blocks.
picture posterised(picture frame, int step)
{
    // Integer division rounds down to a multiple of the step: with 48, a sample of 100 becomes 96.
    // A step of 1 changes nothing.
    for (uint8_t& sample : frame.samples)
        sample = static_cast<uint8_t>(sample / step * step);
    return frame;
}

TEST(block_search, agrees_with_a_plain_model)
{
    using enum last_steps;
    constexpr model_rules members[]{
        {3, 8, 4, false, 0, 96, diagonal}, {5, 4, 2, false, 3, 48, along},
        {7, 4, 2, true, 3, 48, along},     {8, 4, 2, true, 2, 48, square},
        {9, 2, 1, false, 2, 31, axial},    {10, 2, 1, true, 2, 31, axial},
        {12, 1, 1, true, 2, 31, none},     {14, 1, 1, true, 0, 31, none},
        {25, 1, 1, true, 0, 48, none}};
    const clip frames = make_clip({.width = 80, .height = 64, .pan_x = 4.5, .pan_y = -3}, 2);
    std::minstd_rand random(6);
    // Both ends are included. The draws below stand inside braces, which are evaluated left to
    // right, or in separate statements, so the fixed seed repeats the same trials.
    const auto pick = [&](int low, int high) {
        return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
    };

    for (const model_rules& rules : members) {
        for (const int step : {1, 48}) {
            const picture before = posterised(frames[0], step);
            search_rig rig(before, posterised(frames[1], step), before);
            // The coarser reconstruction differs from the source, so a search that reads the wrong
            // plane gives other sums.
            rig.reconstructions[forward] = exact_picture(posterised(before, 5));
            rig.seq.search_method = search_byte(rules.method, false);
            ASSERT_TRUE(rig.estimate()); // for the plane of means

            for (int trial = 0; trial < 250; ++trial) {
                search_context context(rig.motion.kernels, rig.seq, rig.pic, rig.pictures);
                context.half_pel = pick(0, 1);
                // The value is 0, 3 or 6. Zero turns off the early exit for flat blocks, since no
                // deviation is below it.
                context.me_qscale = pick(0, 2) * 3;
                const xy at = rig.position_of(random() % rig.mbs.size());
                const bool field = pick(0, 1);
                const window near = context.positions.around(at, {pick(0, 30), pick(0, 30)});
                const window bounds = field ? near.of_field() : near;
                const search_area area{
                    rig.pictures.fwd_ref,
                    field * pick(0, 1) * context.stride,
                    bounds,
                    {pick(bounds.min.x, bounds.max.x), pick(bounds.min.y, bounds.max.y)},
                    {pick(0, 14), pick(0, 10)}};
                // A field block may start on either line, drawn apart from the line of the
                // reference, so fields of opposite parity are matched too.
                const uint8_t* pixels = rig.pictures.cur_pic.source.y +
                                        (at.y + field * pick(0, 1)) * context.stride + at.x;
                // A field block skips every other line: the stride doubles and 8 rows remain.
                const sad_args block{pixels, context.stride << field, 16 >> field};

                search_model model(rules, block, area);
                const match found = me_block_search(
                    context, {context, pixels, block.rows, model.pixel_sum()}, area);
                end_mmx(context.kernels);
                const match expected = model.run(context.me_qscale, context.half_pel);
                ASSERT_EQ(std::tie(found.at.x, found.at.y, found.distortion),
                          std::tie(expected.at.x, expected.at.y, expected.distortion))
                    << "method " << rules.method << ", trial " << trial;
            }
        }
    }
}

} // namespace
} // namespace tarvex::test
