/*
 * Draws encoder settings by starting from a preset and changing it step by step. Each change works
 * on a copy, which replaces the settings only if the syntax check passes and the picture stays
 * small, so one bad draw does not spoil the changes before it. Later changes build on the accepted
 * ones.
 */
#include "hostile_settings.h"

#include "support/encoder_host.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tarvex::test {
namespace {

constexpr int max_macroblocks = 260;
// One row or column of all 260 macroblocks is 4160 samples long, which leaves room for the 4112 of
// choose_extreme_size.
constexpr int max_size = 16 * max_macroblocks;

void choose_size(mpeg_v_settings& s, choices& in)
{
    // Either anything from 16 to 95, or whole macroblocks: 16, 32, 48 or 64.
    const auto side = [&] { return in.one_in(2) ? 16 + in.below(80) : 16 * (1 + in.below(4)); };
    s.horizontal_size = side();
    s.vertical_size = side();
}

// Around the limits of the smoothing filters, the slice start codes and the size fields.
void choose_extreme_size(mpeg_v_settings& s, choices& in)
{
    // The other side stays at 16, so a length of 4112 comes to 257 macroblocks and fits the limit.
    // An assignment evaluates its right side first: the length is drawn before the side that
    // receives it.
    s.horizontal_size = s.vertical_size = 16;
    (in.one_in(2) ? s.horizontal_size : s.vertical_size) =
        in.one_of({352, 720, 1920, 1936, 2784, 2800, 2816, 4095, 4096, 4112}) - in.below(2);
    s.profile = TVX_PROFILE_422;
    s.level = TVX_LEVEL_UNLIMITED;
}

// A word at any place where a field of that size starts. The search method is a single byte, which
// moves the fields behind it.
void change_any_word(mpeg_v_settings& s, choices& in)
{
    constexpr size_t motion_data = offsetof(mpeg_v_settings, motion_data);
    constexpr size_t matrices = offsetof(mpeg_v_settings, intra_matrix);
    constexpr size_t tail = offsetof(mpeg_v_settings, align_log2);
    // Counts the words outside the motion data and the matrices, then shifts the offset over each
    // gap. Were the motion data 64 bytes at 100, the matrices at 400 and the tail at 656, then 96
    // would stay, 100 would become 164, and 336 would become 400 and then 656. The second test
    // needs the offset that the first has corrected.
    size_t offset = 4 * in.below((matrices - sizeof s.motion_data + sizeof s - tail) / 4);
    if (offset >= motion_data)
        offset += sizeof s.motion_data;
    if (offset >= matrices)
        offset += tail - matrices;
    const int32_t value = in.number();
    // Copied as bytes, since the field here may have another type and need not be aligned to a
    // word.
    std::memcpy(reinterpret_cast<uint8_t*>(&s) + offset, &value, sizeof value);
}

void change_motion_data(mpeg_v_settings& s, choices& in)
{
    const auto choose = [&](int32_t& f_code, int32_t& range) {
        f_code = 1 + in.below(9);
        // The bound grows with the code, which is therefore drawn first: 7 for f_code 1, 31 for 3,
        // 2047 for 9.
        range = std::clamp(in.number(), 1, (4 << f_code) - 1);
    };
    mpeg_v_motion_data entry;
    choose(entry.forw_hor_f_code, entry.sxf);
    choose(entry.forw_vert_f_code, entry.syf);
    choose(entry.back_hor_f_code, entry.sxb);
    choose(entry.back_vert_f_code, entry.syb);
    // Starts at entry 0 or 1, so the first may keep its old ranges; all the others become the
    // same.
    std::fill(s.motion_data + in.below(2), std::end(s.motion_data), entry);
}

void change_matrices(mpeg_v_settings& s, choices& in)
{
    s.load_intra_matrix = in.below(4);
    s.load_non_intra_matrix = in.below(4);
    for (uint8_t* matrix :
         {s.intra_matrix, s.non_intra_matrix, s.chroma_intra_matrix, s.chroma_non_intra_matrix}) {
        const int first = in.one_of({16, 0, 1, 2, 7, 8, 100, 255});
        const int step = in.one_in(2) ? in.byte() : 0;
        // The sum wraps at 256, so a ramp can pass through 0: first 100 and step 3 reach 100 + 52
        // * 3 = 256, stored as 0.
        for (int i = 0; i < 64; ++i)
            matrix[i] = static_cast<uint8_t>(first + i * step);
    }
}

void change_rates(mpeg_v_settings& s, choices& in)
{
    std::array rates{in.rate(), in.rate(), in.rate()};
    // rate can return a NaN, for which these comparisons are false: no swap happens here, and a
    // NaN in the first or second place sets the minimum to 0.
    if (rates[1] > rates[2])
        std::swap(rates[1], rates[2]);
    set_variable_rate(s, rates[1], rates[2]);
    s.min_bit_rate = rates[0] <= rates[1] ? rates[0] : 0;
    s.rate_mode = in.one_of<int>({TVX_RATE_VBR, TVX_RATE_VBR, TVX_RATE_CBR, TVX_RATE_CBR,
                                  TVX_RATE_CQT, TVX_RATE_CQT_STRICT});
    // Raises low rates to 192 kbit/s. std::max returns its first argument when that is a NaN, so a
    // NaN gets through.
    if (s.rate_mode == TVX_RATE_CBR)
        set_constant_rate(s, std::max(rates[2], 192e3));
    s.cqt_quant = in.one_in(4) ? in.bits(4) : in.below(33);
}

void change_buffer(mpeg_v_settings& s, choices& in)
{
    s.vbv_buffer_size = in.one_of({1, 2, 3, 8, 20, 0});
    if (in.one_in(2))
        s.vbv_fullness_percent = in.number();
}

void change_gop(mpeg_v_settings& s, choices& in)
{
    const int m = 1 + in.below(8);
    // The first number is at least m but need not be a multiple of it: m = 3 and a draw of 5 give
    // 8 and 3.
    set_gop(s, m + (in.one_in(8) ? in.below(128) : in.below(8)), m);
    s.closed_gop_interval = in.below(3);
}

void change_pulldown(mpeg_v_settings& s, choices& in)
{
    // Comes first, so that the draws below have the last word on the fields they set.
    make_progressive(s);
    s.progressive_sequence = in.below(2);
    s.pulldown = in.below(8);
    s.frame_rate_code = 1 + in.below(8);
    s.repeatfirst = in.below(2);
    s.topfirst = in.below(2);
}

void change_tools(mpeg_v_settings& s, choices& in)
{
    for (int type = 0; type < 3; ++type) {
        // One byte settles four tables: 10, binary 1010, turns on intravlc_tab and
        // frame_pred_dct_tab. A progressive frame forces the last one on.
        const int tools = in.byte();
        s.qscale_tab[type] = tools & 1;
        s.intravlc_tab[type] = tools >> 1 & 1;
        s.altscan_tab[type] = tools >> 2 & 1;
        s.frame_pred_dct_tab[type] = s.progressive_frame || tools >> 3 & 1;
    }
    s.dc_precision = in.below(4);
}

void change_features(mpeg_v_settings& s, choices& in)
{
    // Flips a single flag, so one that the preset has set can also be cleared.
    s.feature_flags ^= in.one_of<uint32_t>(
        {TVX_FEATURE_MOTION_SCENE_CUTS, TVX_FEATURE_THUMBNAIL_SCENE_CUTS, TVX_FEATURE_CLOSED_GOPS,
         TVX_FEATURE_LEADING_B_AT_START, TVX_FEATURE_ADAPTIVE_SMOOTHING,
         TVX_FEATURE_STUDIO_RANGE_INPUT, TVX_FEATURE_HISTOGRAM_SCENE_CUTS,
         TVX_FEATURE_DVD_GOP_CHECKS, TVX_FEATURE_INPUT_TOP_FIRST, TVX_FEATURE_INPUT_BOTTOM_FIRST,
         TVX_FEATURE_CONSTANT_FRAME_SIZE, TVX_FEATURE_TIME_CODE_DATA, TVX_FEATURE_QUANT_FLOOR});
}

void change_performance(mpeg_v_settings& s, choices& in)
{
    // Drawn in a statement of its own because the order in which arguments are evaluated is
    // unspecified, and the same input must give the same settings.
    const int mode = in.below(4);
    tarvexVideoPerformance(&s, mode, in.number());
}

void lift_limits(mpeg_v_settings& s, choices& in)
{
    make_422(s);
    s.level = TVX_LEVEL_UNLIMITED;
    s.chroma_format = in.one_of<int>({TVX_CHROMA_422, TVX_CHROMA_420, TVX_CHROMA_422, 3});
    s.constrained_parameters = 0;
}

void change_method(mpeg_v_settings& s, choices& in)
{
    s.search_method = in.one_in(2) ? in.byte() : in.below(TVX_SEARCH_METHOD(18, 0));
}

void change_format(mpeg_v_settings& s, choices& in)
{
    if (in.one_in(8))
        choose_extreme_size(s, in);
    else
        make_422(s);
}

using change = void (*)(mpeg_v_settings&, choices&);

change choose_change(choices& in)
{
    // A quarter of the draws go to any word, 3 in 16 to the features and the rest to the list,
    // where a repeated name counts double.
    if (in.one_in(4))
        return change_any_word;
    if (in.one_in(4))
        return change_features;
    return in.one_of({change_rates, change_buffer, change_gop, change_gop, change_pulldown,
                      change_tools, change_matrices, change_motion_data, change_performance,
                      change_method, change_method, change_format, lift_limits});
}

// The rules of the delivery formats run too, for the sake of their own arithmetic.
bool is_acceptable(const mpeg_v_settings& s)
{
    // The size limits come before the product: without them a side near INT_MAX would overflow in
    // macroblocks_of.
    return tarvexVideoCheckSettings(&s) < CHK_SYNTAX && s.horizontal_size <= max_size &&
           s.vertical_size <= max_size && macroblocks_of(s) <= max_macroblocks;
}

} // namespace

mpeg_v_settings choose_settings(choices& in)
{
    const int code = in.one_in(2) ? in.below(TVX_TYPE_XDCAM_EX_720_VBR_35 + 1)
                                  : in.one_of<int>({TVX_TYPE_MPEG2, TVX_TYPE_MPEG1, TVX_TYPE_DVD});
    mpeg_v_settings settings;
    // Has to come before choose_size, since the record starts uninitialised and the preset would
    // overwrite the size.
    tarvexVideoDefaults(&settings, code, in.below(2));
    choose_size(settings, in);

    const auto attempt = [&](change make) {
        mpeg_v_settings changed = settings;
        make(changed, in);
        // A refused copy goes through one more check with all options; whatever that does to it is
        // lost, as the copy is dropped.
        if (is_acceptable(changed))
            settings = changed;
        else
            tarvexVideoChkSettings(nullptr, &changed, CHK_OPT_ALL, nullptr);
    };
    // At a preset's own rate, pictures this small leave the rate control nothing to do.
    if (!in.one_in(8)) {
        attempt(change_rates);
        attempt(change_buffer);
    }
    for (int count = in.below(16); count > 0; --count)
        attempt(choose_change(in));
    return settings;
}

} // namespace tarvex::test
