// Each search starts where the one before it ended, over a smaller range when that result looks
// reliable. A field's result counts half pels across and half field lines, which is to say frame
// lines, down.
#include "motion/field_search.h"

namespace tarvex {
namespace {

constexpr int top = 0;
constexpr int bottom = 1;

// Half a line in the units of `field_scale`: how far the fields lie apart.
constexpr int parity_shift = field_scale::unit / 2;

// Field vectors further apart than this, in ranges of the frame search, mean interlaced motion.
constexpr int widest_frame_search = 2;

constexpr xy in_half_pels_across(xy position)
{
    return {2 * position.x, position.y};
}

constexpr xy in_whole_pels_across(xy result)
{
    return {result.x >> 1, result.y};
}

// From a range in frame lines to ranges in field lines.
constexpr xy wide_range(xy range)
{
    return {range.x, (range.y + 1) >> 1};
}

constexpr xy narrow_range(xy range)
{
    return {(range.x + 1) >> 1, (range.y + 3) >> 2};
}

class field_searcher {
public:
    field_searcher(const mb_site& site, const mb_blocks& blocks, direction dir, xy centre, xy range)
        : site_(site), blocks_(blocks), dir_(dir), scale_(site.context.scale[dir].to_opposite),
          bounds_(site.bounds(dir).of_field()), centre_(centre), range_(range),
          home_(in_half_pels_across(site.at))
    {
    }

    field_search_result run() const
    {
        const match top_top = search(top, top, centre_, in_field_lines(range_));
        const match top_bottom = search_top_from_bottom(top_top.at);

        const bool strayed = length(in_whole_pels_across(top_top.at) - centre_) > reach() >> 1;
        const xy range = strayed ? wide_range(range_) : narrow_range(range_);
        const xy halfway{(top_top.at.x + 2 * centre_.x + 2) >> 2,
                         (top_top.at.y + centre_.y + 1) >> 1};
        const match bottom_bottom =
            search(bottom, bottom, strayed ? halfway : in_whole_pels_across(top_top.at), range);
        const match bottom_top = search_bottom_from_top(bottom_bottom.at, range);

        // Ties go to the reference field of the same parity.
        const bool top_crosses = top_bottom.distortion < top_top.distortion;
        const bool bottom_crosses = bottom_top.distortion < bottom_bottom.distortion;
        const match& upper = top_crosses ? top_bottom : top_top;
        const match& lower = bottom_crosses ? bottom_top : bottom_bottom;
        const match frame = search_frame(top_top.at, bottom_bottom.at);
        return {motion(frame.at), frame.distortion,
                motion(in_frame_lines(upper.at - home_), top_crosses,
                       in_frame_lines(lower.at - home_), !bottom_crosses),
                upper.distortion + lower.distortion};
    }

private:
    int reach() const { return range_.x + range_.y; }

    // `centre` counts frame lines, `range` field lines.
    match search(int field, int from_field, xy centre, xy range) const
    {
        return me_block_search(site_.context, field == top ? blocks_.top : blocks_.bottom,
                               {site_.reference(dir_), from_field * site_.context.stride, bounds_,
                                in_field_lines(centre), range});
    }

    match search_top_from_bottom(xy top_top) const
    {
        const xy given = in_half_pels_across(centre_);
        const bool reliable =
            length(top_top - home_) < reach() >> 1 || length(top_top - given) < reach() >> 2;
        const xy scaled = ((reliable ? top_top : given) - home_) * scale_[top];
        return search(top, bottom, site_.at + xy{scaled.x >> 9, (scaled.y - parity_shift) >> 8},
                      reliable ? narrow_range(range_) : wide_range(range_));
    }

    match search_bottom_from_top(xy bottom_bottom, xy range) const
    {
        const bool reliable = length(in_frame_lines(bottom_bottom - home_)) < range.x + range.y;
        const xy start = reliable ? in_whole_pels_across(bottom_bottom) : centre_;
        const xy scaled = (start - site_.at) * scale_[bottom];
        return search(bottom, top, site_.at + xy{scaled.x >> 8, (scaled.y + parity_shift) >> 8},
                      reliable ? narrow_range(range) : range);
    }

    match search_frame(xy top_top, xy bottom_bottom) const
    {
        const xy apart = each_abs(top_top - bottom_bottom);
        const xy range{(apart.x + 7) >> 3, (apart.y + 3) >> 2};
        if (site_.mb.dct_type && std::max(range.x, range.y) > widest_frame_search)
            return {{}, unmeasured};

        const xy sum = top_top + bottom_bottom;
        const xy between{(sum.x + 3) >> 2, (sum.y + 1) >> 1};
        return mb_frame_search(site_, blocks_.frame, dir_, between, each_max(range, {1, 1}));
    }

    const mb_site& site_;
    const mb_blocks& blocks_;
    direction dir_;
    std::array<int, 2> scale_;
    window bounds_; // in field lines
    xy centre_;
    xy range_;
    xy home_; // the result that stands for no motion
};

} // namespace

field_search_result mb_field_search(const mb_site& site, const mb_blocks& blocks, direction dir,
                                    xy centre, xy range)
{
    return field_searcher(site, blocks, dir, centre, range).run();
}

} // namespace tarvex
