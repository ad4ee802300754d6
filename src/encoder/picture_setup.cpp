/*
 * Derives from a picture's type and place in the stream what the coder and the host records need
 * to know about it. set_picture_params settles where the GOP starts before anything is counted
 * from there, and compute_picture_times reads the temporal reference that it leaves behind.
 * Results go into `pic` or back to the caller and nothing else is kept, so a picture whose type
 * has changed can be put through again. The field flags and the times work out pulldown separately
 * and have to agree on which frames are the long ones.
 */
#include "encoder/picture_setup.h"

#include "core/numeric.h"

#include <algorithm>
#include <array>

namespace tarvex {
namespace {

struct search_limits {
    xy f_code{unused_f_code, unused_f_code};
    xy range{1, 1};
};

search_limits limits_of(const mpeg_v_motion_data& entry, direction dir)
{
    if (dir == forward)
        return {{entry.forw_hor_f_code, entry.forw_vert_f_code}, {entry.sxf, entry.syf}};
    return {{entry.back_hor_f_code, entry.back_vert_f_code}, {entry.sxb, entry.syb}};
}

// Entry 0 is that of P pictures, and the ones after it belong to the B pictures of a run by
// position. With `motion_data_count` 3, `b_index` 1 takes entry 2, while `b_index` 2 would need
// entry 3 and gets the forward half of entry 0.
search_limits limits_of(const picture_params& pic, const sequence_params& seq, direction dir)
{
    if (pic.is(pic_type::i) || (pic.is(pic_type::p) && dir == backward))
        return {};
    // The host may hand in longer runs of B pictures than the settings have entries for. Those
    // pictures search as far as a P picture, both ways.
    const bool has_entry = pic.is(pic_type::b) && pic.b_index + 1 < seq.motion_data_count;
    return has_entry ? limits_of(seq.motion_data[pic.b_index + 1], dir)
                     : limits_of(seq.motion_data[0], forward);
}

void set_search_limits(picture_params& pic, const sequence_params& seq)
{
    for (const direction dir : directions) {
        auto [f_code, range] = limits_of(pic, seq, dir);
        // The larger code wins so that neither component loses range: 2 and 1 become 2 and 2.
        if (!seq.mpeg2) // one f_code serves both components
            f_code.x = f_code.y = std::max(f_code.x, f_code.y);
        const xy limit{f_code_range(f_code.x), f_code_range(f_code.y)};
        pic.f_code[dir] = f_code;
        pic.range_limit[dir] = limit;
        // A vector beyond the reach of its f_code could not be written, so the search stops there.
        pic.search_range[dir] = {std::min(range.x, limit.x), std::min(range.y, limit.y)};
    }
}

struct field_flags {
    bool top_field_first;
    bool repeat_first_field;
};

field_flags field_flags_of(const sequence_params& seq, int display_tc)
{
    constexpr std::array<field_flags, 4> cadence{
        {{true, false}, {true, true}, {false, false}, {false, true}}};

    if (seq.pulldown == TVX_PULLDOWN_NONE)
        return {seq.topfirst, seq.repeatfirst};
    if (seq.pulldown_22())
        return {false, true};
    if (seq.progressive_sequence) // a frame is shown three times with the first flag, else twice
        return {((display_tc & 1) != 0) != seq.pulldown_23(), true};
    // Under 3:2 the frames last 2, 3, 2, 3 fields, and each three changes the field that the next
    // frame starts with, hence four entries. 2:3 enters one place later: `display_tc` 3 gives 4 %
    // 4 = 0.
    return cadence[((display_tc & 3) + (seq.pulldown_23() ? 1 : 0)) % cadence.size()];
}

// Under 3:2 pulldown frames last a short and a long time in turn.
picture_times pulldown_times(const sequence_params& seq, int64_t decoded, int64_t shown,
                             int64_t into_gop)
{
    const int64_t period = seq.frame_duration;
    const int64_t brief = seq.progressive_sequence ? 2 * period : period;
    const int64_t extra = seq.progressive_sequence ? period : period / 2;
    const int64_t even = seq.pulldown_23() ? brief + extra : brief;
    const int64_t odd = seq.pulldown_23() ? brief : brief + extra;
    const auto duration = [&](int64_t frames, int64_t first) {
        return (even + odd) * (frames / 2) + (frames % 2 != 0 ? first : 0);
    };
    // A picture's decode time is the present time of the number before it, which is why 3:2 takes
    // `extra` off. Interlaced with a period of 1000, decoding falls at 0, 1000, 2000, 3500 and
    // showing at 1000, 2000, 3500.
    return {
        .decode_time = duration(decoded, odd) - (!seq.pulldown_23() && decoded != 0 ? extra : 0),
        .present_time = duration(shown, even) + brief,
        .i_offset = duration(into_gop, even),
    };
}

} // namespace

void set_picture_params(picture_params& pic, const sequence_params& seq)
{
    const pic_type type = pic.picture_type;
    if (type == pic_type::i) {
        pic.gop_start = pic.coded_count;
        pic.last_i_number = pic.display_number;
    }
    pic.display_tc = wrapping_add(pic.display_number, pic.temporal_offset);
    pic.temporal_reference = pic.display_number - pic.gop_start;
    pic.backward_only =
        type == pic_type::b && pic.closed_gop && pic.display_number < pic.last_i_number;
    pic.reconstruct = seq.stats_level != 0 || (is_anchor(type) && seq.i_frame_distance > 1);

    set_search_limits(pic, seq);
    pic.frame_pred_frame_dct = seq.frame_pred_dct_tab[type];
    pic.q_scale_type = seq.qscale_tab[type];
    pic.intra_vlc_format = seq.intravlc_tab[type];
    pic.alternate_scan = seq.altscan_tab[type];

    const field_flags flags = field_flags_of(seq, pic.display_tc);
    pic.top_field_first = flags.top_field_first;
    pic.repeat_first_field = flags.repeat_first_field;
    pic.progressive_frame = seq.progressive_frame;
}

picture_times compute_picture_times(const picture_params& pic, const sequence_params& seq)
{
    // Widened before the addition, so that large offsets do not overflow an int.
    const int64_t offset = int64_t{seq.frame_number_offset} + seq.temporal_offset;
    const int64_t decoded = offset + pic.coded_count;
    const int64_t shown = offset + pic.display_number;
    const int64_t into_gop = pic.is(pic_type::i) ? pic.temporal_reference : 0;
    if (seq.pulldown_32())
        return pulldown_times(seq, decoded, shown, into_gop);
    const int64_t period = seq.frame_duration;
    return {period * decoded, period * (shown + 1), period * into_gop};
}

} // namespace tarvex
