// The rules of the broadcast formats: DVB, ATSC and CableLabs.
#include "settings/rule_check.h"

#include "settings/level_limits.h"

namespace tarvex {
namespace {

// Ties height and frame rate to the television system. is_pal picks the branch, and both branches
// report under the same two codes, so just the text tells which system was assumed. check_dvb
// calls this for SD levels only.
void check_dvb_sd_system(rule_check& c, const mpeg_v_settings& s)
{
    if (is_pal(s)) {
        c.require(one_of(s.vertical_size, 576, 288), CHK_DVB + 0x01,
                  "V168:Invalid video vertical size (%d) for PAL DVB SDTV, should be 576 or 288",
                  s.vertical_size);
        c.require(s.frame_rate_code == TVX_FPS_25, CHK_DVB + 0x02,
                  "V169:Invalid video frame rate (%.2f) for PAL DVB SDTV, should be 25fps",
                  frame_rate(s));
    } else {
        c.require(one_of(s.vertical_size, 480, 240), CHK_DVB + 0x01,
                  "V170:Invalid video vertical size (%d) for NTSC DVB SDTV, should be 480 or 240",
                  s.vertical_size);
        // Frame rate codes rise with the rate, as in MPEG-2, where 29.97 is 4, 30 is 5 and 59.94
        // is 7. One comparison therefore turns away 50, 59.94 and 60 fps.
        c.require(s.frame_rate_code <= TVX_FPS_30, CHK_DVB + 0x02,
                  "V171:Invalid video frame rate (%.2f) for NTSC DVB SDTV, should be 23.976, 24, "
                  "29.97 or 30 fps",
                  frame_rate(s));
    }
}

// The width alone picks the branch, except at 352, where the system matters too. One size thus
// gives at most one report here, under CHK_DVB + 0x06 whichever branch it takes.
void check_dvb_sd_size(rule_check& c, const mpeg_v_settings& s)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    // Both heights pass for these widths, whatever the system. Matching the height to the system
    // is left to check_dvb_sd_system: a PAL picture of 720x480 passes here and fails there with
    // V168.
    if (one_of(h, 720, 544, 480))
        c.require(one_of(v, 480, 576), CHK_DVB + 0x06,
                  "V175:Invalid video horizontal size(%d)/vertical size(%d) combination for DVB "
                  "SDTV, vertical size should be 480 or 576",
                  h, v);
    else if (h == 640)
        c.require(v == 480, CHK_DVB + 0x06,
                  "V176:Invalid video horizontal size(%d)/vertical size(%d) combination for DVB "
                  "SDTV, vertical size should be 480",
                  h, v);
    else if (h == 352 && is_pal(s))
        c.require(one_of(v, 576, 288), CHK_DVB + 0x06,
                  "V177:Invalid video horizontal size(%d)/vertical size(%d) combination for DVB "
                  "SDTV, vertical size should be 576 or 288",
                  h, v);
    else if (h == 352)
        c.require(one_of(v, 480, 240), CHK_DVB + 0x06,
                  "V178:Invalid video horizontal size(%d)/vertical size(%d) combination for DVB "
                  "SDTV, vertical size should be 480 or 240",
                  h, v);
    else
        c.refuse(
            CHK_DVB + 0x06,
            "V179:Invalid video horizontal size (%d) for DVB, should be 720, 640, 544, 480 or 352",
            h);
}

// Chooses one of two ceilings and holds the peak rate to it. A peak of 25'000'000 passes as
// TVX_TYPE_ATSC_HDR but fails with V234 for another type that is not PAL.
void check_atsc_rate(rule_check& c, const mpeg_v_settings& s)
{
    // Bits per second, about the payload of one ATSC broadcast channel. The higher ceiling is
    // derived from it and comes to 38'800'000, so a change here moves both.
    constexpr int one_channel = 19'400'000;
    constexpr int high_data_rate = 2 * one_channel;
    // PAL input gets the higher ceiling too, even when its video type is not the HDR one.
    if (s.video_type == TVX_TYPE_ATSC_HDR || is_pal(s))
        c.require(peak_rate(s) <= high_data_rate, CHK_ATSC + 0x03,
                  "V233:Invalid video bit rate(%s) for ATSC HDR, must be <= %d",
                  record_value(peak_rate(s)).c_str(), high_data_rate);
    else
        c.require(peak_rate(s) <= one_channel, CHK_ATSC + 0x03,
                  "V234:Invalid video bit rate(%s) for ATSC, must be <= %d",
                  record_value(peak_rate(s)).c_str(), one_channel);
}

// The width decides which height, aspect ratios and scan types are allowed. The lambdas hold the
// rules that several widths share; each case combines them and adds what is special to it.
void check_atsc_picture(rule_check& c, const mpeg_v_settings& s)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    const auto require_sd_height = [&](int lines) {
        c.require(v == lines, CHK_ATSC + 0x07,
                  "V241:Invalid video horizontal size(%d)/vertical size(%d) combination for ATSC "
                  "HDTV, vertical size should be 480 or 576",
                  h, v);
    };
    const auto require_sd_aspect = [&] {
        c.require(is_4_3_or_16_9(s), CHK_ATSC + 0x08,
                  "V239:Invalid video aspect ratio for ATSC HDTV, should be 4:3 or 16:9");
    };
    // Square pixels and 16:9 describe the same picture at the full HD sizes, since 1280/720 and
    // 1920/1080 both equal 16/9. Either way of coding it is therefore accepted.
    const auto require_hd_aspect = [&] {
        c.require(one_of(s.aspect_ratio, TVX_ASPECT_SQUARE, TVX_ASPECT_16_9), CHK_ATSC + 0x08,
                  "V244:Invalid video aspect ratio for ATSC HDTV, should be square or 16:9");
    };
    // A progressive sequence passes at once; the argument tells whether an interlaced one may pass
    // as well. The report is reached only when the flag is false, which is why a literal 0 can be
    // printed for it.
    const auto require_progressive_unless = [&](bool may_interlace) {
        c.require(s.progressive_sequence || may_interlace, CHK_ATSC + 0x09,
                  "V240:Invalid video progressive sequence (%d) for ATSC HDTV, should be 1", 0);
    };
    // The rates at which the 640 and 704 widths may be interlaced. At any other rate, 23.976 or
    // 59.94 for example, they have to be progressive.
    const bool thirty_frames = one_of(s.frame_rate_code, TVX_FPS_29_97, TVX_FPS_30);

