// The rules of the standard-definition discs: Video CD, Super Video CD, DVD-Video and DVD-VR.
#include "settings/rule_check.h"

#include "settings/level_limits.h"

#include <array>

namespace tarvex {
namespace {

// Film counts as NTSC once pulldown brings it to that rate; a Video CD player does so by itself.
bool is_ntsc_disc(const mpeg_v_settings& s)
{
    // Without pulldown, 23.976 fps is NTSC for a Video CD only. A DVD set up that way gets V110
    // from the frame rate check and is then measured as PAL, so its 480 lines fail with V112 as
    // well.
    if (s.frame_rate_code == TVX_FPS_23_976)
        return s.pulldown != TVX_PULLDOWN_NONE || s.video_type == TVX_TYPE_VCD;
    // Exactly 29.97 is meant. 30 fps has a code of its own and does not count as NTSC here.
    return s.frame_rate_code == TVX_FPS_29_97;
}

// A rate that is neither system's is reported, and then judged by the PAL rules.
bool has_disc_frame_rate(const mpeg_v_settings& s)
{
    // This only tells whether the rate is acceptable. The branches further down ask is_ntsc_disc
    // again, whose false covers both PAL and the rates refused here.
    return is_ntsc_disc(s) || s.frame_rate_code == TVX_FPS_25;
}

// Shared by the MPEG-2 and MPEG-1 DVD checks, so a wrong rate has the same code and text in both.
// 23.976 fps passes only with pulldown, since neither check is for a Video CD.
void check_dvd_frame_rate(rule_check& c, const mpeg_v_settings& s)
{
    c.require(has_disc_frame_rate(s), CHK_DVD + 0x00,
              "V110:Invalid video frame rate (%.2f) for DVD, should be 25fps or 29.97fps",
              frame_rate(s));
}

// The two limits are about the same playing time: 18 frames at 29.97 fps and 15 at 25 fps both
// last 0.6 seconds. Only the upper end is tested.
void check_dvd_gop(rule_check& c, const mpeg_v_settings& s)
{
    if (is_ntsc_disc(s))
        c.require(s.i_frame_distance <= 18, CHK_DVD + 0x01,
                  "V115:Invalid video I frame distance (%d) for NTSC DVD, should be <= 18",
                  s.i_frame_distance);
    else
        c.require(s.i_frame_distance <= 15, CHK_DVD + 0x01,
                  "V111:Invalid video I frame distance (%d) for PAL DVD, should be <= 15",
                  s.i_frame_distance);
}

// Playback that starts inside the stream has to find a sequence header before it can decode. The
// rule stands alone because check_dvd and check_mpeg1_dvd need it at different places in their
// order.
void check_dvd_sequence_header(rule_check& c, const mpeg_v_settings& s)
{
    c.require(s.write_sequence_header, CHK_DVD + 0x11,
              "V166:Invalid write sequence header setting (disabled) for DVD, should be enabled");
}

// Judges the height and the colour description by the disc's system. The height picks nothing
// here: 480 lines in a PAL setup is reported, not taken as a sign of NTSC.
void check_dvd_system(rule_check& c, const mpeg_v_settings& s)
{
    const int v = s.vertical_size;
    // MPEG-2 carries primaries and transfer characteristics in the sequence display extension.
    // When that is not written the stream says nothing about them, so the settings have no effect
    // and both colour rules pass.
    const bool unsaid = !s.write_sequence_display_extension;
    if (is_ntsc_disc(s)) {
        c.require(one_of(v, 480, 240), CHK_DVD + 0x03,
                  "V116:Invalid video vertical size (%d) for NTSC DVD, should be 480 or 240", v);
        // NTSC has two accepted values for transfer and for primaries, and each is tested alone:
        // System M for one and SMPTE 170M for the other passes.
        c.require(unsaid || one_of(s.transfer_characteristics, bt_470_m, smpte_170m),
                  CHK_DVD + 0x04,
                  "V117:Invalid video transfer characteristics for NTSC DVD, should be ITU-R "
                  "BT.470-2 System M or SMPTE 170M");
        c.require(unsaid || one_of(s.color_primaries, bt_470_m, smpte_170m), CHK_DVD + 0x05,
                  "V118:Invalid video color primaries for NTSC DVD, should be ITU-R BT.470-2 "
                  "System M or SMPTE 170M");
    } else {
        c.require(one_of(v, 576, 288), CHK_DVD + 0x03,
                  "V112:Invalid video vertical size (%d) for PAL DVD, should be 576 or 288", v);
        c.require(unsaid || s.transfer_characteristics == bt_470_bg, CHK_DVD + 0x04,
                  "V113:Invalid video transfer characteristics for PAL DVD, should be ITU-R "
                  "BT.470-2 System B,G");
        c.require(
            unsaid || s.color_primaries == bt_470_bg, CHK_DVD + 0x05,
            "V114:Invalid video color primaries for PAL DVD, should be ITU-R BT.470-2 System B,G");
    }
}

// A constant rate is judged by bit_rate, a variable one by max_bit_rate, and the other field is
// not looked at. A variable stream with an average of 6'000'000 and a maximum of 10'000'000 fails
// with V126.
void check_dvd_rate(rule_check& c, const mpeg_v_settings& s)
{
    constexpr int most_bits = 9'800'000;
    if (is_cbr(s))
        c.require(s.bit_rate <= most_bits, CHK_DVD + 0x0B,
                  "V125:Invalid video bit rate (%s) for DVD, should be <= %d",
                  record_value(s.bit_rate).c_str(), most_bits);
    else
        c.require(s.max_bit_rate <= most_bits, CHK_DVD + 0x0C,
                  "V126:Invalid video maximum bit rate (%s) for DVD, should be <= %d",
                  record_value(s.max_bit_rate).c_str(), most_bits);
}

// Each width has its own display widths and, in most branches, its own heights. DVD-VR adds the
// widths 544 and 480 and has other display widths at 352, so the order of the branches matters.
void check_dvd_width(rule_check& c, const mpeg_v_settings& s)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    const int shown = s.display_horizontal_size;
    const bool vr = s.video_type == TVX_TYPE_DVD_VR;
    // The display size is part of the sequence display extension. If that is not written there is
    // nothing to compare, and any value of the setting passes.
    const auto shown_is = [&](int a, int b) {
        return !s.write_sequence_display_extension || one_of(shown, a, b);
    };
    const auto require_vr_display = [&](int a, int b) {
        c.require(shown_is(a, b), CHK_DVD + 0x15,
                  "V255:Invalid video horizontal size(%d)/display horizontal size(%d) combination "
                  "for DVD-VR, display size should be %d or %d",
                  h, shown, a, b);
    };
    // Takes the full height of either system, since check_dvd_system has already matched height
    // and system. What it adds is the ban on half height: 720x240 passes there and fails here with
    // V128.
    const auto require_full_height = [&] {
        c.require(one_of(v, 480, 576), CHK_DVD + 0x02,
                  "V128:Invalid video horizontal size(%d)/vertical size(%d) combination for DVD, "
                  "vertical size should be 480 or 576",
                  h, v);
    };

