// The rules of the high-definition discs, HD DVD and Blu-ray. Each has one code for all its rules.
#include "settings/rule_check.h"

namespace tarvex {
namespace {

// Serves the sizes that may carry either shape. It looks at the aspect code alone, so callers
// follow it with require_aspect_at to tie that code to a display width.
void require_either_aspect(rule_check& c, const mpeg_v_settings& s)
{
    c.require(is_4_3_or_16_9(s), CHK_HDDVD, "V505:Invalid aspect ratio, should be 16:9 or 4:3");
}

// A display of `shown` pixels has that shape.
void require_aspect_at(rule_check& c, const mpeg_v_settings& s, int shown, int aspect_ratio)
{
    // A display width other than `shown` passes without a check, so calls for different widths can
    // follow one another and at most one of them applies.
    if (s.display_horizontal_size == shown)
        c.require(s.aspect_ratio == aspect_ratio, CHK_HDDVD,
                  "V503:Invalid aspect ratio, should be %s",
                  aspect_ratio == TVX_ASPECT_4_3 ? "4:3" : "16:9");
}

// A widescreen picture is shown whole, or cut to three quarters of its width.
void require_widescreen_aspects(rule_check& c, const mpeg_v_settings& s)
{
    require_aspect_at(c, s, s.horizontal_size, TVX_ASPECT_16_9);
    // The product is taken before the division, because 3 / 4 on its own is 0 in whole numbers.
    // 1920 gives 1440, 1440 gives 1080, 1280 gives 960 and 960 gives 720.
    require_aspect_at(c, s, s.horizontal_size * 3 / 4, TVX_ASPECT_4_3);
}

// The caller decides whether the pulldown holds; `one` and `other` only fill the message and play
// no part in the test.
void require_pulldown(rule_check& c, bool holds, const char* one, const char* other)
{
    c.require(holds, CHK_HDDVD, "V511:Invalid pulldown flag, should be %s or %s", one, other);
}

// The message knows two rates, and a code other than TVX_FPS_25 reads as 23.97. Callers therefore
// pass only TVX_FPS_25 or TVX_FPS_23_976.
void require_pulldown_rate(rule_check& c, const mpeg_v_settings& s, int frame_rate_code)
{
    c.require(s.frame_rate_code == frame_rate_code, CHK_HDDVD,
              "V512:Invalid frame rate/pulldown combination, should be %s",
              frame_rate_code == TVX_FPS_25 ? "25" : "23.97");
}

// Film that is coded at 23.976 and spread over interlaced fields. The progressive forms,
// TVX_PULLDOWN_32P and TVX_PULLDOWN_23P, fail here, and so does a stream coded at 29.97 that also
// asks for pulldown.
void require_interlaced_film(rule_check& c, const mpeg_v_settings& s)
{
    require_pulldown(c, one_of(s.pulldown, TVX_PULLDOWN_32, TVX_PULLDOWN_23), "3:2", "2:3");
    require_pulldown_rate(c, s, TVX_FPS_23_976);
}

// The caller pairs rates with heights. A height that it does not list is in no pair, so it fails
// here as well as in the height rule.
void require_rate_for_height(rule_check& c, bool holds)
{
    c.require(holds, CHK_HDDVD, "V507:Invalid frame rate and vertical size combination");
}

bool has_pulldown(const mpeg_v_settings& s)
{
    return s.pulldown != TVX_PULLDOWN_NONE;
}

bool has_pulldown_22(const mpeg_v_settings& s)
{
    return one_of(s.pulldown, TVX_PULLDOWN_22, TVX_PULLDOWN_22P);
}

void check_hd_dvd_full_sd(rule_check& c, const mpeg_v_settings& s)
{
    const int v = s.vertical_size;
    c.require(one_of(v, 480, 576), CHK_HDDVD,
              "V508:Invalid video vertical size(%d), should be 480 or 576", v);
    require_either_aspect(c, s);
    // 540 is three quarters of 720. The same cut width serves pictures 704 wide.
    require_aspect_at(c, s, 540, TVX_ASPECT_4_3);

    // Without pulldown the height settles the rate: 480 lines need 29.97 or 59.94, 576 lines need
    // what is_pal accepts. With pulldown, a height other than these two enters no branch, since
    // the height rule above has already covered it.
    if (!has_pulldown(s)) {
        const bool ntsc = one_of(s.frame_rate_code, TVX_FPS_29_97, TVX_FPS_59_94);
        require_rate_for_height(c, (v == 480 && ntsc) || (v == 576 && is_pal(s)));
    } else if (v == 480) {
        // Unlike the narrower sizes, full-width 480-line video may use the progressive forms of
        // film pulldown too.
        const bool film = one_of(s.pulldown, TVX_PULLDOWN_32, TVX_PULLDOWN_23, TVX_PULLDOWN_32P,
                                 TVX_PULLDOWN_23P);
        require_pulldown(c, film, "3:2 (3:2p)", "2:3 (2:3p)");
        require_pulldown_rate(c, s, TVX_FPS_23_976);
    } else if (v == 576) {
        require_pulldown(c, has_pulldown_22(s), "2:2", "2:2p");
        require_pulldown_rate(c, s, TVX_FPS_25);
    }
}

void check_hd_dvd_narrow_sd(rule_check& c, const mpeg_v_settings& s)
{
    const int v = s.vertical_size;
    // Only pictures 352 wide may also halve their height, to 240 or 288 lines. At 480 or 544 wide,
    // 240 lines make both height flags false.
    const bool may_halve = s.horizontal_size == 352;
    const bool ntsc_height = v == 480 || (may_halve && v == 240);
    const bool pal_height = v == 576 || (may_halve && v == 288);
    if (may_halve)
        c.require(ntsc_height || pal_height, CHK_HDDVD,
                  "V515:Invalid video vertical size(%d), should be %s, %s, %s or %s", v, "240",
                  "288", "480", "576");
    else
        c.require(ntsc_height || pal_height, CHK_HDDVD,
                  "V514:Invalid video vertical size(%d), should be %s or %s", v, "480", "576");
    require_either_aspect(c, s);
    // The cut width shrinks with the picture: 540 at full width becomes 270 for 352 (a half), 360
    // for 480 (two thirds) and 405 for 544 (about three quarters).
    const int cut_width = may_halve ? 270 : s.horizontal_size == 480 ? 360 : 405;
    require_aspect_at(c, s, cut_width, TVX_ASPECT_4_3);

    // These sizes take one rate for each family of heights, so 59.94 is not accepted here.
    // Pulldown belongs to the 480 and 240 heights alone; at any other height the only valid
    // setting is none, hence the outright refusal.
    if (!has_pulldown(s))
        require_rate_for_height(c, (ntsc_height && s.frame_rate_code == TVX_FPS_29_97) ||
                                       (pal_height && s.frame_rate_code == TVX_FPS_25));
    else if (ntsc_height)
        require_interlaced_film(c, s);
    else
        c.refuse(CHK_HDDVD, "V510:Invalid pulldown flag, should be %s", "None");
}

void check_hd_dvd_1080(rule_check& c, const mpeg_v_settings& s)
{
    // Pictures 960 wide differ in two ways: their aspect code is checked whatever the display
    // width, and their pulldown is judged only if the height is 1080. The wider sizes have their
    // pulldown judged at any height.
    const bool half_width = s.horizontal_size == 960;
    c.require(s.vertical_size == 1080, CHK_HDDVD,
              "V502:Invalid video vertical size(%d), should be 1080", s.vertical_size);
    if (half_width)
        require_either_aspect(c, s);
    require_widescreen_aspects(c, s);

    if (!has_pulldown(s))
        c.require(one_of(s.frame_rate_code, TVX_FPS_25, TVX_FPS_29_97), CHK_HDDVD,
                  "V504:Invalid frame rate, should be 29.97 or 25.0");
    else if (!half_width || s.vertical_size == 1080)
        require_interlaced_film(c, s);
}

// The coded rate picks the pulldown that may go with it: 23.976 takes the progressive film forms,
// 25 takes either form of 2:2. Another rate has no pulldown to match, so it is refused without a
// look at the pulldown.
void check_hd_dvd_720_pulldown(rule_check& c, const mpeg_v_settings& s)
{
    if (s.frame_rate_code == TVX_FPS_23_976)
        require_pulldown(c, one_of(s.pulldown, TVX_PULLDOWN_32P, TVX_PULLDOWN_23P), "3:2p", "2:3p");
    else if (s.frame_rate_code == TVX_FPS_25)
        require_pulldown(c, has_pulldown_22(s), "2:2p", "2:2p");
    else
        c.refuse(CHK_HDDVD, "V513:Invalid frame rate/pulldown combination, should be %s or %s",
                 "23.97", "25");
}

void check_hd_dvd_1280(rule_check& c, const mpeg_v_settings& s)
{
    const int v = s.vertical_size;
    c.require(one_of(v, 1080, 720), CHK_HDDVD,
              "V506:Invalid video vertical size(%d), should be 1080 or 720", v);
    require_widescreen_aspects(c, s);

    // This width serves two kinds of picture. 1080 lines follow the interlaced rules, with 25 or
    // 29.97 and film pulldown; 720 lines run at 50 or 59.94, or have their own pulldown rules.
    if (!has_pulldown(s))
        require_rate_for_height(
            c, (v == 1080 && one_of(s.frame_rate_code, TVX_FPS_25, TVX_FPS_29_97)) ||
                   (v == 720 && one_of(s.frame_rate_code, TVX_FPS_50, TVX_FPS_59_94)));
    else if (v == 720)
        check_hd_dvd_720_pulldown(c, s);
    else if (v == 1080)
        require_interlaced_film(c, s);
}

// One `value` serves all three fields because MPEG-2 gives each of these colour systems the same
// number in its tables of primaries, transfer and matrix.
void require_blu_ray_colour(rule_check& c, const mpeg_v_settings& s, int value)
{
    c.require(s.color_primaries == value, CHK_BD, "V810:Invalid color primaries, should be %d",
              value);
    c.require(s.transfer_characteristics == value, CHK_BD,
              "V811:Invalid transfer characteristics, should be %d", value);
    c.require(s.matrix_coefficients == value, CHK_BD,
              "V812:Invalid matrix coefficients, should be %d", value);
}

// The code for square samples passes too, since a picture of 1920x1080 or 1280x720 square samples
// is itself 16:9.
void require_blu_ray_widescreen(rule_check& c, const mpeg_v_settings& s)
{
    c.require(one_of(s.aspect_ratio, TVX_ASPECT_SQUARE, TVX_ASPECT_16_9), CHK_BD,
              "V805:Invalid aspect ratio, should be %s", "16:9");
}

} // namespace

void check_hd_dvd(rule_check& c, const mpeg_v_settings& s)
{
    const int h = s.horizontal_size;
    c.require(one_of(s.profile, TVX_PROFILE_MAIN, TVX_PROFILE_SIMPLE), CHK_HDDVD,
              "V500:Invalid video profile for HD DVD, should be main or simple");
    c.require(one_of(s.level, TVX_LEVEL_HIGH, TVX_LEVEL_MAIN), CHK_HDDVD,
              "V501:Invalid video level for HD DVD, should be high or main");
    // The width alone chooses the group of rules; each group then checks height, aspect, rate and
    // pulldown against it. A width in no group is refused, and nothing further is checked.
    if (one_of(h, 720, 704))
        check_hd_dvd_full_sd(c, s);
    else if (one_of(h, 544, 480, 352))
        check_hd_dvd_narrow_sd(c, s);
    else if (one_of(h, 1920, 1440, 960))
        check_hd_dvd_1080(c, s);
    else if (h == 1280)
        check_hd_dvd_1280(c, s);
    else
        c.refuse(CHK_HDDVD, "V509:Invalid horizontal size (%d)", h);
}

// Width again selects the rules, but here they cover height, aspect and colour; neither frame rate
// nor pulldown is examined.
void check_blu_ray(rule_check& c, const mpeg_v_settings& s)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    c.require(s.profile == TVX_PROFILE_MAIN, CHK_BD,
              "V800:Invalid video profile for BD-HDMV, should be main");
    c.require(one_of(s.level, TVX_LEVEL_HIGH, TVX_LEVEL_MAIN), CHK_BD,
              "V801:Invalid video level for BD-HDMV, should be high or main");
    if (one_of(h, 1920, 1440)) {
        c.require(v == 1080, CHK_BD, "V802:Invalid video vertical size(%d), should be 1080", v);
        // The aspect is checked only for a display width of 1920 or 1440. Other display widths
        // leave it open.
        if (one_of(s.display_horizontal_size, 1920, 1440))
            require_blu_ray_widescreen(c, s);
        require_blu_ray_colour(c, s, bt_709);
    } else if (h == 1280) {
        c.require(v == 720, CHK_BD, "V803:Invalid video vertical size(%d), should be 720", v);
        require_blu_ray_widescreen(c, s);
        require_blu_ray_colour(c, s, bt_709);
    } else if (h == 720) {
        c.require(one_of(v, 480, 576), CHK_BD,
                  "V804:Invalid video vertical size(%d), should be 480 or 576", v);
        c.require(is_4_3_or_16_9(s), CHK_BD, "V806:Invalid aspect ratio, should be 16:9 or 4:3");
        // The expected colour system follows from the height, 480 or 576. Without this test, any
        // wrong height would also be measured against the 576-line system.
        if (one_of(v, 480, 576))
            require_blu_ray_colour(c, s, v == 480 ? smpte_170m : bt_470_bg);
    } else {
        c.refuse(CHK_BD, "V809:Invalid horizontal size (%d)", h);
    }
}

} // namespace tarvex