    switch (h) {
    case 352:
        c.require(one_of(v, 288, 576), CHK_ATSC + 0x07,
                  "V238:Invalid video horizontal size(%d)/vertical size(%d) combination for ATSC "
                  "HDTV, vertical size should be 288 or 576",
                  h, v);
        require_sd_aspect();
        // Only 288 lines force progressive here. A wrong height such as 480 has been reported by
        // the test above and counts as possibly interlaced, so it draws no second report about the
        // scan type.
        require_progressive_unless(v != 288);
        break;
    // These three widths have no rule on the scan type, so interlaced and progressive sequences
    // both pass at any frame rate.
    case 480:
    case 544:
    case 720:
        require_sd_height(576);
        require_sd_aspect();
        break;
    case 640:
        require_sd_height(480);
        // 640x480 with square pixels is exactly 4:3, so the two codings agree. 16:9 is refused
        // here, unlike at the 704 width with the same height.
        c.require(one_of(s.aspect_ratio, TVX_ASPECT_SQUARE, TVX_ASPECT_4_3), CHK_ATSC + 0x08,
                  "V242:Invalid video aspect ratio for ATSC HDTV, should be square or 4:3");
        require_progressive_unless(thirty_frames);
        break;
    case 704:
        require_sd_height(480);
        require_sd_aspect();
        require_progressive_unless(thirty_frames);
        break;
    case 1280:
        c.require(v == 720, CHK_ATSC + 0x07,
                  "V243:Invalid video horizontal size(%d)/vertical size(%d) combination for ATSC "
                  "HDTV, vertical size should be 720",
                  h, v);
        require_hd_aspect();
        // With false as the argument no exception is left: a 1280 wide picture has to be
        // progressive at every frame rate.
        require_progressive_unless(false);
        break;
    case 1920:
        c.require(v == 1080, CHK_ATSC + 0x07,
                  "V245:Invalid video horizontal size(%d)/vertical size(%d) combination for ATSC "
                  "HDTV, vertical size should be 1080",
                  h, v);
        // check_atsc has a similar test under the same code, but applies it only above 720 lines
        // or below 640 pixels. This one depends on the width alone, so a 1920 wide picture with a
        // wrong height of 720 is still held to 30 fps.
        c.require(s.frame_rate_code <= TVX_FPS_30, CHK_ATSC + 0x02,
                  "V246:Invalid video frame rate (%.2f) for ATSC HDTV, should be 23.976, 24, 25, "
                  "29.97 or 30 fps",
                  frame_rate(s));
        require_hd_aspect();
        // Interlace is allowed from 25 fps up, again by the order of the codes. The film rates
        // 23.976 and 24 have lower codes and must be progressive.
        require_progressive_unless(s.frame_rate_code >= TVX_FPS_25);
        break;
    // An unknown width gets this one report and no others from the switch, because the height,
    // aspect and scan rules all hang on the width.
    default:
        c.refuse(CHK_ATSC + 0x07,
                 "V247:Invalid video horizontal size (%d) for ATSC HDTV, should be 352, 480, 544, "
                 "640, 704, 720, 1280 or 1920",
                 h);
    }
}

