// The rules of the consumer tape formats: MicroMV, D-VHS and HDV.
#include "settings/rule_check.h"

namespace tarvex {
namespace {

// Ties picture height and frame rate to the TV system. The caller sets `sd` for main level, and
// with is_pal it picks one of four rule sets. Only the two SD sets fix the rate here; for HD the
// rate depends on the width as well and is left to check_dvhs_hd_picture. Height is tied to the
// system here and to the width afterwards, so one bad height can break two rules with different
// codes.
void check_dvhs_system(rule_check& c, const mpeg_v_settings& s, bool sd)
{
    const int v = s.vertical_size;
    if (sd && is_pal(s)) {
        c.require(one_of(v, 576, 288), CHK_DVHS + 0x02,
                  "V194:Invalid video vertical size (%d) for PAL DVHS SDTV, should be 576 or 288",
                  v);
        c.require(s.frame_rate_code == TVX_FPS_25, CHK_DVHS + 0x03,
                  "V195:Invalid video frame rate (%.2f) for PAL DVHS SDTV, should be 25 fps",
                  frame_rate(s));
    } else if (sd) {
        c.require(one_of(v, 480, 240), CHK_DVHS + 0x02,
                  "V196:Invalid video vertical size (%d) for NTSC DVHS SDTV, should be 480 or 240",
                  v);
        // The frame rate codes rise with the rate, so `<=` compares rates: 29.97 fps is code 4 and
        // passes, 59.94 fps is code 7 and fails.
        c.require(s.frame_rate_code <= TVX_FPS_30, CHK_DVHS + 0x03,
                  "V197:Invalid video frame rate (%.2f) for NTSC DVHS SDTV, should be 23.976, 24, "
                  "29.97 or 30 fps",
                  frame_rate(s));
    } else if (is_pal(s)) {
        // HD still admits 576 lines because of the 720-wide, 50 fps picture. For PAL, 720x576
        // passes here and in the width check, while 720x480 fails here and passes there.
        c.require(
            one_of(v, 576, 720, 1080), CHK_DVHS + 0x02,
            "V198:Invalid video vertical size (%d) for PAL DVHS HDTV, should be 576, 720 or 1080",
            v);
    } else {
        c.require(
            one_of(v, 480, 720, 1080), CHK_DVHS + 0x02,
            "V199:Invalid video vertical size (%d) for NTSC DVHS HDTV, should be 480, 720 or 1080",
            v);
    }
}

// Uses the width as the key and holds the other picture settings against it. It relies on
// check_dvhs_system for the link between height and TV system, so each case ties the height to the
// width alone: PAL 1280x1080 passes the system rule, as 1080 is in its list, and is caught here by
// V207. The cases share their codes (0x03 rate, 0x06 size, 0x07 aspect ratio, 0x08 scan), so the V
// number in the message tells them apart.
void check_dvhs_hd_picture(rule_check& c, const mpeg_v_settings& s)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    switch (h) {
    case 720:
        c.require(one_of(v, 480, 576), CHK_DVHS + 0x06,
                  "V202:Invalid video horizontal size(%d)/vertical size(%d) combination for DVHS "
                  "HDTV, vertical size should be 480 or 576",
                  h, v);
        c.require(is_4_3_or_16_9(s), CHK_DVHS + 0x07,
                  "V203:Invalid video aspect ratio for 720 DVHS HDTV, should be 4:3 or 16:9");
        // What makes a 720-wide picture HD is the doubled rate: 50 or 59.94 full frames a second,
        // where the SD rules stop at 25 or 30.
        if (is_pal(s))
            c.require(
                s.frame_rate_code == TVX_FPS_50, CHK_DVHS + 0x03,
                "V204:Invalid video frame rate (%.2f) for PAL DVHS 720 HDTV, should be 50 fps",
                frame_rate(s));
        else
            c.require(
                s.frame_rate_code == TVX_FPS_59_94, CHK_DVHS + 0x03,
                "V205:Invalid video frame rate (%.2f) for NTSC DVHS 720 HDTV, should be 59.97 fps",
                frame_rate(s));
        // The rule breaks only when the flag is 0, so the message can be given a constant 0
        // instead of the field.
        c.require(s.progressive_sequence, CHK_DVHS + 0x08,
                  "V206:Invalid video progressive sequence (%d) for DVHS 720 HDTV, should be 1", 0);
        break;
    case 1280:
        c.require(v == 720, CHK_DVHS + 0x06,
                  "V207:Invalid video horizontal size(%d)/vertical size(%d) combination for DVHS "
                  "HDTV, vertical size should be 720",
                  h, v);
        c.require(s.aspect_ratio == TVX_ASPECT_16_9, CHK_DVHS + 0x07,
                  "V208:Invalid video aspect ratio for DVHS HDTV, should be 16:9");
        c.require(s.progressive_sequence, CHK_DVHS + 0x08,
                  "V209:Invalid video progressive sequence (%d) for DVHS HDTV, should be 1", 0);
        break;
    case 1440:
        if (is_pal(s)) {
            c.require(v == 1080, CHK_DVHS + 0x06,
                      "V210:Invalid video horizontal size(%d)/vertical size(%d) combination for "
                      "PAL DVHS HDTV, vertical size should be 1080",
                      h, v);
            c.require(s.frame_rate_code == TVX_FPS_25, CHK_DVHS + 0x03,
                      "V211:Invalid video frame rate (%.2f) for PAL DVHS HDTV, should be 25 fps",
                      frame_rate(s));
        } else {
            c.require(v == 1080, CHK_DVHS + 0x06,
                      "V212:Invalid video horizontal size(%d)/vertical size(%d) combination for "
                      "NTSC DVHS HDTV, vertical size should be 1080",
                      h, v);
            // Narrower than the NTSC rule for 1920: 23.976 and 24 fps are left out. At 1920 those
            // two rates call for a progressive sequence, which this width forbids below.
            c.require(one_of(s.frame_rate_code, TVX_FPS_29_97, TVX_FPS_30), CHK_DVHS + 0x03,
                      "V213:Invalid video frame rate (%.2f) for NTSC DVHS HDTV, should be 29.97 or "
                      "30 fps",
                      frame_rate(s));
        }
        c.require(s.aspect_ratio == TVX_ASPECT_16_9, CHK_DVHS + 0x07,
                  "V214:Invalid video aspect ratio for DVHS HDTV, should be 16:9");
        // Here the offending value is whatever is not 0, so the field itself is printed.
        c.require(!s.progressive_sequence, CHK_DVHS + 0x08,
                  "V215:Invalid video progressive sequence (%d) for DVHS HDTV, should be 0",
                  s.progressive_sequence);
        break;
    case 1920:
        c.require(v == 1080, CHK_DVHS + 0x06,
                  "V216:Invalid video horizontal size(%d)/vertical size(%d) combination for PAL "
                  "DVHS HDTV, vertical size should be 1080",
                  h, v);
        if (is_pal(s))
            c.require(s.frame_rate_code == TVX_FPS_25, CHK_DVHS + 0x03,
                      "V217:Invalid video frame rate (%.2f) for PAL DVHS HDTV, should be 25 fps",
                      frame_rate(s));
        else
            c.require(s.frame_rate_code <= TVX_FPS_30, CHK_DVHS + 0x03,
                      "V218:Invalid video frame rate (%.2f) for NTSC DVHS HDTV, should be 23.976, "
                      "24, 29.97 or 30 fps",
                      frame_rate(s));
        c.require(s.aspect_ratio == TVX_ASPECT_16_9, CHK_DVHS + 0x07,
                  "V219:Invalid video aspect ratio for DVHS HDTV, should be 16:9");
        // Only the two film rates are bound to progressive video. 1920x1080 at 23.976 fps with the
        // flag at 0 breaks V220; at 29.97 fps either setting passes.
        c.require(s.progressive_sequence || !one_of(s.frame_rate_code, TVX_FPS_23_976, TVX_FPS_24),
                  CHK_DVHS + 0x08,
                  "V220:Invalid video progressive sequence (%d) for DVHS HDTV, should be 1", 0);
        break;
    default:
        // With no known width there is nothing to compare the rest with, so aspect ratio, rate and
        // scan are not looked at and this one refusal stands for them.
        c.refuse(CHK_DVHS + 0x06,
                 "V221:Invalid video horizontal size (%d) for DVHS HDTV, should be 720, 1280, 1440 "
                 "or 1920",
                 h);
    }
}

// The SD counterpart, again keyed by width but with chained tests, because several widths share a
// rule. Height was already held against the TV system; this narrows it further for the width.
void check_dvhs_sd_picture(rule_check& c, const mpeg_v_settings& s)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    // Codes below that of 25 fps stand for the film rates, 23.976 and 24, which must be
    // progressive. From 25 fps upwards interlaced video passes this rule.
    c.require(s.progressive_sequence || s.frame_rate_code >= TVX_FPS_25, CHK_DVHS + 0x08,
              "V222:Invalid video progressive sequence (%d) for DVHS SDTV, should be 1", 0);
    // These widths need full height. PAL 720x288 passes check_dvhs_system, which allows 288 for
    // any width, and is caught by V223 here.
    if (one_of(h, 720, 544, 480)) {
        c.require(one_of(v, 480, 576), CHK_DVHS + 0x06,
                  "V223:Invalid video horizontal size(%d)/vertical size(%d) combination for DVHS "
                  "SDTV, vertical size should be 480 or 576",
                  h, v);
    } else if (one_of(h, 704, 640)) {
        // These widths go with 480 lines only. As PAL SD asks for 576 or 288 lines, a PAL picture
        // this wide breaks one height rule or the other.
        c.require(v == 480, CHK_DVHS + 0x06,
                  "V224:Invalid video horizontal size(%d)/vertical size(%d) combination for DVHS "
                  "SDTV, vertical size should be 480",
                  h, v);
    } else if (h == 352) {
        // The one width that may have half height, so the list has to follow the TV system again:
        // 288 belongs to PAL, 240 to NTSC.
        if (is_pal(s))
            c.require(one_of(v, 576, 288), CHK_DVHS + 0x06,
                      "V225:Invalid video horizontal size(%d)/vertical size(%d) combination for "
                      "DVHS SDTV, vertical size should be 576 or 288",
                      h, v);
        else
            c.require(one_of(v, 480, 240), CHK_DVHS + 0x06,
                      "V226:Invalid video horizontal size(%d)/vertical size(%d) combination for "
                      "DVHS SDTV, vertical size should be 480 or 240",
                      h, v);
        // Half-height pictures have to be progressive, full-height ones may be interlaced: 352x240
        // with the flag at 0 fails, 352x480 passes. PAL needs no test of its own, as 288 is below
        // 480 and 576 above it.
        c.require(s.progressive_sequence || v >= 480, CHK_DVHS + 0x08,
                  "V227:Invalid video progressive sequence (%d) for DVHS SDTV, should be 1", 0);
    } else {
        c.refuse(CHK_DVHS + 0x06,
                 "V228:Invalid video horizontal size (%d) for DVHS, should be 720, 704, 640, 544, "
                 "480 or 352",
                 h);
    }
}

