// The rules of the professional formats: D10 (IMX) and XDCAM HD.
#include "settings/rule_check.h"

#include <array>

namespace tarvex {
namespace {

// The one bit rate that a video type, or a pair of them, stands for.
struct nominal_rate {
    // A rate that belongs to a single type repeats that type in both fields, so no extra value is
    // needed to mark a missing second type.
    int type;
    int other_type;
    double bit_rate;
    const char* message;

    bool serves(int video_type) const { return one_of(video_type, type, other_type); }
};

// Each message takes exactly one %s, the rate as text, because check_d10 passes nothing else. A
// type that no row lists gets no rate check.
constexpr auto d10_rates = std::to_array<nominal_rate>({
    {TVX_TYPE_D10_25, TVX_TYPE_IMX_25, 25e6,
     "V709:Invalid bitrate (%s) for 25Mbit D10:IMX, should be 25Mbit"},
    {TVX_TYPE_D10_30, TVX_TYPE_IMX_30, 30e6,
     "V710:Invalid bitrate (%s) for 30Mbit D10:IMX, should be 30Mbit"},
    {TVX_TYPE_D10_40, TVX_TYPE_IMX_40, 40e6,
     "V711:Invalid bitrate (%s) for 40Mbit D10:IMX, should be 40Mbit"},
    {TVX_TYPE_D10_50, TVX_TYPE_IMX_50, 50e6,
     "V712:Invalid bitrate (%s) for 50Mbit D10:IMX, should be 50Mbit"},
});

// The rates are whole numbers of bits per second, even 8.75e6, so a double holds them exactly and
// check_xdcam_rate can compare with ==. The rate compared is the constant one for the two CBR rows
// and the maximum for the VBR rows.
constexpr auto xdcam_rates = std::to_array<nominal_rate>({
    {TVX_TYPE_XDCAM_1080_CBR_25, TVX_TYPE_XDCAM_1080_CBR_25, 25e6,
     "V617:Invalid bitrate (%s) for 25Mbit XDCAM, should be 25Mbit"},
    {TVX_TYPE_XDCAM_540_CBR_12, TVX_TYPE_XDCAM_540_CBR_12, 12.5e6,
     "V618:Invalid bitrate (%s) for 12.5Mbit XDCAM, should be 12.5Mbit"},
    {TVX_TYPE_XDCAM_1080_VBR_17, TVX_TYPE_XDCAM_540_VBR_17, 17.5e6,
     "V619:Invalid bitrate (%s) for 17.5Mbit XDCAM, should be 17.5Mbit"},
    {TVX_TYPE_XDCAM_1080_VBR_35, TVX_TYPE_XDCAM_1080_VBR_35, 35e6,
     "V620:Invalid bitrate (%s) for 35Mbit XDCAM, should be 35Mbit"},
    {TVX_TYPE_XDCAM_540_VBR_8, TVX_TYPE_XDCAM_540_VBR_8, 8.75e6,
     "V621:Invalid bitrate (%s) for 8.75Mbit XDCAM, should be 8.75Mbit"},
});

// Flags that must be set are compared with 1, so a value such as 2 is refused as well; flags that
// must be clear are tested for zero.
void check_d10_coding_flags(rule_check& c, const mpeg_v_settings& s)
{
    // The field counts bits above 8, so 2 stands for 10 bits.
    c.require(s.dc_precision == 2, CHK_IMX + 0x07,
              "V713:Invalid DC precision (%d) for D10:IMX, should be 10-bit(2)", s.dc_precision);
    c.require(!s.progressive_sequence, CHK_IMX + 0x08,
              "V714:Invalid progressive sequence flag (%d) for D10:IMX, should be 0",
              s.progressive_sequence);
    c.require(!s.progressive_frame, CHK_IMX + 0x09,
              "V715:Invalid progressive frame flag (%d) for D10:IMX, should be 0",
              s.progressive_frame);
    c.require(s.topfirst == 1, CHK_IMX + 0x0A,
              "V716:Invalid top field first flag (%d) for D10:IMX, should be 1", s.topfirst);
    c.require(!s.repeatfirst, CHK_IMX + 0x0B,
              "V717:Invalid repeat first field flag (%d) for D10:IMX, should be 0", s.repeatfirst);
    for (int t = 0; t < 3; ++t) {
        c.require(!s.frame_pred_dct_tab[t], CHK_IMX + 0x0C,
                  "V718:Invalid frame pred frame DCT flag (%d) for D10:IMX, should be 0",
                  s.frame_pred_dct_tab[t]);
        c.require(s.qscale_tab[t] == 1, CHK_IMX + 0x0D,
                  "V719:Invalid qscale flag (%d) for D10:IMX, should be 1", s.qscale_tab[t]);
        c.require(s.intravlc_tab[t] == 1, CHK_IMX + 0x0E,
                  "V720:Invalid intra VLC flag (%d) for D10:IMX, should be 1", s.intravlc_tab[t]);
        c.require(!s.altscan_tab[t], CHK_IMX + 0x0F,
                  "V721:Invalid alt scan flag (%d) for D10:IMX, should be 0", s.altscan_tab[t]);
    }
}

// The video type decides which line count applies, not the level or the size in the record. Coded
// and display height must both match it.
void check_xdcam_lines(rule_check& c, const mpeg_v_settings& s)
{
    // This relies on the numeric order of the types: the 1080 ones must be numbered up to
    // TVX_TYPE_XDCAM_1080_VBR_35 and the 540 ones above it. A new type numbered on the wrong side
    // would be held to the wrong height.
    if (s.video_type <= TVX_TYPE_XDCAM_1080_VBR_35) {
        c.require(s.vertical_size == 1080, CHK_XDCAM + 0x06,
                  "V607:Invalid vertical size (%d) for XDCAM 1080, should be 1080",
                  s.vertical_size);
        c.require(s.display_vertical_size == 1080, CHK_XDCAM + 0x07,
                  "V608:Invalid display vertical size (%d) for XDCAM 1080, should be 1080",
                  s.display_vertical_size);
        // Field order matters only for interlaced video, so a progressive sequence passes with
        // either value of topfirst. With both flags 0 the record is refused.
        c.require(s.progressive_sequence == 1 || s.topfirst == 1, CHK_XDCAM + 0x0C,
                  "V609:Invalid top-first flag (%d) for interlaced XDCAM, should be 1", s.topfirst);
    } else {
        c.require(s.vertical_size == 540, CHK_XDCAM + 0x08,
                  "V610:Invalid video vertical size (%d) for XDCAM 540, should be 540",
                  s.vertical_size);
        c.require(s.display_vertical_size == 540, CHK_XDCAM + 0x09,
                  "V611:Invalid display vertical size (%d) for XDCAM 540, should be 540",
                  s.display_vertical_size);
        c.require(
            s.progressive_sequence == 1, CHK_XDCAM + 0x0B,
            "V612:Invalid progressive sequence flag (%d) for progressive XDCAM 540, should be 1",
            s.progressive_sequence);
    }
}

// The type, not rate_mode, says which kind of rate is expected. A VBR type whose record is set to
// CBR therefore fails the mode check and still has its max_bit_rate compared.
void check_xdcam_rate(rule_check& c, const mpeg_v_settings& s)
{
    const bool constant =
        one_of(s.video_type, TVX_TYPE_XDCAM_1080_CBR_25, TVX_TYPE_XDCAM_540_CBR_12);
    if (constant)
        c.require(is_cbr(s), CHK_XDCAM + 0x0E,
                  "V615:Invalid VBR bitrate for CBR XDCAM, should be CBR");
    else
        c.require(!is_cbr(s), CHK_XDCAM + 0x0F,
                  "V616:Invalid CBR bitrate for VBR XDCAM, should be VBR");

    // A constant type is measured by bit_rate and a variable one by its peak.
    // TVX_TYPE_XDCAM_540_CBR_12 needs bit_rate to be 12.5e6, while TVX_TYPE_XDCAM_540_VBR_17 needs
    // max_bit_rate to be 17.5e6; the average is not looked at here.
    const double rate = constant ? s.bit_rate : s.max_bit_rate;
    // Take c_str() inside the call, as here: a string returned by value lives until the full
    // expression ends, so a pointer stored beforehand would dangle.
    for (const nominal_rate& nominal : xdcam_rates) {
        if (nominal.serves(s.video_type))
            c.require(rate == nominal.bit_rate, CHK_XDCAM + 0x10, nominal.message,
                      record_value(rate).c_str());
    }
}

} // namespace

// The video type is used only to find the nominal rate. The other rules apply to whatever record
// is passed in.
void check_d10(rule_check& c, const mpeg_v_settings& s)
{
    c.require(s.profile == TVX_PROFILE_422, CHK_IMX + 0x00,
              "V700:Invalid video profile for D10:IMX, should be 4:2:2");
    c.require(s.level == TVX_LEVEL_MAIN, CHK_IMX + 0x01,
              "V701:Invalid video level for D10:IMX, should be main");
    c.require(one_of(s.frame_rate_code, TVX_FPS_25, TVX_FPS_29_97), CHK_IMX + 0x02,
              "V702:Invalid frame rate code (%d) for D10:IMX, should be %d or %d",
              s.frame_rate_code, TVX_FPS_25, TVX_FPS_29_97);
    c.require(s.horizontal_size == 720, CHK_IMX + 0x10,
              "V703:Invalid horizontal size (%d) for D10:IMX, should be 720", s.horizontal_size);
    // The frame rate picks the height: 608 lines are 38 macroblock rows, 512 are 32. Any code
    // other than 25 fps takes the second branch, including one that the rule above refuses.
    if (s.frame_rate_code == TVX_FPS_25)
        c.require(s.vertical_size == 608, CHK_IMX + 0x12,
                  "V704:Invalid vertical size (%d) for PAL D10:IMX, should be 608",
                  s.vertical_size);
    else
        c.require(s.vertical_size == 512, CHK_IMX + 0x11,
                  "V705:Invalid vertical size (%d) for NTSC D10:IMX, should be 512",
                  s.vertical_size);
    c.require(s.i_frame_distance == 1 && s.p_frame_distance == 1, CHK_IMX + 0x03,
              "V706:Invalid GOP structure, must be I frame only");
    c.require(s.chroma_format == TVX_CHROMA_422, CHK_IMX + 0x04,
              "V707:Invalid chroma format (%d) for D10:IMX, should be 4:2:2 (2)", s.chroma_format);
    c.require(is_cbr(s), CHK_IMX + 0x05, "V708:Invalid VBR bitrate for D10:IMX, should be CBR");
    for (const nominal_rate& nominal : d10_rates) {
        if (nominal.serves(s.video_type))
            c.require(s.bit_rate == nominal.bit_rate, CHK_IMX + 0x06, nominal.message,
                      record_value(s.bit_rate).c_str());
    }
    check_d10_coding_flags(c, s);
}

void check_xdcam(rule_check& c, const mpeg_v_settings& s)
{
    c.require(s.profile == TVX_PROFILE_MAIN, CHK_XDCAM + 0x00,
              "V600:Invalid video profile for XDCAM, should be main");
    c.require(one_of(s.level, TVX_LEVEL_HIGH, TVX_LEVEL_HIGH_1440), CHK_XDCAM + 0x01,
              "V601:Invalid video level for XDCAM, should be high or high1440");
    // The size counts units of 2 KB, which is why 597 goes with 1194 KB and 448 with 896 KB. A
    // level that was refused above is measured against the high 1440 size.
    if (s.level == TVX_LEVEL_HIGH)
        c.require(s.vbv_buffer_size == 597, CHK_XDCAM + 0x02,
                  "V602:Invalid VBV buffer size for high level XDCAM, should be 1194 KB");
    else
        c.require(s.vbv_buffer_size == 448, CHK_XDCAM + 0x02,
                  "V603:Invalid VBV buffer size for high level 1440 XDCAM, should be 896 KB");
    c.require(s.horizontal_size == 1440, CHK_XDCAM + 0x03,
              "V604:Invalid horizontal size (%d) for XDCAM, should be 1440", s.horizontal_size);
    c.require(s.display_horizontal_size == 1440, CHK_XDCAM + 0x04,
              "V605:Invalid display horizontal size (%d) for XDCAM, should be 1440",
              s.display_horizontal_size);
    c.require(one_of(s.frame_rate_code, TVX_FPS_23_976, TVX_FPS_25, TVX_FPS_29_97),
              CHK_XDCAM + 0x05,
              "V606:Invalid frame rate code (%d) for XDCAM HD, should be %d, %d or %d",
              s.frame_rate_code, TVX_FPS_23_976, TVX_FPS_25, TVX_FPS_29_97);
    check_xdcam_lines(c, s);
    // N has just an upper bound here; check_syntax supplies the lower one. N=12, M=3 passes, while
    // N=16, M=3 and N=15, M=2 are refused.
    c.require(s.i_frame_distance <= 15 && s.p_frame_distance == 3, CHK_XDCAM + 0x0A,
              "V613:Invalid GOP-structure (N=%d, M=%d) for XDCAM, should be N <= 15, M = 3",
              s.i_frame_distance, s.p_frame_distance);
    c.require(s.chroma_format == TVX_CHROMA_420, CHK_XDCAM + 0x0D,
              "V614:Invalid chroma format (%d) for XDCAM, should be 4:2:0 (1)", s.chroma_format);
    check_xdcam_rate(c, s);
}

} // namespace tarvex