// Applies at high level only. Unlike the SD rules it does not ask for a constant bitrate, so a
// variable one passes as long as bit_rate keeps to the limit.
void check_cablelabs_hd(rule_check& c, const mpeg_v_settings& s)
{
    constexpr int most_bits = 18'100'000;
    c.require(s.aspect_ratio == TVX_ASPECT_16_9, CHK_CABLELABS + 0x02,
              "V402:Invalid video aspect ratio for HD CableLabs, should be 16:9");
    // The comparison uses the rate after trunc_to, while the report shows the setting as it was
    // given. The limit is in bits per second: 18.1 Mbit/s.
    c.require(trunc_to(s.bit_rate) <= most_bits, CHK_CABLELABS + 0x07,
              "V403:Invalid video bitrate (%s) for HD CableLabs, should be <= %d Mbps",
              record_value(s.bit_rate).c_str(), most_bits);
    c.require(s.horizontal_size == 1920, CHK_CABLELABS + 0x0A,
              "V404:Invalid video horizontal size (%d) for HD CableLabs, should be 1920",
              s.horizontal_size);
}

// Applies to every level but high, including levels that check_cablelabs has just refused. Width
// and aspect ratio are judged here; the height depends on the system and follows in
// check_cablelabs_system.
void check_cablelabs_sd(rule_check& c, const mpeg_v_settings& s)
{
    constexpr int most_bits = 3'180'000;
    c.require(s.aspect_ratio == TVX_ASPECT_4_3, CHK_CABLELABS + 0x02,
              "V405:Invalid video aspect ratio for SD CableLabs, should be 4:3");
    c.require(is_cbr(s), CHK_CABLELABS + 0x06,
              "V406:Invalid video variable bitrate for CableLabs, should be constant");
    c.require(trunc_to(s.bit_rate) <= most_bits, CHK_CABLELABS + 0x07,
              "V407:Invalid video bitrate (%s) for SD CableLabs, should be <= %d Mbps",
              record_value(s.bit_rate).c_str(), most_bits);
    c.require(one_of(s.horizontal_size, 528, 352), CHK_CABLELABS + 0x0A,
              "V408:Invalid video horizontal size (%d) for SD CableLabs, should be 528 or 352",
              s.horizontal_size);
}