    // Tested first because 720 and 704 follow the same rules on DVD-Video and DVD-VR. The two
    // values given are the full width and the 540 pixels of a 4:3 window in a 16:9 picture, 720 *
    // 3 / 4.
    if (one_of(h, 720, 704)) {
        c.require(shown_is(540, 720), CHK_DVD + 0x0D,
                  "V127:Invalid video horizontal size(%d)/display horizontal size(%d) combination "
                  "for DVD, display size should be 720 or 540",
                  h, shown);
        require_full_height();
    } else if (vr && one_of(h, 544, 480)) {
        // These widths are for DVD-VR only. With any other video type they match no branch and end
        // in the refusal at the bottom.
        require_vr_display(480, 540);
        require_full_height();
    } else if (vr && h == 352) {
        // This branch has to come before the plain 352 one, which would also match. The values are
        // half of 540 and 720, and there is no height rule, so both full and half height remain
        // possible.
        require_vr_display(270, 360);
    } else if (h == 352) {
        c.require(shown_is(352, 360), CHK_DVD + 0x0D,
                  "V129:Invalid video horizontal size(%d)/display horizontal size(%d) combination "
                  "for DVD, display size should be 352 or 360",
                  h, shown);
    } else {
        // Shares its code with the height rule above, because both concern the picture size. A
        // refused width gets no report on its display size or on full height.
        c.refuse(CHK_DVD + 0x02,
                 "V130:Invalid video horizontal size (%d) for DVD, should be 720, 704 or 352", h);
    }
}

// Offsets are in sixteenths of a pixel.
void check_dvd_pan_scan(rule_check& c, const mpeg_v_settings& s)
{
    struct pan_limit {
        int width, offset;
    };
    // Holds only the widths whose limits are special to DVD-VR; 720 and 704 are tested below for
    // both formats. In whole pixels, 960 is 60 and 656 is 41.
    constexpr auto vr_limits = std::to_array<pan_limit>({{544, 1080}, {480, 960}, {352, 656}});

    const int h = s.horizontal_size;
    const int offset = s.frame_centre_horizontal_offset;
    // Written as an implication: any width but 720 passes at once. 1440 sixteenths are 90 pixels,
    // or (720 - 540) / 2, the farthest a 540 pixel window can move from the centre and stay inside
    // the picture. At 704 the same sum gives 82 pixels, or 1312.
    c.require(h != 720 || within(offset, -1440, 1440), CHK_DVD + 0x0E,
              "V131:Invalid video horizontal size(%d)/frame centre horizontal offset(%d) "
              "combination for DVD, offset range is -1440 .. 1440",
              h, offset);
    c.require(h != 704 || within(offset, -1312, 1312), CHK_DVD + 0x0E,
              "V132:Invalid video horizontal size(%d)/frame centre horizontal offset(%d) "
              "combination for DVD, offset range is -1312 .. 1312",
              h, offset);
    // The widths in the table differ, so at most one row applies. For other video types none does,
    // which leaves the horizontal offset of a plain 352 wide DVD untested.
    for (const auto [width, most] : vr_limits) {
        if (s.video_type == TVX_TYPE_DVD_VR && h == width)
            c.require(within(offset, -most, most), CHK_DVD + 0x16,
                      "V256:Invalid video horizontal size(%d)/frame centre horizontal offset(%d) "
                      "combination for DVD-VR, offset range is %d .. %d",
                      h, offset, -most, most);
    }
    // The window may move sideways only. This holds at every width and for both DVD formats.
    c.require(s.frame_centre_vertical_offset == 0, CHK_DVD + 0x0F,
              "V133:Invalid video frame centre vertical offset (%d) for DVD, should be 0",
              s.frame_centre_vertical_offset);
}

// The aspect ratios are MPEG-1's shapes of a pel.
void check_mpeg1_dvd_system(rule_check& c, const mpeg_v_settings& s)
{
    // DVD-VR changes nothing but the aspect ratio rule, where it takes a 16:9 code beside the 4:3
    // one.
    const bool vr = s.video_type == TVX_TYPE_DVD_VR_MPEG1;
    // The codes differ by system because a pel's shape depends on the number of lines: 4:3 is 12
    // with 240 lines but 8 with 288. A code of the other system is refused even though it means
    // the same picture shape.
    if (is_ntsc_disc(s)) {
        c.require(s.vertical_size == 240, CHK_DVD + 0x14,
                  "V252:Invalid video vertical size (%d) for MPEG-1 NTSC DVD, should be 240",
                  s.vertical_size);
        if (vr)
            c.require(one_of(s.aspect_ratio, 12, 6), CHK_DVD + 0x13,
                      "V254:Invalid video aspect ratio for MPEG-1 NTSC DVD-VR, should be 12(4:3) "
                      "or 6(16:9)");
        else
            c.require(s.aspect_ratio == 12, CHK_DVD + 0x13,
                      "V253:Invalid video aspect ratio for MPEG-1 NTSC DVD, should be 12(4:3)");
    } else {
        c.require(s.vertical_size == 288, CHK_DVD + 0x14,
                  "V249:Invalid video vertical size (%d) for MPEG-1 PAL DVD, should be 288",
                  s.vertical_size);
        if (vr)
            c.require(one_of(s.aspect_ratio, 8, 3), CHK_DVD + 0x13,
                      "V251:Invalid video aspect ratio for MPEG-1 PAL DVD-VR, should be 8(4:3) or "
                      "3(16:9)");
        else
            c.require(s.aspect_ratio == 8, CHK_DVD + 0x13,
                      "V250:Invalid video aspect ratio for MPEG-1 PAL DVD, should be 8(4:3)");
    }
}

} // namespace