// Shared by HD1 and HD2, like the GOP and sequence header checks below, so a change here alters
// both formats. Both also draw on the same CHK_HDV codes.
void check_hdv_profile(rule_check& c, const mpeg_v_settings& s)
{
    c.require(s.profile == TVX_PROFILE_MAIN, CHK_HDV + 0x00,
              "V258:Invalid video profile for HDV, should be main");
}

void check_hdv_gop(rule_check& c, const mpeg_v_settings& s)
{
    // The two limits come to about the same time: 15 frames at 25 fps last 0.6 s, and so do 18
    // frames at 29.97 fps. Both limits are inclusive.
    if (is_pal(s))
        c.require(s.i_frame_distance <= 15, CHK_HDV + 0x02,
                  "V260:Invalid video GOP size (%d) for PAL HDV, should be <= 15",
                  s.i_frame_distance);
    else
        c.require(s.i_frame_distance <= 18, CHK_HDV + 0x02,
                  "V261:Invalid video GOP size (%d) for NTSC HDV, should be <= 18",
                  s.i_frame_distance);
}

void check_hdv_sequence_header(rule_check& c, const mpeg_v_settings& s)
{
    c.require(s.write_sequence_header, CHK_HDV + 0x05,
              "V268:Invalid write sequence header setting (disabled) for HDV, should be enabled");
}

