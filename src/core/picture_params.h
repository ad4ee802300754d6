// The picture being coded, and its place in the stream.
#pragma once

#include "core/quantiser.h"
#include "core/syntax.h"

#include <array>
#include <cstdint>

namespace tarvex {

// A horizontal and a vertical value.
struct xy {
    int x = 0;
    int y = 0;
};

// Which reference a skipped picture repeats.
enum class skip_kind : int32_t { none = 0, repeat_forward = 1, repeat_backward = 2 };

// Values of `rc_request`. From `none` up each skips more than the one before.
namespace skip_request {
inline constexpr int not_planned = -2; // the bit-target step decides on no skips
inline constexpr int forbidden = -1;   // abort rather than skip
inline constexpr int none = 0;
inline constexpr int first_b = 1;
inline constexpr int outer_b = 2;
inline constexpr int all_b = 3;
inline constexpr int all = 4; // the P picture too
} // namespace skip_request

struct picture_params {
    pic_type picture_type = pic_type::none;
    // A B picture shown before the I picture of a closed GOP, which has no forward reference.
    bool backward_only = false;

    // Frame numbers count the frames handed in, in display order.
    int display_number = 0;
    int display_tc = 0;    // display_number + temporal_offset
    int gop_start = 0;     // the first frame of the GOP
    int last_i_number = 0; // the GOP's I picture
    int coded_count = 0;   // pictures coded before this one
    int temporal_reference = 0;
    int temporal_offset = 0; // that of the settings, until a forced frame renumbers the stream
    bool closed_gop = false;

    // The group: an anchor and the B pictures shown before it.
    int waiting_b = 0; // how many B pictures it has
    int b_index = 0;   // which of them this is
    int rc_request = skip_request::none;
    bool hold_word = false; // a VBV underflow aborts the run

    skip_kind skip_mode = skip_kind::none;
    bool reconstruct = false;

    // By direction. `f_code` is the largest that the settings allow until motion estimation lowers
    // it to what the vectors need; the ranges, in whole pixels, stay.
    std::array<xy, 2> f_code{};
    std::array<xy, 2> range_limit{};  // what the settings' f_codes can express
    std::array<xy, 2> search_range{}; // at most `range_limit`

    pic_structure picture_structure = pic_structure::frame;
    bool top_field_first = false;
    bool repeat_first_field = false;
    bool progressive_frame = false;
    bool frame_pred_frame_dct = false;
    bool q_scale_type = false;
    bool intra_vlc_format = false;
    bool alternate_scan = false;
    quant_matrices matrices;

    bool is(pic_type type) const { return picture_type == type; }
    bool skipped() const { return skip_mode != skip_kind::none; }
};

} // namespace tarvex
