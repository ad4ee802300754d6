// The limits of the MPEG-2 profiles and levels, and their MPEG-1 forerunner, constrained
// parameters.
#include "settings/rule_check.h"

#include "settings/level_limits.h"
#include "settings/load_settings.h"

#include <algorithm>

namespace tarvex {
namespace {

// Checks the coding tools that a profile permits, apart from the sizes and rates of its level. It
// needs no row of level_table, so it also applies to a pair that has none.
void check_profile_tools(rule_check& c, const mpeg_v_settings& s)
{
    const bool has_422 = one_of(s.profile, TVX_PROFILE_HIGH, TVX_PROFILE_422);
    // A distance of 1 between P frames leaves no room for B pictures, which the simple profile
    // does not have.
    c.require(s.profile != TVX_PROFILE_SIMPLE || s.p_frame_distance == 1, CHK_SYNTAX + 0x22,
              "V073:Invalid video profile/ P frame distance(%d) combination", s.p_frame_distance);
    if (has_422)
        c.require(one_of(s.chroma_format, TVX_CHROMA_420, TVX_CHROMA_422), CHK_SYNTAX + 0x24,
                  "V075:Invalid video profile/chroma format combination");
    else
        c.require(s.chroma_format == TVX_CHROMA_420, CHK_SYNTAX + 0x23,
                  "V074:Invalid video profile/chroma format combination");

    // Applies to repeatfirst set by hand, not to pulldown. The rate codes rise with the rate, so
    // the first rule shuts out 23.976 and 24. In a progressive sequence a repeated field means a
    // repeated whole frame, and the second rule then leaves only 59.94 and 60.
    if (s.profile != TVX_PROFILE_HIGH && s.pulldown == TVX_PULLDOWN_NONE && s.repeatfirst) {
        c.require(s.frame_rate_code >= TVX_FPS_25, CHK_SYNTAX + 0x25,
                  "V076:Invalid video profile/frame rate(%.2ffps)/repeatfirst(%d) combination",
                  frame_rate(s), s.repeatfirst);
        c.require(s.frame_rate_code >= TVX_FPS_59_94 || !s.progressive_sequence, CHK_SYNTAX + 0x26,
                  "V077:Invalid video profile/frame rate(%.2ffps)/progressive "
                  "sequence(%d)/repeatfirst(%d) combination",
                  frame_rate(s), s.progressive_sequence, s.repeatfirst);
    }
    // Value 3 stands for 11-bit DC coefficients, which only the high and 4:2:2 profiles may use.
    c.require(has_422 || s.dc_precision != 3, CHK_SYNTAX + 0x27,
              "V078:Invalid video profile/DC precision combination");
}

void check_level_f_codes(rule_check& c, const mpeg_v_settings& s, const level_limits& limits)
{
    const int across = limits.hor_f_code;
    // A field has half the lines of its frame, so vertical vectors need one code less: a limit of
    // 5 becomes 4. The floor of 0 matters for the all-zero row that check_profile_and_level passes
    // for an undefined pair.
    const int down = std::max(limits.vert_f_code - (s.fieldpic ? 1 : 0), 0);
    for (int i = 0; i < motion_entries(s); ++i) {
        const mpeg_v_motion_data& entry = s.motion_data[i];
        c.require(entry.forw_hor_f_code <= across, CHK_SYNTAX + 0x17,
                  "V080:Invalid video motion_data[%d].forw_hor_f_code (%d), must be <= %d", i,
                  entry.forw_hor_f_code, across);
        c.require(entry.forw_vert_f_code <= down, CHK_SYNTAX + 0x18,
                  "V081:Invalid video motion_data[%d].forw_vert_f_code (%d), must be <= %d", i,
                  entry.forw_vert_f_code, down);
        // Entry 0 is held to forward limits only; the later entries have backward vectors to check
        // as well.
        if (i == 0)
            continue;
        c.require(entry.back_hor_f_code <= across, CHK_SYNTAX + 0x1B,
                  "V082:Invalid video motion_data[%d].back_hor_f_code (%d), must be <= %d", i,
                  entry.back_hor_f_code, across);
        c.require(entry.back_vert_f_code <= down, CHK_SYNTAX + 0x1C,
                  "V083:Invalid video motion_data[%d].back_vert_f_code (%d), must be <= %d", i,
                  entry.back_vert_f_code, down);
    }
}

void check_level(rule_check& c, const mpeg_v_settings& s, const level_limits& limits)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    // Lower numbers are higher levels, so `s.level < TVX_LEVEL_MAIN` means high or high-1440. Only
    // those two may run faster than 30 frames per second.
    c.require(s.frame_rate_code <= TVX_FPS_30 || s.level < TVX_LEVEL_MAIN, CHK_SYNTAX + 0x28,
              "V079:Invalid video level/frame rate(%.2ffps) combination", frame_rate(s));
    check_level_f_codes(c, s, limits);