// HD1 holds SD pictures at the ordinary rate and, at the higher levels, 720-wide or 1280-wide
// progressive ones. This ties the height to the TV system for both kinds. The rate is checked here
// for SD alone; check_hd1_720 has the rates for 720-wide pictures at the higher levels.
void check_hd1_system(rule_check& c, const mpeg_v_settings& s, bool sd)
{
    const int v = s.vertical_size;
    if (sd && is_pal(s)) {
        c.require(v == 576, CHK_HDV + 0x03,
                  "V262:Invalid video vertical size (%d) for PAL HDV HD1, should be 576", v);
        c.require(s.frame_rate_code == TVX_FPS_25, CHK_HDV + 0x04,
                  "V263:Invalid video frame rate (%.2f) for PAL HDV HD1, should be 25fps",
                  frame_rate(s));
    } else if (sd) {
        c.require(v == 480, CHK_HDV + 0x03,
                  "V264:Invalid video vertical size (%d) for NTSC HDV HD1, should be 480", v);
        // Two separate rates and not a range: 24 fps lies between them and is refused.
        c.require(
            one_of(s.frame_rate_code, TVX_FPS_23_976, TVX_FPS_29_97), CHK_HDV + 0x04,
            "V265:Invalid video frame rate (%.2f) for NTSC HDV HD1, should be 23.976 or 29.97 fps",
            frame_rate(s));
    } else if (is_pal(s)) {
        c.require(one_of(v, 576, 720), CHK_HDV + 0x03,
                  "V266:Invalid video vertical size (%d) for PAL HDV HD1, should be 576 or 720", v);
    } else {
        c.require(one_of(v, 480, 720), CHK_HDV + 0x03,
                  "V267:Invalid video vertical size (%d) for NTSC HDV HD1, should be 480 or 720",
                  v);
    }
}

