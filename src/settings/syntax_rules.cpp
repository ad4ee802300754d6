// The rules that every record must obey, whatever its delivery format.
#include "settings/rule_check.h"

#include "core/sequence_params.h"
#include "settings/level_limits.h"

#include <array>
#include <cstdint>

namespace tarvex {
namespace {

constexpr int max_i_frame_distance = 128;
// Applies to constant rates only; a variable rate may have a minimum and an average of 0. The
// limits are plain ints because the messages print them with %d.
constexpr int least_bit_rate = 192'000;
constexpr int max_mpeg1_bit_rate = 15'000'000;
constexpr int max_mpeg2_bit_rate = 300'000'000;
// The largest value that 18 bits hold. The message in check_rate_and_buffer spells the number out,
// so a change here must be made there too.
constexpr int max_mpeg2_vbv_size = 262'143;
// Used for the unlimited level alone; other MPEG-2 records meet the tighter bounds in
// check_mpeg2_size.
constexpr int max_mpeg2_size = 16'384;
// The largest value that 14 bits hold, the width of each display size field.
constexpr int max_display_size = 16'383;
constexpr int reserved_value = 3; // in each field of the colour description, and of `pulldown`

// The video type alone decides between the two sets of rules, so profile and level have no say in
// it.
bool is_mpeg1(const mpeg_v_settings& s)
{
    return is_mpeg1_type(s.video_type);
}

void check_type_and_gop(rule_check& c, const mpeg_v_settings& s)
{
    // Must name the highest type number. A type added above it is refused until this constant
    // follows.
    constexpr int last_type = TVX_TYPE_XDCAM_EX_720_VBR_35;
    const int type = s.video_type;
    const int n = s.i_frame_distance;
    const int m = s.p_frame_distance;
    // Two ranges are tested because the numbers between TVX_TYPE_DVD and TVX_TYPE_DVB are not
    // accepted.
    c.require(within(type, TVX_TYPE_MPEG1, TVX_TYPE_DVD) || within(type, TVX_TYPE_DVB, last_type),
              CHK_SYNTAX + 0x2C, "V135:Invalid video mpeg type (%d), range is %d .. %d", type, 0,
              last_type);
    c.require(within(n, 1, max_i_frame_distance), CHK_SYNTAX + 0x2D,
              "V136:Invalid video I frame distance (%d), range is 1 .. %d", n,
              max_i_frame_distance);
    c.require(within(m, 1, max_p_frame_distance), CHK_SYNTAX + 0x2E,
              "V137:Invalid video P frame distance (%d), range is 1 .. %d", m,
              max_p_frame_distance);
    // Equal distances pass. N=1, M=1 is the I-frame-only structure that check_d10 demands.
    c.require(n >= m, CHK_SYNTAX + 0x2F,
              "V138:Invalid video I frame distance(%d)/P frame distance(%d) combination, I "
              "distance must be a greater then the P distance",
              n, m);
}

void check_shape_and_frame_rate(rule_check& c, const mpeg_v_settings& s)
{
    // The same field holds a different code table in each standard, hence 14 choices against 4. In
    // both, 0 is refused.
    if (is_mpeg1(s))
        c.require(within(s.aspect_ratio, 1, 14), CHK_SYNTAX + 0x07,
                  "V037:Invalid video aspect ratio (%d) for MPEG1, range is 1 .. 14",
                  s.aspect_ratio);
    else
        c.require(within(s.aspect_ratio, TVX_ASPECT_SQUARE, TVX_ASPECT_221_100), CHK_SYNTAX + 0x07,
                  "V038:Invalid video aspect ratio (%d) for MPEG2, range is 1 .. 4",
                  s.aspect_ratio);
    c.require(within(s.frame_rate_code, TVX_FPS_23_976, TVX_FPS_60), CHK_SYNTAX + 0x08,
              "V039:Invalid video frame rate code (%d), range is 1 .. 8", s.frame_rate_code);
}

// Both ends of the range are accepted: 192000 passes and 191999 does not. A NaN is refused too,
// since within is false for it.
void check_constant_rate(rule_check& c, const mpeg_v_settings& s)
{
    if (is_mpeg1(s))
        c.require(within(s.bit_rate, least_bit_rate, max_mpeg1_bit_rate), CHK_SYNTAX + 0x09,
                  "V040:Invalid video bit rate (%s) for MPEG1, range is %d .. %d",
                  record_value(s.bit_rate).c_str(), least_bit_rate, max_mpeg1_bit_rate);
    else
        c.require(within(s.bit_rate, least_bit_rate, max_mpeg2_bit_rate), CHK_SYNTAX + 0x09,
                  "V041:Invalid video bit rate (%s) for MPEG2, range is %d .. %d",
                  record_value(s.bit_rate).c_str(), least_bit_rate, max_mpeg2_bit_rate);
}

// Together the rules demand 0 <= minimum <= average <= maximum <= the limit of the standard. Each
// comparison states what must hold, so a NaN makes it false and is refused; turning one round into
// a test for the bad case would let a NaN through.
void check_variable_rate(rule_check& c, const mpeg_v_settings& s)
{
    const double least = s.min_bit_rate;
    const double average = s.avg_bit_rate;
    const double peak = s.max_bit_rate;
    c.require(least >= 0, CHK_SYNTAX + 0x0C,
              "V042:Invalid video minimum bit rate (%s), must be >= 0",
              record_value(least).c_str());
    c.require(average >= least, CHK_SYNTAX + 0x0B,
              "V043:Invalid video average bit rate (%s), must be >= minimum bit rate (%s)",
              record_value(average).c_str(), record_value(least).c_str());
    c.require(peak >= average, CHK_SYNTAX + 0x0A,
              "V044:Invalid video maximum bit rate (%s), must be >= average bit rate (%s)",
              record_value(peak).c_str(), record_value(average).c_str());
    // Shares its check code with the rule that the maximum is not below the average. Only the
    // message tells the two apart.
    if (is_mpeg1(s))
        c.require(peak <= max_mpeg1_bit_rate, CHK_SYNTAX + 0x0A,
                  "V045:Invalid video maximum bit rate (%s) for MPEG1, maximum is %d",
                  record_value(peak).c_str(), max_mpeg1_bit_rate);
    else
        c.require(peak <= max_mpeg2_bit_rate, CHK_SYNTAX + 0x0A,
                  "V046:Invalid video maximum bit rate (%s) for MPEG2, maximum is %d (high level)",
                  record_value(peak).c_str(), max_mpeg2_bit_rate);
    // An average of 0 in VBR mode asks for constant quantization. Rates of 0, 0 and 0 satisfy
    // every rule above, so a missing maximum has to be caught here.
    if (s.rate_mode == TVX_RATE_VBR && average == 0)
        c.require(peak > 0, CHK_SYNTAX + 0x0A,
                  "V300:Invalid video maximum bit rate (%s) for constant quantization, recommended "
                  "is max. allowed (level limit).",
                  record_value(peak).c_str());
}

void check_rate_and_buffer(rule_check& c, const mpeg_v_settings& s)
{
    // Any rate mode other than TVX_RATE_CBR is checked as variable.
    if (is_cbr(s))
        check_constant_rate(c, s);
    else
        check_variable_rate(c, s);

    if (is_mpeg1(s))
        c.require(within(s.vbv_buffer_size, 0, max_mpeg1_vbv_size), CHK_SYNTAX + 0x0D,
                  "V047:Invalid video vbv buffer size (%d) for MPEG1, range is 0 .. 1023",
                  s.vbv_buffer_size);
    else
        c.require(within(s.vbv_buffer_size, 0, max_mpeg2_vbv_size), CHK_SYNTAX + 0x0D,
                  "V048:Invalid video vbv buffer size (%d) for MPEG2, range is 0 .. 262143",
                  s.vbv_buffer_size);
}

void check_display_extension(rule_check& c, const mpeg_v_settings& s)
{
    // Accepts 1 up to the last code except the reserved 3. With a last code of 7, the values 2 and
    // 4 pass while 0, 3 and 8 do not.
    const auto defined = [](int value, int last) {
        return within(value, 1, last) && value != reserved_value;
    };
    // Here 0 is a real format, unlike in the three colour fields below, where it is refused.
    c.require(within(s.video_format, 0, 5), CHK_SYNTAX + 0x0F,
              "V050:Invalid video format (%d), range is 0 .. 5", s.video_format);
    c.require(defined(s.color_primaries, 7), CHK_SYNTAX + 0x10,
              "V051:Invalid video color primaries (%d), should be 1, 2 or 4 .. 7",
              s.color_primaries);
    c.require(defined(s.transfer_characteristics, 8), CHK_SYNTAX + 0x11,
              "V052:Invalid video transfer characteristics (%d), should be 1, 2 or 4 .. 8",
              s.transfer_characteristics);
    c.require(defined(s.matrix_coefficients, 7), CHK_SYNTAX + 0x12,
              "V053:Invalid video matrix coefficients (%d), should be 1, 2 or 4 .. 7",
              s.matrix_coefficients);
    c.require(within(s.display_horizontal_size, 0, max_display_size), CHK_SYNTAX + 0x13,
              "V054:Invalid video display horizontal size (%d), range is 0 .. 16383",
              s.display_horizontal_size);
    c.require(within(s.display_vertical_size, 0, max_display_size), CHK_SYNTAX + 0x14,
              "V055:Invalid video display vertical size (%d), range is 0 .. 16383",
              s.display_vertical_size);
}

void check_picture_format(rule_check& c, const mpeg_v_settings& s)
{
    c.require(within(s.chroma_format, TVX_CHROMA_420, TVX_CHROMA_444), CHK_SYNTAX + 0x0E,
              "V049:Invalid video chroma format (%d), range is %d .. %d", s.chroma_format,
              TVX_CHROMA_420, TVX_CHROMA_444);
    // These fields matter only when the extension is written. Without it their contents are not
    // checked, so a record may carry unset colour values.
    if (s.write_sequence_display_extension)
        check_display_extension(c, s);
    // The values 0 to 3 stand for 8 to 11 bits.
    c.require(within(s.dc_precision, 0, 3), CHK_SYNTAX + 0x15,
              "V056:Invalid video dc precision (%d), range is 0 .. 3", s.dc_precision);
    // The reserved value lies inside the range, so it needs its own test.
    c.require(within(s.pulldown, TVX_PULLDOWN_NONE, TVX_PULLDOWN_22P) &&
                  s.pulldown != reserved_value,
              CHK_SYNTAX + 0x16, "V057:Invalid video pulldown flag (%d), range is %d .. %d",
              s.pulldown, TVX_PULLDOWN_NONE, TVX_PULLDOWN_22P);
}

// A P frame distance of 3 has entries 0, 1 and 2 checked. The distance may already have been
// refused, but motion_entries clamps it, so the loop stays inside the array; a negative distance
// checks nothing.
void check_motion_data(rule_check& c, const mpeg_v_settings& s)
{
    for (int i = 0; i < motion_entries(s); ++i) {
        const mpeg_v_motion_data& entry = s.motion_data[i];
        // Picks the upper limit and the message for the standard in use. Both messages must take
        // the entry's index first and the f_code second, as two %d.
        const auto require_f_code = [&](int f_code, int code, const char* mpeg1,
                                        const char* mpeg2) {
            c.require(within(f_code, 1, is_mpeg1(s) ? 7 : 9), code, is_mpeg1(s) ? mpeg1 : mpeg2, i,
                      f_code);
        };

        require_f_code(
            entry.forw_hor_f_code, CHK_SYNTAX + 0x17,
            "V058:Invalid video motion_data[%d].forw_hor_f_code (%d) for MPEG1, range is 1 .. 7",
            "V060:Invalid video motion_data[%d].forw_hor_f_code (%d) for MPEG2, range is 1 .. 9");
        require_f_code(
            entry.forw_vert_f_code, CHK_SYNTAX + 0x18,
            "V059:Invalid video motion_data[%d].forw_vert_f_code (%d) for MPEG1, range is 1 .. 7",
            "V061:Invalid video motion_data[%d].forw_vert_f_code (%d) for MPEG2, range is 1 .. 9");
        // Only the lower bound is tested here. The upper bound depends on the f_code and comes
        // later, in check_search_ranges.
        c.require(entry.sxf > 0, CHK_SYNTAX + 0x19,
                  "V062:Invalid video motion_data[%d].sxf (%d), must be > 0", i, entry.sxf);
        c.require(entry.syf > 0, CHK_SYNTAX + 0x1A,
                  "V063:Invalid video motion_data[%d].syf (%d), must be > 0", i, entry.syf);
        // Entry 0 has no backward search, so its backward fields are left unchecked and may hold
        // anything. check_search_ranges skips them in the same way.
        if (i == 0)
            continue;
        require_f_code(
            entry.back_hor_f_code, CHK_SYNTAX + 0x1B,
            "V064:Invalid video motion_data[%d].back_hor_f_code (%d) for MPEG1, range is 1 .. 7",
            "V066:Invalid video motion_data[%d].back_hor_f_code (%d) for MPEG2, range is 1 .. 9");
        require_f_code(
            entry.back_vert_f_code, CHK_SYNTAX + 0x1C,
            "V065:Invalid video motion_data[%d].back_vert_f_code (%d) for MPEG1, range is 1 .. 7",
            "V067:Invalid video motion_data[%d].back_vert_f_code (%d) for MPEG2, range is 1 .. 9");
        c.require(entry.sxb > 0, CHK_SYNTAX + 0x1D,
                  "V068:Invalid video motion_data[%d].sxb (%d), must be > 0", i, entry.sxb);
        c.require(entry.syb > 0, CHK_SYNTAX + 0x1E,
                  "V069:Invalid video motion_data[%d].syb (%d), must be > 0", i, entry.syb);
    }
}

void check_mpeg1_size(rule_check& c, const mpeg_v_settings& s)
{
    // 4095 is the largest size that the 12-bit field of the sequence header holds.
    c.require(within(s.horizontal_size, 16, 4095), CHK_SYNTAX + 0x00,
              "V027:Invalid video horizontal size (%d) for MPEG1, range is 16 .. 4095",
              s.horizontal_size);
    c.require(within(s.vertical_size, 16, 4095), CHK_SYNTAX + 0x01,
              "V028:Invalid video vertical size (%d) for MPEG1, range is 16 .. 4095",
              s.vertical_size);
}

void check_mpeg2_size(rule_check& c, const mpeg_v_settings& s)
{
    const int h = s.horizontal_size;
    const int v = s.vertical_size;
    // The 4:2:2 profile is exempt from the 1920 and 1152 maxima in the next two rules, but not
    // from the minimum of 16.
    const bool studio = s.profile == TVX_PROFILE_422;
    c.require(h >= 16 && (h <= 1920 || studio), CHK_SYNTAX + 0x02,
              "V029:Invalid video horizontal size (%d) for MPEG2, range is 16 .. 1920", h);
    c.require(v >= 16 && (v <= 1152 || studio), CHK_SYNTAX + 0x03,
              "V030:Invalid video vertical size (%d) for MPEG2, range is 16 .. 1152", v);
    // The unlimited level has its own maximum and must leave before the level rules. A width of
    // 3840 would otherwise be refused by the first of them, which lets only TVX_LEVEL_HIGH exceed
    // 1440.
    if (is_unlimited(s)) {
        c.require(within(h, 16, max_mpeg2_size), CHK_SYNTAX + 0x02,
                  "V301:Invalid video horizontal size (%d) for MPEG2, range is 16 .. 16384", h);
        c.require(within(v, 16, max_mpeg2_size), CHK_SYNTAX + 0x03,
                  "V302:Invalid video vertical size (%d) for MPEG2, range is 16 .. 16384", v);
        return;
    }

    // The higher a level, the lower its number.
    c.require(h <= 1440 || s.level == TVX_LEVEL_HIGH, CHK_SYNTAX + 0x04,
              "V031:Invalid video horizontal size(%d)/level combination", h);
    // A width of 1280 at main level passes the rule above but fails here. At high 1440 level it
    // passes both, and 1920 fails the one above.
    c.require(h <= 720 || s.level <= TVX_LEVEL_HIGH_1440, CHK_SYNTAX + 0x04,
              "V032:Invalid video horizontal size(%d)/level combination", h);
    // The bound is 608 rather than 576, which leaves room for the 608 lines that check_d10
    // requires at main level.
    c.require(v <= 608 || s.level <= TVX_LEVEL_HIGH_1440, CHK_SYNTAX + 0x05,
              "V033:Invalid video vertical size(%d)/level combination", v);
    // What remains for the low level is 352 by 288. A 720 by 576 picture passes at main level, but
    // at low level it breaks this rule and the next.
    c.require(h <= 352 || s.level <= TVX_LEVEL_MAIN, CHK_SYNTAX + 0x04,
              "V034:Invalid video horizontal size(%d)/level combination", h);
    c.require(v <= 288 || s.level <= TVX_LEVEL_MAIN, CHK_SYNTAX + 0x05,
              "V035:Invalid video vertical size(%d)/level combination", v);
}

// MPEG-1 has no syntax for these choices, so each field must hold the value that matches what an
// MPEG-1 stream does anyway.
void check_mpeg1_tools(rule_check& c, const mpeg_v_settings& s)
{
    // The message can print a literal 0, because the rule fails for no other value.
    c.require(s.progressive_sequence, CHK_SYNTAX + 0x31,
              "V146:Invalid video progressive sequence (%d) for MPEG1, must be 1", 0);
    c.require(s.chroma_format == TVX_CHROMA_420, CHK_SYNTAX + 0x32,
              "V147:Invalid video chroma format for MPEG1, must be 4:2:0");
    c.require(s.dc_precision == 0, CHK_SYNTAX + 0x33,
              "V148:Invalid video DC precision for MPEG1, must be 8 bit");
    c.require(s.pulldown == TVX_PULLDOWN_NONE, CHK_SYNTAX + 0x34,
              "V149:Invalid video pulldown flag for MPEG1, must be none");
    for (int t = 0; t < 3; ++t) {
        c.require(!s.qscale_tab[t], CHK_SYNTAX + 0x35,
                  "V150:Invalid video qscale_tab[%d] (%d) for MPEG1, must be 0", t,
                  s.qscale_tab[t]);
        c.require(!s.intravlc_tab[t], CHK_SYNTAX + 0x36,
                  "V151:Invalid video intravlc_tab[%d] (%d) for MPEG1, must be 0", t,
                  s.intravlc_tab[t]);
        c.require(!s.altscan_tab[t], CHK_SYNTAX + 0x37,
                  "V152:Invalid video altscan_tab[%d] (%d) for MPEG1, must be 0", t,
                  s.altscan_tab[t]);
    }
}

// The first half ties the frame flag to the fields that depend on it, and the second half applies
// to progressive sequences only. Both standards go through here.
void check_picture_structure(rule_check& c, const mpeg_v_settings& s)
{
    if (s.progressive_frame) {
        c.require(
            !s.fieldpic, CHK_SYNTAX + 0x3A,
            "V155:Invalid video progressive frame(%d)/fieldpic(%d) combination, fieldpic must be 0",
            s.progressive_frame, s.fieldpic);
        // A progressive frame needs frame prediction and frame DCT in all three entries. The last
        // argument is a literal 0, the one value that can fail.
        for (int t = 0; t < 3; ++t)
            c.require(s.frame_pred_dct_tab[t], CHK_SYNTAX + 0x3C,
                      "V157:Invalid video progressive frame (%d)/frame_pred_dct_tab[%d](%d) "
                      "combination, must be 1",
                      s.progressive_frame, t, 0);
    } else {
        // A progressive sequence may hold only progressive frames, while an interlaced sequence
        // may hold either kind. This branch runs when progressive_frame is 0, so the messages in
        // it print 0 for that flag.
        c.require(!s.progressive_sequence, CHK_SYNTAX + 0x39,
                  "V154:Invalid video progressive sequence(%d)/progressive frame(%d) combination, "
                  "progressive frame must be 1",
                  s.progressive_sequence, 0);
        // Pulldown repeats fields too. Each message names the field that breaks the rule.
        if (s.repeatfirst)
            c.refuse(CHK_SYNTAX + 0x3B,
                     "V156:Invalid video progressive frame(%d)/repeatfirst(%d) combination, "
                     "repeatfirst must be 0",
                     0, s.repeatfirst);
        else if (s.pulldown != TVX_PULLDOWN_NONE)
            c.refuse(CHK_SYNTAX + 0x3B,
                     "V156:Invalid video progressive frame(%d)/pulldown(%d) combination, pulldown "
                     "must be 0",
                     0, s.pulldown);
    }

    if (!s.progressive_sequence)
        return;
    // In a progressive sequence the two flags together say how often a frame is shown, and
    // topfirst without repeatfirst has no meaning there. The pulldown is looked at only if the
    // flags pass, so at most one refusal is made under this code. The field-based 3:2 and 2:3 are
    // refused in favour of their progressive forms.
    if (!s.repeatfirst && s.topfirst)
        c.refuse(CHK_SYNTAX + 0x3D,
                 "V158:Invalid video progressive sequence(%d)/repeatfirst(%d)/topfirst(%d) "
                 "combination, must be 0",
                 s.progressive_sequence, s.repeatfirst, s.topfirst);
    else if (one_of(s.pulldown, TVX_PULLDOWN_32, TVX_PULLDOWN_23))
        c.refuse(CHK_SYNTAX + 0x3D,
                 "V158:Invalid video progressive sequence(%d)/pulldown(%d) combination, pulldown "
                 "must be 3:2p or 2:3p",
                 s.progressive_sequence, s.pulldown);
}

void check_vbv_delay(rule_check& c, const mpeg_v_settings& s)
{
    // The comparison names the one value that is refused: 1 for a constant rate and 0 for any
    // other mode. So CBR passes with 0 and VBR with 1.
    c.require(s.fixed_vbv_delay != (is_cbr(s) ? 1 : 0), CHK_SYNTAX + 0x3E,
              "V159:Invalid video constant bitrate(%d)/fixed vbv delay(%d) combination, must be 0 "
              "for CBR or 1 for VBR",
              s.rate_mode, s.fixed_vbv_delay);
}

void check_search_ranges(rule_check& c, const mpeg_v_settings& s)
{
    // As `f_code_range`, but defined for an f_code that has been refused.
    const auto reach = [](int f_code) { return static_cast<int32_t>((4U << (f_code & 31)) - 1); };

    // An f_code of 1 reaches 7, 3 reaches 31 and 9 reaches 2047, so sxf = 32 with an f_code of 3
    // is refused. For a refused f_code such as 30 the shift wraps to 0 and the reach becomes -1,
    // which no positive range satisfies.
    for (int i = 0; i < motion_entries(s); ++i) {
        const mpeg_v_motion_data& entry = s.motion_data[i];
        c.require(entry.sxf <= reach(entry.forw_hor_f_code), CHK_SYNTAX + 0x3F,
                  "V160:Invalid video motion_data[%d].sxf(%d)/forw_hor_f_code(%d) combination", i,
                  entry.sxf, entry.forw_hor_f_code);
        c.require(entry.syf <= reach(entry.forw_vert_f_code), CHK_SYNTAX + 0x40,
                  "V162:Invalid video motion_data[%d].syf(%d)/forw_vert_f_code(%d) combination", i,
                  entry.syf, entry.forw_vert_f_code);
        if (i == 0)
            continue;
        c.require(entry.sxb <= reach(entry.back_hor_f_code), CHK_SYNTAX + 0x41,
                  "V163:Invalid video motion_data[%d].sxb(%d)/back_hor_f_code(%d) combination", i,
                  entry.sxb, entry.back_hor_f_code);
        c.require(entry.syb <= reach(entry.back_vert_f_code), CHK_SYNTAX + 0x42,
                  "V164:Invalid video motion_data[%d].syb(%d)/back_vert_f_code(%d) combination", i,
                  entry.syb, entry.back_vert_f_code);
    }
}

// The position in the array is the pulldown number, so the order must not change, and "?" fills
// the reserved place. at() throws for a number outside the array, a negative one included, so
// callers have to check the range first.
const char* pulldown_name(int pulldown)
{
    constexpr std::array<const char*, 8> names{"none", "3:2",  "2:3", "?",
                                               "3:2p", "2:3p", "2:2", "2:2p"};
    return names.at(static_cast<size_t>(pulldown));
}

// A stream shows frames for as long as its frame rate and the fields they repeat say, which for
// some rates no frame rate code can make last as long as the host's frames.
void check_pulldown_rate(rule_check& c, const mpeg_v_settings& s)
{
    // The arguments of the rule below are evaluated even when it holds, so pulldown and frame rate
    // code must both be in range before pulldown_name and frame_rate are called. Values outside
    // were refused by earlier rules, and a record without pulldown has nothing to check.
    const bool known = within(s.pulldown, TVX_PULLDOWN_32, TVX_PULLDOWN_22P) &&
                       s.pulldown != reserved_value &&
                       within(s.frame_rate_code, TVX_FPS_23_976, TVX_FPS_60);
    if (!known)
        return;
    // A result of 0 means that no frame rate code fits. The check code is the one that
    // check_picture_format uses for a bad pulldown value.
    c.require(shown_frame_rate_code(s.pulldown, s.frame_rate_code, s.progressive_sequence != 0) !=
                  0,
              CHK_SYNTAX + 0x16,
              "V305:Invalid video pulldown(%s)/frame rate(%.2ffps) combination, no frame rate "
              "shows the frames at their rate",
              pulldown_name(s.pulldown), frame_rate(s));
}

// Each offset has 16 bits in the picture display extension, which only a stream that writes the
// sequence display extension carries.
void check_frame_centre_offsets(rule_check& c, const mpeg_v_settings& s)
{
    // Offsets that will not be written are not checked, whatever they hold.
    if (!s.frame_centre_offsets || !s.write_sequence_display_extension)
        return;
    // Declared as int so that they can be passed to the %d of the messages. The range is -32768 to
    // 32767, and both offsets share one check code.
    constexpr int least = INT16_MIN;
    constexpr int most = INT16_MAX;
    c.require(within(s.frame_centre_horizontal_offset, least, most), CHK_SYNTAX + 0x43,
              "V306:Invalid video frame centre horizontal offset (%d), range is %d .. %d",
              s.frame_centre_horizontal_offset, least, most);
    c.require(within(s.frame_centre_vertical_offset, least, most), CHK_SYNTAX + 0x43,
              "V307:Invalid video frame centre vertical offset (%d), range is %d .. %d",
              s.frame_centre_vertical_offset, least, most);
}

} // namespace

// The rules shared by both standards come first, then those of the standard in use, then the
// combinations of fields. A refused value can still reach the later steps, so each of them must
// cope with fields that are out of range.
void check_syntax(rule_check& c, const mpeg_v_settings& s)
{
    check_type_and_gop(c, s);
    check_shape_and_frame_rate(c, s);
    check_rate_and_buffer(c, s);
    check_picture_format(c, s);
    check_motion_data(c, s);
    if (is_mpeg1(s)) {
        check_mpeg1_size(c, s);
        // In MPEG-1 the flag is a promise that the record keeps to tighter limits, so they are
        // checked only when it is set. MPEG-2 has to leave it at 0.
        if (s.constrained_parameters)
            check_constrained_parameters(c, s);
        check_mpeg1_tools(c, s);
    } else {
        check_mpeg2_size(c, s);
        check_profile_and_level(c, s);
        c.require(!s.constrained_parameters, CHK_SYNTAX + 0x38,
                  "V153:Invalid video constrained parameters flag (%d) for MPEG-2, must be 0",
                  s.constrained_parameters);
    }
    check_picture_structure(c, s);
    check_vbv_delay(c, s);
    check_search_ranges(c, s);
    // Neither rule concerns MPEG-1: check_mpeg1_tools already demands no pulldown there, and the
    // display extensions belong to MPEG-2.
    if (!is_mpeg1(s)) {
        check_pulldown_rate(c, s);
        check_frame_centre_offsets(c, s);
    }
}

} // namespace tarvex
