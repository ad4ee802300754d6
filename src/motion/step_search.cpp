#include "motion/step_search.h"

#include <algorithm>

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

constexpr std::array<xy, 8> half_pel_steps{
    {{-1, 0}, {-1, -1}, {-1, 1}, {1, 0}, {1, -1}, {1, 1}, {0, -1}, {0, 1}}};

// The best whole-pel vector so far of one block in one reference frame or field.
class step_track {
public:
    // `origin` is where the zero vector points, and `bounds` are vectors.
    step_track(sad_kernel kernel, const sad_args& block, const uint8_t* origin,
               const window& bounds)
        : sad_(kernel), args_(block), origin_(origin), bounds_(bounds)
    {
    }

    int sad() const { return args_.limit; }

    // The result is exact where it lies below `limit`.
    int measure(xy vector, int limit) const
    {
        return sad_(address_of(vector), {args_.block, args_.stride, args_.rows, limit});
    }

    void offer(xy vector, int distortion)
    {
        if (distortion < args_.limit) {
            args_.limit = distortion;
            best_ = vector;
        }
    }

    void try_vector(xy vector) { offer(vector, sad_(address_of(vector), args_)); }

    void descend(bool wide)
    {
        if (wide)
            descend_by(diamond_step_search);
        descend_by(diamond_step_refine);
    }

    // The best vector in half pels.
    xy result(const search_context& context) const
    {
        const xy whole = best_ * 2;
        if (!context.half_pel)
            return whole;

        const window allowed = bounds_.in_half_pels();
        sad_args args = args_;
        xy best = whole;
        for (const xy step : half_pel_steps) {
            const xy v = whole + step;
            if (!allowed.contains(v))
                continue;
            const int distortion =
                context.kernels.sad_halfpel(halfpel_at(origin_, args.stride, v.x, v.y), args);
            if (distortion < args.limit) {
                args.limit = distortion;
                best = v;
            }
        }
        return best;
    }

private:
    const uint8_t* address_of(xy vector) const
    {
        return origin_ + static_cast<ptrdiff_t>(vector.y) * args_.stride + vector.x;
    }

    // Repeats the pattern around the best position for as long as that moves.
    template <size_t Count>
    void descend_by(const std::array<diamond_step, Count>& pattern)
    {
        xy move;
        do {
            const xy from = best_;
#pragma GCC unroll 8
            for (const diamond_step& step : pattern) {
                if (move.x * step.unless.x <= 0 && move.y * step.unless.y <= 0 &&
                    bounds_.contains(from + step.offset))
                    try_vector(from + step.offset);
            }
            move = best_ - from;
        } while (!is_zero(move));
    }

    sad_kernel sad_;
    sad_args args_; // its limit is the SAD of `best_`
    const uint8_t* origin_;
    window bounds_;
    xy best_;
};

// Calls `measure` with the zero vector and each distinct candidate, in whole pixels.
template <class Measure>
void for_each_start(const candidate_list& candidates, const window& bounds, Measure measure)
{
    std::array<xy, 8> seen;
    auto end = seen.begin() + 1;
    measure(xy{});
    for (const xy candidate : candidates.vectors()) {
        const xy vector = bounds.clamp(candidate >> 1);
        if (std::none_of(seen.begin(), end, [&](xy earlier) { return same(earlier, vector); })) {
            *end++ = vector;
            measure(vector);
        }
    }
}

step_track frame_track(const mb_site& site, direction dir, const window& bounds)
{
    return {site.context.kernels.sad_16x16,
            {site.pixels, site.context.stride, mb_size},
            site.unmoved(dir),
            bounds};
}

motion search_frame(const mb_site& site, direction dir, const window& bounds,
                    const candidate_list& candidates)
{
    step_track frame = frame_track(site, dir, bounds);
    for_each_start(candidates, bounds, [&](xy vector) { frame.try_vector(vector); });
    frame.descend(candidates.wide);
    return motion(frame.result(site.context));
}

motion search_frame_and_fields(const mb_site& site, direction dir, const window& bounds,
                               const candidate_list& candidates)
{
    const search_context& context = site.context;
    const auto field_track = [&](int field, int from_field) -> step_track {
        return {context.kernels.sad_16x8,
                {site.pixels + field * context.stride, 2 * context.stride, mb_field_rows},
                site.unmoved(dir) + from_field * context.stride,
                bounds.of_field()};
    };
    step_track frame = frame_track(site, dir, bounds);
    step_track top_top = field_track(0, 0);
    step_track top_bottom = field_track(0, 1);
    step_track bottom_top = field_track(1, 0);
    step_track bottom_bottom = field_track(1, 1);

    for_each_start(candidates, bounds, [&](xy vector) {
        const xy in_field = in_field_lines(vector);
        if (vector.y & 1) {
            frame.try_vector(vector);
            top_top.try_vector(in_field);
            bottom_bottom.try_vector(in_field);
        } else {
            // An even number of lines keeps the parity, so the two fields add up to the frame.
            const int upper = top_top.measure(in_field, std::max(top_top.sad(), frame.sad()));
            const int lower =
                bottom_bottom.measure(in_field, std::max(bottom_bottom.sad(), frame.sad()));
            frame.offer(vector, upper + lower);
            top_top.offer(in_field, upper);
            bottom_bottom.offer(in_field, lower);
        }
        top_bottom.try_vector(in_field);
        bottom_top.try_vector(in_field);
    });
    for (step_track* track : {&frame, &top_top, &top_bottom, &bottom_bottom, &bottom_top})
        track->descend(candidates.wide);

    const bool top_crosses = top_bottom.sad() < top_top.sad();
    const bool bottom_crosses = bottom_top.sad() < bottom_bottom.sad();
    const step_track& top = top_crosses ? top_bottom : top_top;
    const step_track& bottom = bottom_crosses ? bottom_top : bottom_bottom;
    if (frame.sad() <= top.sad() + bottom.sad())
        return motion(frame.result(context));
    return {in_frame_lines(top.result(context)), top_crosses,
            in_frame_lines(bottom.result(context)), !bottom_crosses};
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