// Checks what depends on the television system. The caller passes hd in, so the height is judged
// by the same split that chose between the HD and SD rules.
void check_cablelabs_system(rule_check& c, const mpeg_v_settings& s, bool hd)
{
    const int v = s.vertical_size;
    if (is_pal(s)) {
        // The codes 3 and 4 in the two texts are the MPEG-2 frame rate codes of 25 and 29.97 fps.
        // Each system accepts its one rate exactly, so 30 or 23.976 fps fails as NTSC.
        c.require(s.frame_rate_code == TVX_FPS_25, CHK_CABLELABS + 0x03,
                  "V409:Invalid video frame rate code (%d) for PAL CableLabs, should be 3",
                  s.frame_rate_code);
        if (hd)
            c.require(v == 1080, CHK_CABLELABS + 0x0B,
                      "V410:Invalid video vertical size (%d) for PAL HD CableLabs, should be 1080",
                      v);
        else
            c.require(v == 576, CHK_CABLELABS + 0x0B,
                      "V411:Invalid video vertical size (%d) for PAL SD CableLabs, should be 576",
                      v);
    } else {
        c.require(s.frame_rate_code == TVX_FPS_29_97, CHK_CABLELABS + 0x03,
                  "V412:Invalid video frame rate code (%d) for NTSC CableLabs, should be 4",
                  s.frame_rate_code);
        // HD asks for 1080 lines in both systems, and only the text differs. The system changes
        // the height for SD alone, 576 against 480.
        if (hd)
            c.require(v == 1080, CHK_CABLELABS + 0x0B,
                      "V413:Invalid video vertical size (%d) for NTSC HD CableLabs, should be 1080",
                      v);
        else
            c.require(v == 480, CHK_CABLELABS + 0x0B,
                      "V414:Invalid video vertical size (%d) for NTSC SD CableLabs, should be 480",
                      v);
    }
}

} // namespace

// Profile, chroma format and sequence header are judged at every level. System and size rules
// apply to SD only, while for HD the aspect ratio is the one further rule.
void check_dvb(rule_check& c, const mpeg_v_settings& s)
{
    // MPEG-2 level codes fall as the level rises: high is 4, high 1440 is 6, main is 8 and low is
    // 10. So >= selects main and low, and high 1440 is treated as HD.
    const bool sd = s.level >= TVX_LEVEL_MAIN;
    c.require(one_of(s.profile, TVX_PROFILE_MAIN, TVX_PROFILE_SIMPLE), CHK_DVB + 0x00,
              "V167:Invalid video profile (%d) for DVB, should be simple or main", s.profile);
    if (sd)
        check_dvb_sd_system(c, s);
    c.require(s.chroma_format == TVX_CHROMA_420, CHK_DVB + 0x03,
              "V172:Invalid video chroma format for DVB, must be 4:2:0");
    // A receiver joins a broadcast in mid-stream and cannot decode until it meets a sequence
    // header.
    c.require(s.write_sequence_header, CHK_DVB + 0x04,
              "V173:Invalid write sequence header setting (disabled) for DVB, should be enabled");
    if (sd)
        check_dvb_sd_size(c, s);
    else
        c.require(one_of(s.aspect_ratio, TVX_ASPECT_16_9, TVX_ASPECT_221_100), CHK_DVB + 0x05,
                  "V174:Invalid video aspect ratio for DVB HDTV, should be 16:9 or 2.21:1");
}

