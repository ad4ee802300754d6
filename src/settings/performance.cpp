#include "settings/performance.h"

#include "core/sequence_params.h"
#include "settings/level_limits.h"

#include <algorithm>

namespace tarvex {
namespace {

constexpr int widest_f_code = 5; // the vertical limit of every level but the low one

struct search_range {
    int pixels;
    int f_code;
};

search_range range_over(const mpeg_v_settings& s, int distance, int64_t step)
{
    const bool narrow = is_mpeg1_type(s.video_type) || s.level == TVX_LEVEL_LOW;
    const int64_t cap = f_code_range(narrow ? constrained_f_code : widest_f_code);
    // A step that rounded to 0 would make a record that the check refuses.
    const int64_t wanted = distance * std::clamp<int64_t>(step, 1, cap);
    const int pixels = static_cast<int>(std::clamp<int64_t>(wanted, 0, cap));

    const int last_f_code = s.constrained_parameters ? constrained_f_code : widest_f_code;
    int f_code = 1;
    while (f_code < last_f_code && pixels > f_code_range(f_code))
        ++f_code;
    return {pixels, f_code};
}

// `step` gives the range of one picture distance along a side of that many pixels.
template <class Step>
void set_ranges(mpeg_v_settings& s, Step step)
{
    set_motion_data(s, step(int64_t{s.horizontal_size}), step(int64_t{s.vertical_size}));
}

void tune_for_quality(mpeg_v_settings& s, int64_t level)
{
    s.me_enable = 1;
    s.search_method = TVX_SEARCH_METHOD(level / 4 + 4, true);
    s.mv_qscale = level <= 15 ? 7 : 5;
    // In 512ths of the side; the last levels grow twice as fast.
    const int64_t share = level <= 22 ? level + 1 : 2 * (level - 11);
    set_ranges(s, [share](int64_t side) {
        return ((side + 32) * std::clamp<int64_t>(share, 0, INT32_MAX) + 511) >> 9;
    });
}

void tune_for_speed(mpeg_v_settings& s, int64_t level)
{
    const int64_t method = level < 2 ? level : (level - 2) / 5 + 2;
    const int64_t reach = std::max<int64_t>(level - 7, 0);
    s.me_enable = 1;
    s.search_method = TVX_SEARCH_METHOD(method, level >= 20);
    s.mv_qscale = reach == 0 ? 9 : 12;
    set_ranges(s, [reach](int64_t side) { return (reach * ((side + 32) >> 6) + 15) >> 4; });
}

// The longer side gets `level` pixels, the shorter its share of them.
void scale_ranges(mpeg_v_settings& s, int64_t level)
{
    const auto longer = std::max<int64_t>({s.horizontal_size, s.vertical_size, 0});
    set_ranges(s, [=](int64_t side) { return (level * (side + 1) + longer / 2) / (longer + 1); });
}

} // namespace

void set_performance(mpeg_v_settings& settings, int mode, int level)
{
    // Past the last level the methods would run out of the documented ones.
    constexpr int last_level = 31;
    const int tuning_level = std::clamp(level, 0, last_level);
    if (mode == TVX_PERFORMANCE_QUALITY)
        tune_for_quality(settings, tuning_level);
    else if (mode == TVX_PERFORMANCE_SPEED)
        tune_for_speed(settings, tuning_level);
    else
        scale_ranges(settings, level);
}

void set_motion_data(mpeg_v_settings& settings, int64_t horizontal_step, int64_t vertical_step)
{
    const int m = settings.p_frame_distance;
    for (int d = 0; d < std::clamp(m, 1, max_p_frame_distance); ++d) {
        mpeg_v_motion_data& entry = settings.motion_data[d];
        const int forward_distance = d == 0 ? m : d;
        const search_range x = range_over(settings, forward_distance, horizontal_step);
        const search_range y = range_over(settings, forward_distance, vertical_step);
        entry.sxf = x.pixels;
        entry.syf = y.pixels;
        entry.forw_hor_f_code = x.f_code;
        entry.forw_vert_f_code = y.f_code;
        if (d == 0)
            continue;

        const search_range back_x = range_over(settings, m - d, horizontal_step);
        const search_range back_y = range_over(settings, m - d, vertical_step);
        entry.sxb = back_x.pixels;
        entry.syb = back_y.pixels;
        entry.back_hor_f_code = back_x.f_code;
        entry.back_vert_f_code = back_y.f_code;
    }
}

} // namespace tarvex