    c.require(h <= limits.width, CHK_SYNTAX + 0x29,
              "V084:Invalid video horizontal size(%d)/profile/level combination, must be <= %d", h,
              limits.width);
    // The 4:2:2 profile may trade width for height.
    c.require(v <= limits.height || s.profile == TVX_PROFILE_422, CHK_SYNTAX + 0x2A,
              "V085:Invalid video vertical size(%d)/profile/level combination, must be <= %d", v,
              limits.height);

    // Counts the luminance samples of whole macroblocks, not of the visible picture. 720x576 at 25
    // is 45 * 36 = 1620 macroblocks, times 256 and 25 = 10368000, exactly the limit of main
    // profile at main level.
    const double samples =
        frame_rate(s) * 256 * static_cast<double>(macroblocks_in(h) * macroblock_rows(s));
    // Rows of profiles without 4:2:2 hold 0 in samples_422, so a 4:2:2 picture fails there at any
    // size.
    const int most_samples =
        s.chroma_format == TVX_CHROMA_422 ? limits.samples_422 : limits.samples_420;
    c.require(
        trunc_to(samples) <= most_samples, CHK_SYNTAX + 0x2B,
        "V086:Invalid video horizontal size(%d)/vertical size(%d)/frame rate(%.2ffps) combination",
        h, v, frame_rate(s));

    // The product stays within an int: the largest row, 300, gives 300000000.
    const int most_bits = limits.mbit_rate * 1'000'000;
    c.require(peak_rate(s) <= most_bits, CHK_SYNTAX + 0x09,
              "V087:Invalid video bit rate(%s)/level combination, must be <= %d",
              record_value(peak_rate(s)).c_str(), most_bits);
    // Tests the setting as given. 0 asks for an automatic size and passes; vbv_buffer_size_of
    // chooses that size later.
    c.require(s.vbv_buffer_size <= limits.vbv_buffer_size, CHK_SYNTAX + 0x0D,
              "V088:Invalid video vbv buffer size(%d)/level combination, must be <= %d",
              s.vbv_buffer_size, limits.vbv_buffer_size);
}

} // namespace

void check_profile_and_level(rule_check& c, const mpeg_v_settings& s)
{
    const bool known_profile =
        one_of(s.profile, TVX_PROFILE_HIGH, TVX_PROFILE_MAIN, TVX_PROFILE_SIMPLE, TVX_PROFILE_422);
    const bool known_level = one_of(s.level, TVX_LEVEL_HIGH, TVX_LEVEL_HIGH_1440, TVX_LEVEL_MAIN,
                                    TVX_LEVEL_LOW, TVX_LEVEL_UNLIMITED);
    c.require(known_profile, CHK_SYNTAX + 0x1F,
              "V070:Invalid video MPEG2 profile (%d), must be 1, 4, 5 or 7", s.profile);
    c.require(known_level, CHK_SYNTAX + 0x20,
              "V071:Invalid video MPEG2 level (%d), must be 4, 6, 8 or 10", s.level);
    // An unknown profile or level has no limits to compare with, and an unlimited one needs none.
    if (!known_profile || !known_level || is_unlimited(s))
        return;

    const level_limits* limits = find_level_limits(s.profile, s.level);
    c.require(limits != nullptr, CHK_SYNTAX + 0x21, "V072:Invalid video profile/level combination");
    check_profile_tools(c, s);
    // A pair of known values may still lack a row, such as simple profile at high level. It is
    // then measured against zeros, which avoids reading through a null pointer and makes any
    // positive size or rate exceed its limit.
    check_level(c, s, limits ? *limits : level_limits{});
}