// Runs the rules common to all sizes first and leaves those that hang on the width to
// check_atsc_picture. Nothing here returns early, so a failed rule does not keep the later ones
// from being tried.
void check_atsc(rule_check& c, const mpeg_v_settings& s)
{
    const int v = s.vertical_size;
    c.require(s.profile == TVX_PROFILE_MAIN, CHK_ATSC + 0x00,
              "V229:Invalid video profile (%d) for ATSC HDTV, should be main", s.profile);
    // Only the SD heights differ between the systems; 720 and 1080 are common to both. Whether the
    // height suits the width is decided later, in check_atsc_picture.
    if (is_pal(s))
        c.require(one_of(v, 288, 576, 720, 1080), CHK_ATSC + 0x01,
                  "V230:Invalid video vertical size (%d) for PAL ATSC HDTV, should be 288, 576, "
                  "720 or 1080",
                  v);
    else
        c.require(
            one_of(v, 480, 720, 1080), CHK_ATSC + 0x01,
            "V231:Invalid video vertical size (%d) for NTSC ATSC HDTV, should be 480, 720 or 1080",
            v);
    // Rates above 30 fps are left to pictures at least 640 wide with at most 720 lines. 1280x720
    // at 59.94 passes, while 1920x1080 at 59.94 and 352x288 at 50 do not.
    if (v > 720 || s.horizontal_size < 640)
        c.require(s.frame_rate_code <= TVX_FPS_30, CHK_ATSC + 0x02,
                  "V232:Invalid video frame rate (%.2f) for ATSC HDTV, should be 23.976, 24, 25, "
                  "29.97 or 30 fps",
                  frame_rate(s));
    check_atsc_rate(c, s);
    c.require(s.chroma_format == TVX_CHROMA_420, CHK_ATSC + 0x04,
              "V235:Invalid video chroma format for ATSC HDTV, must be 4:2:0");
    // MPEG-2 counts this buffer in units of 16'384 bits, so the 488 of the text stands for
    // 7'995'392 bits.
    c.require(s.vbv_buffer_size <= atsc_vbv_size, CHK_ATSC + 0x05,
              "V236:Invalid video vbv buffer size (%d) for ATSC HDTV, should be <= 488",
              s.vbv_buffer_size);
    c.require(
        s.write_sequence_header, CHK_ATSC + 0x06,
        "V237:Invalid write sequence header setting (disabled) for ATSC HDTV, should be enabled");
    check_atsc_picture(c, s);
}

// The level chooses between the HD and SD rules; system, GOP structure and header rules then apply
// to both.
void check_cablelabs(rule_check& c, const mpeg_v_settings& s)
{
    // Only the exact high level counts as HD. Any other level, main or not, goes through the SD
    // rules, so a wrong level is reported by V401 and the rest is still checked.
    const bool hd = s.level == TVX_LEVEL_HIGH;
    c.require(s.profile == TVX_PROFILE_MAIN, CHK_CABLELABS + 0x00,
              "V400:Invalid video profile for CableLabs, should be main");
    c.require(hd || s.level == TVX_LEVEL_MAIN, CHK_CABLELABS + 0x01,
              "V401:Invalid video level for CableLabs, should be main or high");
    if (hd)
        check_cablelabs_hd(c, s);
    else
        check_cablelabs_sd(c, s);
    check_cablelabs_system(c, s, hd);
    // Either length is accepted in either system. 15 frames at 29.97 fps and 12 at 25 both last
    // about half a second, and both are multiples of the P frame distance of 3 that the next rule
    // demands.
    c.require(one_of(s.i_frame_distance, 15, 12), CHK_CABLELABS + 0x04,
              "V415:Invalid video GOP size (%d) for CableLabs, should be 15 or 12",
              s.i_frame_distance);
    c.require(s.p_frame_distance == 3, CHK_CABLELABS + 0x05,
              "V416:Invalid video P frame distance (%d) for CableLabs, should be 3",
              s.p_frame_distance);
    c.require(
        s.write_sequence_header, CHK_CABLELABS + 0x08,
        "V417:Invalid write sequence header setting (disabled) for CableLabs, should be enabled");
    c.require(s.fieldpic != 1, CHK_CABLELABS + 0x09,
              "V418:Invalid picture structure setting (%d) for CableLabs, should be 0", s.fieldpic);
}

} // namespace tarvex