// Standard-definition pictures at twice the frame rate.
void check_hd1_720(rule_check& c, const mpeg_v_settings& s)
{
    c.require(is_4_3_or_16_9(s), CHK_HDV + 0x06,
              "V270:Invalid video aspect ratio for HDV HD1, should be 4:3 or 16:9");
    // PAL has a second way to pass: with pulldown set to TVX_PULLDOWN_22P the rate code is not
    // compared. NTSC has no such exception.
    if (is_pal(s))
        c.require(s.frame_rate_code == TVX_FPS_50 || s.pulldown == TVX_PULLDOWN_22P, CHK_HDV + 0x04,
                  "V271:Invalid video frame rate (%.2f) for PAL HDV 576P HD1, should be 50 fps",
                  frame_rate(s));
    else
        c.require(s.frame_rate_code == TVX_FPS_59_94, CHK_HDV + 0x04,
                  "V272:Invalid video frame rate (%.2f) for NTSC HDV 480P HD1, should be 59.97 fps",
                  frame_rate(s));
}

// Picks the rules by width, with `sd` deciding which widths exist at all. It expects
// check_hd1_system to have matched the height to PAL or NTSC, since 480 and 576 are both accepted
// here.
void check_hd1_picture(rule_check& c, const mpeg_v_settings& s, bool sd)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    if (h == 720) {
        c.require(one_of(v, 480, 576), CHK_HDV + 0x03,
                  "V269:Invalid video horizontal size(%d)/vertical size(%d) combination for HDV "
                  "HD1, vertical size should be 480 or 576",
                  h, v);
        // An SD picture of this width had its rate checked in check_hd1_system. Calling
        // check_hd1_720 for it would demand 50 or 59.94 fps and contradict that.
        if (!sd)
            check_hd1_720(c, s);
    } else if (h == 1280 && !sd) {
        c.require(v == 720, CHK_HDV + 0x03,
                  "V273:Invalid video horizontal size(%d)/vertical size(%d) combination for HDV "
                  "1280 HD1, vertical size should be 720",
                  h, v);
        c.require(s.aspect_ratio == TVX_ASPECT_16_9, CHK_HDV + 0x06,
                  "V274:Invalid video aspect ratio for HDV 720P HD1, should be 16:9");
    } else {
        // A width of 1280 at main level also ends here, because the branch above is closed to SD.
        c.refuse(CHK_HDV + 0x07,
                 "V275:Invalid video horizontal size (%d) for HDV HD1, should be 720 or 1280", h);
    }
    // Stands after the branches so that it holds for every width, refused ones included. Only SD
    // may be interlaced.
    c.require(sd || s.progressive_sequence, CHK_HDV + 0x08,
              "V276:Invalid video progressive sequence (%d) for HDV HD1, should be 1", 0);
}

} // namespace