void check_constrained_limits(rule_check& c, const mpeg_v_settings& s)
{
    constexpr int most_bits = 1'856'000;
    const int flag = s.constrained_parameters;
    const int buffer_size = vbv_buffer_size_of(s);
    // Rows are counted with macroblocks_in, not with macroblock_rows as in check_level, so the
    // height is simply measured in macroblocks.
    const auto macroblocks =
        static_cast<double>(macroblocks_in(s.horizontal_size) * macroblocks_in(s.vertical_size));
    // All three bounds are needed. 768x576 meets the first two but has 48 * 36 = 1728 macroblocks;
    // 352x288 has 22 * 18 = 396 and just fits.
    const bool small = s.horizontal_size <= 768 && s.vertical_size <= 576 && macroblocks <= 396;
    // 9900 macroblocks per second is 352x288 at 25 (396 * 25) or 352x240 at 30 (330 * 30). 352x288
    // at 30 would need 11880 and fails.
    const bool slow = frame_rate(s) * macroblocks <= 9900 && s.frame_rate_code <= TVX_FPS_30;
    c.require(small && slow, CHK_SYNTAX + 0x30,
              "V139:Invalid video constrained parameters setting (%d) for width/height/frame rate",
              flag);
    c.require(peak_rate(s) <= most_bits, CHK_SYNTAX + 0x09,
              "V140:Invalid video bit rate(%s)/constrained(%d) combination, must be <= %d",
              record_value(peak_rate(s)).c_str(), flag, most_bits);
    // Uses the settled size, so an automatic buffer is checked too, unlike the raw setting in
    // check_level.
    c.require(buffer_size <= constrained_vbv_size, CHK_SYNTAX + 0x0D,
              "V141:Invalid video vbv buffer(%d)/constrained(%d) combination, must be <= 20",
              buffer_size, flag);

    // The bound is the same for horizontal and vertical codes and makes no allowance for field
    // pictures. As in check_level_f_codes, entry 0 has only its forward codes checked.
    for (int i = 0; i < motion_entries(s); ++i) {
        const mpeg_v_motion_data& entry = s.motion_data[i];
        c.require(entry.forw_hor_f_code <= constrained_f_code, CHK_SYNTAX + 0x17,
                  "V142:Invalid video motion_data[%d].forw_hor_f_code (%d) for MPEG1, must be <= 4",
                  i, entry.forw_hor_f_code);
        c.require(
            entry.forw_vert_f_code <= constrained_f_code, CHK_SYNTAX + 0x18,
            "V143:Invalid video motion_data[%d].forw_vert_f_code (%d) for MPEG1, must be <= 4", i,
            entry.forw_vert_f_code);
        if (i == 0)
            continue;
        c.require(entry.back_hor_f_code <= constrained_f_code, CHK_SYNTAX + 0x1B,
                  "V144:Invalid video motion_data[%d].back_hor_f_code (%d) for MPEG1, must be <= 4",
                  i, entry.back_hor_f_code);
        c.require(
            entry.back_vert_f_code <= constrained_f_code, CHK_SYNTAX + 0x1C,
            "V145:Invalid video motion_data[%d].back_vert_f_code (%d) for MPEG1, must be <= 4", i,
            entry.back_vert_f_code);
    }
}

// Refuses two settings that cannot go with constrained parameters at all, then applies the numeric
// limits. It does not test whether the flag is set: `flag` only appears in the messages, so the
// decision to call lies with the caller.
void check_constrained_parameters(rule_check& c, const mpeg_v_settings& s)
{
    const int flag = s.constrained_parameters;
    // MPEG-1 gives a variable rate no peak: its bit_rate says only that the rate varies, by a value
    // far above any that a constrained stream may carry.
    c.require(is_cbr(s), CHK_SYNTAX + 0x09,
              "V303:Invalid video rate mode(%d)/constrained(%d) combination, a constrained MPEG-1 "
              "stream must have a constant bit rate",
              s.rate_mode, flag);
    c.require((s.feature_flags & TVX_FEATURE_CONSTANT_FRAME_SIZE) == 0, CHK_SYNTAX + 0x09,
              "V304:Invalid video constant frame size/constrained(%d) combination, pictures of one "
              "size are coded at 10000000 bit/s or more",
              flag);
    check_constrained_limits(c, s);
}

} // namespace tarvex