// Size and frame rate follow the disc's system, and the bitrate has to lie in a narrow band.
// 23.976 fps needs no pulldown here and is held to the NTSC height of 240.
void check_vcd(rule_check& c, const mpeg_v_settings& s)
{
    // Bits per second. Unlike the other discs this one has a lower limit too, and the band is just
    // 11'929 wide: 1'150'000 passes and 1'120'000 does not.
    constexpr int least_bits = 1'140'000;
    constexpr int most_bits = 1'151'929;
    c.require(
        has_disc_frame_rate(s), CHK_VCD + 0x00,
        "V089:Invalid video frame rate (%.2ffps) for VCD, should be 23.976fps, 25fps or 29.97fps",
        frame_rate(s));
    if (is_ntsc_disc(s))
        c.require(s.vertical_size == 240, CHK_VCD + 0x02,
                  "V091:Invalid video vertical size (%d) for VCD, should be 240", s.vertical_size);
    else
        c.require(s.vertical_size == 288, CHK_VCD + 0x02,
                  "V090:Invalid video vertical size (%d) for VCD, should be 288", s.vertical_size);
    c.require(s.horizontal_size == 352, CHK_VCD + 0x01,
              "V092:Invalid video horizontal size (%d) for VCD, should be 352", s.horizontal_size);
    c.require(is_cbr(s), CHK_VCD + 0x03,
              "V093:Invalid video bitrate mode (VBR) for VCD, should be CBR");
    // The peak rate is tested whether or not the mode was refused above, so a variable-rate setup
    // can get both reports.
    c.require(within(peak_rate(s), least_bits, most_bits), CHK_VCD + 0x04,
              "V094:Invalid video bit rate (%s) for VCD, range is %d .. %d",
              record_value(peak_rate(s)).c_str(), least_bits, most_bits);
}

