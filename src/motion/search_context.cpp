#include "motion/search_context.h"

#include <utility>

namespace tarvex {
namespace {

// From here on every threshold that the quantiser enters is beyond the reach of any distortion.
// Below 0 vectors are priced by activity, as at 0.
constexpr int max_me_qscale = 1024;

// The range of the largest f_code.
constexpr int max_range = f_code_range(9);

coding_kind kind_of(const picture_params& pic)
{
    if (pic.is(pic_type::i))
        return coding_kind::intra;
    if (pic.is(pic_type::p))
        return coding_kind::predicted;
    return pic.backward_only ? coding_kind::backward_only : coding_kind::bidirectional;
}

int frame_distance(const picture_params& pic, direction dir)
{
    if (pic.is(pic_type::p))
        return pic.waiting_b + 1;
    return dir == forward ? pic.b_index + 1 : pic.waiting_b - pic.b_index;
}

constexpr int ratio(int a, int b)
{
    return (field_scale::unit * a + b / 2) / b;
}

field_scale scale_of(const picture_params& pic, direction dir)
{
    const int equal = 2 * std::max(frame_distance(pic, dir), 1);
    // The field that is shown first lies nearer to the forward reference's other field.
    std::array opposite{equal + 1, equal - 1};
    if (pic.top_field_first == (dir == forward))
        std::swap(opposite[0], opposite[1]);
    return {{ratio(equal, opposite[0]), ratio(equal, opposite[1])},
            {ratio(opposite[0], equal), ratio(opposite[1], equal)}};
}

} // namespace

search_context::search_context(const kernel_table& kernel_set, const sequence_params& seq,
                               const picture_params& picture, const picture_set& picture_planes)
    : kernels(kernel_set), pic(picture), pictures(picture_planes),
      method(method_of(seq.search_method)), half_pel(refines_to_half_pel(seq.search_method)),
      me_qscale(std::clamp(seq.me_qscale, 0, max_me_qscale)), kind(kind_of(picture)),
      stride(seq.coded_width), positions{{}, xy{seq.coded_width, seq.coded_height} + -mb_size}
{
    for (const direction dir : directions) {
        range_limit[dir] = window{{}, {max_range, max_range}}.clamp(pic.range_limit[dir]);
        search_range[dir] = window{{}, range_limit[dir]}.clamp(pic.search_range[dir]);
        scale[dir] = scale_of(pic, dir);
    }
}

} // namespace tarvex
