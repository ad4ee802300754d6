#include "motion/step_search.h"

#include "motion/halfpel_search.h"
#include "motion/position_list.h"

#include <bit>
#include <utility>

namespace tarvex {
namespace {

// A step is tried unless the last move, times `unless`, is positive in either component.
struct diamond_step {
    xy offset;
    xy unless;
};

constexpr std::array<diamond_step, 8> diamond_step_search{{
    {{-2, 0}, {1, 0}},
    {{-1, -1}, {-1, -1}},
    {{0, -2}, {0, 1}},
    {{1, -1}, {1, -1}},
    {{2, 0}, {-1, 0}},
    {{1, 1}, {1, 1}},
    {{0, 2}, {0, -1}},
    {{-1, 1}, {-1, 1}},
}};

// These never lead straight back.
constexpr std::array<diamond_step, 4> diamond_step_refine{{
    {{1, 0}, {-1, 0}},
    {{-1, 0}, {1, 0}},
    {{0, -1}, {0, 1}},
    {{0, 1}, {0, -1}},
}};

constexpr halfpel_order half_pel_steps{
    {{0, 0}, {-1, 0}, {-1, -1}, {-1, 1}, {1, 0}, {1, -1}, {1, 1}, {0, -1}, {0, 1}}};

// The best whole-pel vector so far of one block in one reference frame or field.
class step_track {
public:
    // `origin` is where the zero vector points, and `bounds` are vectors.
    step_track(const search_context& context, const sad_args& block, const uint8_t* origin,
               const window& bounds)
        : context_(context), args_(block), origin_(origin), bounds_(bounds)
    {
    }

    int sad() const { return args_.limit; }

    bool improve(position_list& vectors)
    {
        const xy from = best_;
        const bool moved = vectors.improve(context_.kernels.least_sad, origin_, args_, best_);
        move_ = best_ - from;
        return moved;
    }

    // Tries the pattern around the best position. True when that has moved.
    template <const auto& Pattern>
    bool step(position_list& vectors, bool first)
    {
        const xy move = first ? xy{} : move_;
        vectors.clear();
#pragma GCC unroll 8
        for (const auto [offset, unless] : Pattern) {
            const bool tried = (move.x * unless.x <= 0) & (move.y * unless.y <= 0);
            vectors.add(best_ + offset, tried & bounds_.allows_step(best_, offset));
        }
        return improve(vectors);
    }

    // The best vector in half pels.
    xy result() const
    {
        if (!context_.half_pel)
            return best_ * 2;
        const sad_args block{args_.block, args_.stride, args_.rows};
        return least_of(measure_half_pels(context_.kernels, block, origin_, bounds_, best_),
                        half_pel_steps, best_)
            .at;
    }

private:
    const search_context& context_;
    sad_args args_; // its limit is the SAD of `best_`
    const uint8_t* origin_;
    window bounds_;
    xy best_;
    xy move_; // that led there
};

// Repeats the pattern on each track for as long as that moves. A step must wait for the one before,
// so the tracks take turns and the processor overlaps them.
template <const auto& Pattern>
void descend_by(std::span<step_track> tracks)
{
    position_list vectors;
    unsigned moving = 0;
    for (size_t i = 0; i < tracks.size(); ++i)
        moving |= unsigned{tracks[i].step<Pattern>(vectors, true)} << i;
    while (moving != 0) {
        for (unsigned left = std::exchange(moving, 0); left != 0; left &= left - 1) {
            const int i = std::countr_zero(left);
            moving |= unsigned{tracks[i].step<Pattern>(vectors, false)} << i;
        }
    }
}

void descend(std::span<step_track> tracks, bool wide)
{
    if (wide)
        descend_by<diamond_step_search>(tracks);
    descend_by<diamond_step_refine>(tracks);
}

// The zero vector and others, without most repeats. One that slips through only costs time.
class start_list {
public:
    start_list() { vectors.add({}); }

    void add(xy vector)
    {
        const auto packed = std::bit_cast<uint32_t>(narrow(vector));
        vectors.add(vector,
                    std::exchange(last_[(vector.x & 3) + 4 * (vector.y & 3)], packed) != packed);
    }

    position_list vectors;

private:
    std::array<uint32_t, 16> last_{}; // by the low bits of the components
};

step_track frame_track(const mb_site& site, direction dir, const window& bounds)
{
    return {site.context, {site.pixels, site.context.stride, mb_size}, site.unmoved(dir), bounds};
}

motion search_frame(const mb_site& site, direction dir, const window& bounds,
                    const candidate_list& candidates)
{
    step_track frame = frame_track(site, dir, bounds);
    start_list starts;
    for (const xy candidate : candidates.vectors())
        starts.add(bounds.clamp(candidate >> 1));
    frame.improve(starts.vectors);
    descend({&frame, 1}, candidates.wide);
    return motion(frame.result());
}

motion search_frame_and_fields(const mb_site& site, direction dir, const window& bounds,
                               const candidate_list& candidates)
{
    const search_context& context = site.context;
    const auto field_track = [&](int field, int from_field) -> step_track {
        return {context,
                {site.pixels + field * context.stride, 2 * context.stride, mb_field_rows},
                site.unmoved(dir) + from_field * context.stride,
                bounds.of_field()};
    };
    std::array tracks{frame_track(site, dir, bounds), field_track(0, 0), field_track(0, 1),
                      field_track(1, 0), field_track(1, 1)};
    auto& [frame, top_top, top_bottom, bottom_top, bottom_bottom] = tracks;

    start_list starts, field_starts;
    for (const xy candidate : candidates.vectors()) {
        const xy vector = bounds.clamp(candidate >> 1);
        starts.add(vector);
        field_starts.add(in_field_lines(vector));
    }
    frame.improve(starts.vectors);
    for (step_track& field : std::span(tracks).subspan(1))
        field.improve(field_starts.vectors);
    descend(tracks, candidates.wide);

    const bool top_crosses = top_bottom.sad() < top_top.sad();
    const bool bottom_crosses = bottom_top.sad() < bottom_bottom.sad();
    const step_track& top = top_crosses ? top_bottom : top_top;
    const step_track& bottom = bottom_crosses ? bottom_top : bottom_bottom;
    if (frame.sad() <= top.sad() + bottom.sad())
        return motion(frame.result());
    return {in_frame_lines(top.result()), top_crosses, in_frame_lines(bottom.result()),
            !bottom_crosses};
}

} // namespace

motion joint_step_search(const mb_site& site, direction dir, const window& bounds,
                         const candidate_list& candidates)
{
    const window vectors = bounds.seen_from(site.at);
    return site.context.pic.frame_pred_frame_dct
               ? search_frame(site, dir, vectors, candidates)
               : search_frame_and_fields(site, dir, vectors, candidates);
}

} // namespace tarvex