// GOP length and height depend on the system; all the rest is common to both. The GOP limits are
// the same as for DVD, 18 and 15 frames.
void check_svcd(rule_check& c, const mpeg_v_settings& s)
{
    constexpr int most_bits = 2'646'848;
    c.require(has_disc_frame_rate(s), CHK_SVCD + 0x00,
              "V095:Invalid video frame rate (%.2ffps) for SVCD, should be 25fps or 29.97fps",
              frame_rate(s));
    if (is_ntsc_disc(s)) {
        c.require(s.i_frame_distance <= 18, CHK_SVCD + 0x01,
                  "V098:Invalid video I frame distance (%d) for NTSC SVCD, should be <= 18",
                  s.i_frame_distance);
        c.require(s.vertical_size == 480, CHK_SVCD + 0x02,
                  "V099:Invalid video vertical size (%d) for NTSC SVCD, should be 480",
                  s.vertical_size);
    } else {
        c.require(s.i_frame_distance <= 15, CHK_SVCD + 0x01,
                  "V096:Invalid video I frame distance (%d) for PAL SVCD, should be <= 15",
                  s.i_frame_distance);
        c.require(s.vertical_size == 576, CHK_SVCD + 0x02,
                  "V097:Invalid video vertical size (%d) for PAL SVCD, should be 576",
                  s.vertical_size);
    }
    c.require(s.horizontal_size == 480, CHK_SVCD + 0x03,
              "V100:Invalid video horizontal size (%d) for SVCD, should be 480", s.horizontal_size);
    c.require(s.p_frame_distance <= 3, CHK_SVCD + 0x04,
              "V101:Invalid video P frame distance (%d) for SVCD, should be <= 3",
              s.p_frame_distance);
    c.require(s.profile == TVX_PROFILE_MAIN, CHK_SVCD + 0x05,
              "V102:Invalid video profile for SVCD, should be main");
    c.require(s.level == TVX_LEVEL_MAIN, CHK_SVCD + 0x06,
              "V103:Invalid video level for SVCD, should be main");
    // The setting has to be exactly 1. Another non-zero value is refused as well, so this must not
    // be turned into a plain truth test.
    c.require(s.embed_svcd_user_blocks == 1, CHK_SVCD + 0x07,
              "V104:Invalid video svcd embed SVCD user blocks settings (%d), should be 1",
              s.embed_svcd_user_blocks);
    c.require(!s.progressive_sequence, CHK_SVCD + 0x08,
              "V105:Invalid video progressive sequence (%d) for SVCD, should be 0",
              s.progressive_sequence);
    c.require(is_4_3_or_16_9(s), CHK_SVCD + 0x09,
              "V106:Invalid video aspect ratio for SVCD, should be 4:3 or 16:9");
    // Split as in check_dvd_rate: bit_rate counts for a constant rate and max_bit_rate for a
    // variable one, each under its own code.
    if (is_cbr(s))
        c.require(s.bit_rate <= most_bits, CHK_SVCD + 0x0A,
                  "V107:Invalid video bit rate (%s) for SVCD, should be <= %d",
                  record_value(s.bit_rate).c_str(), most_bits);
    else
        c.require(s.max_bit_rate <= most_bits, CHK_SVCD + 0x0B,
                  "V108:Invalid video maximum bit rate (%s) for SVCD, should be <= %d",
                  record_value(s.max_bit_rate).c_str(), most_bits);
    // In MPEG-2's units of 16'384 bits, the 112 of the text is 1'835'008 bits, the whole buffer of
    // main level.
    c.require(s.vbv_buffer_size <= main_level_vbv_size, CHK_SVCD + 0x0C,
              "V109:Invalid video vbv buffer size (%d) for SVCD, should be <= 112",
              s.vbv_buffer_size);
}