// MicroMV has a single picture width and one height and rate for each TV system, so almost every
// rule is a plain equality. No rule ends the function: a record with several faults has each of
// them tested, and the order of the calls decides which code comes first and is returned by
// validate_settings.
void check_micromv(rule_check& c, const mpeg_v_settings& s)
{
    c.require(s.profile == TVX_PROFILE_MAIN, CHK_MICROMV + 0x00,
              "V180:Invalid video profile for MicroMV, should be main");
    c.require(s.level == TVX_LEVEL_MAIN, CHK_MICROMV + 0x01,
              "V181:Invalid video level for MicroMV, should be main");
    // The GOP limits are about half a second each: 12 frames at 25 fps last 0.48 s, 15 frames at
    // 29.97 fps 0.5 s.
    if (is_pal(s)) {
        c.require(s.i_frame_distance <= 12, CHK_MICROMV + 0x02,
                  "V182:Invalid video I frame distance (%d) for PAL MicroMV, should be <= 12",
                  s.i_frame_distance);
        c.require(s.vertical_size == 576, CHK_MICROMV + 0x03,
                  "V183:Invalid video vertical size (%d) for PAL MicroMV, should be 576",
                  s.vertical_size);
        c.require(s.frame_rate_code == TVX_FPS_25, CHK_MICROMV + 0x04,
                  "V184:Invalid video frame rate (%.2f) for PAL MicroMV, should be 25 fps",
                  frame_rate(s));
    } else {
        c.require(s.i_frame_distance <= 15, CHK_MICROMV + 0x02,
                  "V185:Invalid video I frame distance (%d) for NTSC MicroMV, should be <= 15",
                  s.i_frame_distance);
        c.require(s.vertical_size == 480, CHK_MICROMV + 0x03,
                  "V186:Invalid video vertical size (%d) for NTSC MicroMV, should be 480",
                  s.vertical_size);
        c.require(s.frame_rate_code == TVX_FPS_29_97, CHK_MICROMV + 0x04,
                  "V187:Invalid video frame rate (%.2f) for NTSC MicroMV, should be 29.97 fps",
                  frame_rate(s));
    }
    // A distance of 3 leaves room for two B pictures between reference pictures.
    c.require(s.p_frame_distance <= 3, CHK_MICROMV + 0x05,
              "V188:Invalid video P frame distance (%d) for MicroMV, should be <= 3",
              s.p_frame_distance);
    c.require(
        s.write_sequence_header, CHK_MICROMV + 0x06,
        "V189:Invalid write sequence header setting (disabled) for MicroMV, should be enabled");
    c.require(is_4_3_or_16_9(s), CHK_MICROMV + 0x07,
              "V190:Invalid video aspect ratio for MicroMV, should be 4:3 or 16:9");
    c.require(s.horizontal_size == 720, CHK_MICROMV + 0x08,
              "V191:Invalid video horizontal size(%d) for MicroMV, should be 720",
              s.horizontal_size);
}

// Runs the rules common to all D-VHS streams and then those of the SD or HD picture. Since the
// first broken rule supplies the result code, moving a call changes what callers get back for a
// record with several faults.
void check_dvhs(rule_check& c, const mpeg_v_settings& s)
{
    // Anything but main level counts as HD, even a level that the next but one rule refuses. Such
    // a record is still checked to the end, against the HD rules.
    const bool sd = s.level == TVX_LEVEL_MAIN;
    c.require(s.profile == TVX_PROFILE_MAIN, CHK_DVHS + 0x00,
              "V192:Invalid video profile for DVHS, should be main");
    // Level codes fall as the level rises (high 4, high 1440 6, main 8, low 10), so `<=` admits
    // main and those above it and shuts out low.
    c.require(s.level <= TVX_LEVEL_MAIN, CHK_DVHS + 0x01,
              "V193:Invalid video level for DVHS, should be main, high1440 or high");
    check_dvhs_system(c, s, sd);
    c.require(s.chroma_format == TVX_CHROMA_420, CHK_DVHS + 0x04,
              "V200:Invalid video chroma format for DVHS, must be 4:2:0");
    c.require(s.write_sequence_header, CHK_DVHS + 0x05,
              "V201:Invalid write sequence header setting (disabled) for DVHS, should be enabled");
    if (sd)
        check_dvhs_sd_picture(c, s);
    else
        check_dvhs_hd_picture(c, s);
}

// The V numbers, 258 to 276, follow the order of these calls. `sd` is worked out once and handed
// on, so that the system and picture checks cannot disagree about which rules apply.
void check_hdv_hd1(rule_check& c, const mpeg_v_settings& s)
{
    const bool sd = s.level == TVX_LEVEL_MAIN;
    check_hdv_profile(c, s);
    c.require(s.level <= TVX_LEVEL_MAIN, CHK_HDV + 0x01,
              "V259:Invalid video level for HDV HD1, should be main, high1440 or high");
    check_hdv_gop(c, s);
    check_hd1_system(c, s, sd);
    check_hdv_sequence_header(c, s);
    check_hd1_picture(c, s, sd);
}

// HD2 is one fixed picture, 1440x1080 interlaced at a constant rate, so there is no SD branch and
// nothing is keyed by width. The codes keep the meaning they have for HD1, such as 0x03 for height
// and 0x07 for width, and those from 0x09 on are used by HD2 alone.
void check_hdv_hd2(rule_check& c, const mpeg_v_settings& s)
{
    constexpr int tape_rate = 25'000'000;
    check_hdv_profile(c, s);
    // An exact level, where HD1 and D-VHS accept a range: main and high are both refused.
    c.require(s.level == TVX_LEVEL_HIGH_1440, CHK_HDV + 0x01,
              "V277:Invalid video level for HDV HD2, should be high1440");
    if (is_pal(s))
        c.require(s.frame_rate_code == TVX_FPS_25, CHK_HDV + 0x04,
                  "V278:Invalid video frame rate code (%d) for PAL HDV HD2, should be 3",
                  s.frame_rate_code);
    else
        c.require(one_of(s.frame_rate_code, TVX_FPS_23_976, TVX_FPS_29_97), CHK_HDV + 0x04,
                  "V279:Invalid video frame rate code (%d) for NTSC HDV HD2, should be 4",
                  s.frame_rate_code);
    check_hdv_gop(c, s);
    c.require(s.horizontal_size == 1440, CHK_HDV + 0x07,
              "V280:Invalid video horizontal size (%d) for HDV HD2, should be 1440",
              s.horizontal_size);
    c.require(s.vertical_size == 1080, CHK_HDV + 0x03,
              "V281:Invalid video vertical size (%d) for HDV HD2, should be 1080", s.vertical_size);
    check_hdv_sequence_header(c, s);
    c.require(s.aspect_ratio == TVX_ASPECT_16_9, CHK_HDV + 0x06,
              "V282:Invalid video aspect ratio for HDV HD2, should be 16:9");
    c.require(is_cbr(s), CHK_HDV + 0x09,
              "V283:Invalid video variable bitrate for HDV HD2, should be constant");
    // The message prints the rate through record_value, which keeps any fraction, so a rate just
    // beside the target is not rounded to look right. The temporary lives until the call returns,
    // which keeps its c_str() valid while the message is formatted.
    c.require(trunc_to(s.bit_rate) == tape_rate, CHK_HDV + 0x0A,
              "V284:Invalid video bitrate (%s) for HDV HD2, should be %d Mbps",
              record_value(s.bit_rate).c_str(), tape_rate);
    c.require(!s.progressive_sequence, CHK_HDV + 0x08,
              "V285:Invalid video progressive sequence (%d) for HDV HD2, should be 0",
              s.progressive_sequence);
    // The three colour fields each need the BT.709 value, 1, and each has its own code, so the
    // result shows which one differs.
    c.require(s.color_primaries == bt_709, CHK_HDV + 0x0B,
              "V286:Invalid video color primaries (%d) for HDV HD2, should be 1",
              s.color_primaries);
    c.require(s.transfer_characteristics == bt_709, CHK_HDV + 0x0C,
              "V287:Invalid video transfer characteristics (%d) for HDV HD2, should be 1",
              s.transfer_characteristics);
    c.require(s.matrix_coefficients == bt_709, CHK_HDV + 0x0D,
              "V288:Invalid video matrix coefficients (%d) for HDV HD2, should be 1",
              s.matrix_coefficients);
    c.require(!s.write_sequence_end, CHK_HDV + 0x0E,
              "V289:Invalid video sequence end code (%d) for HDV HD2, should be 0",
              s.write_sequence_end);
}

} // namespace tarvex