// Covers MPEG-2 DVD-Video and DVD-VR together; the helpers look at video_type where the two
// differ. MPEG-1 streams have their own entry in check_mpeg1_dvd.
void check_dvd(rule_check& c, const mpeg_v_settings& s)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    check_dvd_frame_rate(c, s);
    check_dvd_gop(c, s);
    check_dvd_system(c, s);
    c.require(one_of(s.profile, TVX_PROFILE_MAIN, TVX_PROFILE_SIMPLE), CHK_DVD + 0x07,
              "V120:Invalid video profile for DVD, should be simple or main");
    c.require(s.level == TVX_LEVEL_MAIN, CHK_DVD + 0x08,
              "V121:Invalid video level for DVD, should be main");
    check_dvd_sequence_header(c, s);
    // 240 lines are allowed by check_dvd_system but only as a progressive sequence. The report is
    // made only when the flag is false, so a literal 0 is printed for it.
    c.require(v != 240 || s.progressive_sequence, CHK_DVD + 0x09,
              "V122:Invalid video progressive sequence(%d)/vertical size(%d) combination for DVD, "
              "progressive sequence should be 1",
              0, v);
    c.require(is_4_3_or_16_9(s), CHK_DVD + 0x0A,
              "V123:Invalid video aspect ratio for DVD, should be 4:3 or 16:9");
    // Narrows the rule just above and reports under the same code. 352x240 and 352x288 may not be
    // 16:9, while 352x480 and 352x576 may.
    if (h == 352 && v < 480)
        c.require(s.aspect_ratio != TVX_ASPECT_16_9, CHK_DVD + 0x0A,
                  "V124:Invalid video aspect ratio/horizontal size(%d) combination for DVD, aspect "
                  "ratio should be 4:3",
                  h);
    check_dvd_rate(c, s);
    check_dvd_width(c, s);
    // The offsets count only when this setting is on; otherwise their values are left unjudged,
    // however large.
    if (s.frame_centre_offsets)
        check_dvd_pan_scan(c, s);
    // Display size and matrix coefficients travel in this extension, so they are judged only when
    // it is written. The heights must be equal, while the widths may differ as far as
    // check_dvd_width allows.
    if (s.write_sequence_display_extension) {
        c.require(v == s.display_vertical_size, CHK_DVD + 0x06,
                  "V119:Invalid video vertical size(%d)/display vertical size(%d) combination for "
                  "DVD, they should be equal",
                  v, s.display_vertical_size);
        // Both matrices are accepted in both systems, unlike primaries and transfer
        // characteristics, which check_dvd_system ties to one system.
        c.require(one_of(s.matrix_coefficients, bt_470_bg, smpte_170m), CHK_DVD + 0x10,
                  "V134:Invalid video matrix coefficients for DVD, should be ITU-R BT.470-2 System "
                  "B,G or SMPTE 170M");
    }
}

// Shares the frame rate, GOP and sequence header rules with check_dvd. Width and height are fixed
// by the system at 352x240 or 352x288, and the remaining limits come from
// check_constrained_limits.
void check_mpeg1_dvd(rule_check& c, const mpeg_v_settings& s)
{
    check_dvd_frame_rate(c, s);
    c.require(s.horizontal_size == 352, CHK_DVD + 0x12,
              "V248:Invalid video horizontal size (%d) for MPEG-1 DVD, should be 352",
              s.horizontal_size);
    check_dvd_gop(c, s);
    check_mpeg1_dvd_system(c, s);
    check_dvd_sequence_header(c, s);
    // The flag has to agree with the rate mode: set for a constant rate, clear for a variable one.
    // Comparing with 0 first lets any non-zero value count as set. A variable rate with the flag
    // at 1 is reported as 1 where 0 is expected.
    c.require((s.constrained_parameters != 0) == is_cbr(s), CHK_DVD + 0x17,
              "V257:Invalid constrained parameters flag (%d) for MPEG-1 DVD, should be %d",
              s.constrained_parameters, is_cbr(s) ? 1 : 0);

    // A variable-rate stream may not carry the flag, but the disc holds it to the same limits.
    mpeg_v_settings constrained = s;
    // The flag is forced on in a copy, and after V257 has been decided, so that rule still judges
    // the setting as the caller gave it. The copy differs from s in nothing else.
    constrained.constrained_parameters = 1;
    check_constrained_limits(c, constrained);
}

} // namespace tarvex
