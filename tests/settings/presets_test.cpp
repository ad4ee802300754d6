// Presets and performance levels.
#include "settings/variant.h"

#include <tarvex/video.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace tarvex::test {
namespace {

// Ranges with their f_codes, such as "75/5 63/4", forward and then backward.
std::string ranges(const mpeg_v_motion_data& m)
{
    std::ostringstream out;
    out << m.sxf << '/' << m.forw_hor_f_code << ' ' << m.syf << '/' << m.forw_vert_f_code;
    // A backward f_code of zero marks an entry without backward vectors, so P pictures print two
    // pairs and B pictures four.
    if (m.back_hor_f_code)
        out << ' ' << m.sxb << '/' << m.back_hor_f_code << ' ' << m.syb << '/'
            << m.back_vert_f_code;
    return out.str();
}

std::string summary(const mpeg_v_settings& s)
{
    std::ostringstream out;
    out << s.horizontal_size << 'x' << s.vertical_size << (s.progressive_sequence ? 'p' : 'i')
        << s.frame_rate << " aspect " << s.aspect_ratio << " gop " << s.i_frame_distance << '/'
        << s.p_frame_distance << '/' << s.min_gop_distance << (s.fixed_vbv_delay ? " vbr" : " cbr");
    for (const double rate : {+s.bit_rate, +s.min_bit_rate, +s.avg_bit_rate, +s.max_bit_rate})
        out << ' ' << static_cast<int>(rate / 1000);
    // The four colour numbers run together without a separator: 2445 is video_format 2, primaries
    // 4, transfer 4 and matrix 5. The switch to hexadecimal comes last because it sticks to the
    // stream and would change any number written after it.
    out << " vbv " << s.vbv_buffer_size << " colour " << s.video_format << s.color_primaries
        << s.transfer_characteristics << s.matrix_coefficients << " dc " << s.dc_precision
        << " scan " << s.altscan_tab[1] << " search " << int{s.search_method} << " flags "
        << std::hex << s.feature_flags;
    return out.str();
}

TEST(presets, hold_the_values_of_their_format)
{
    const struct {
        int code;
        tv_system system;
        const char* name;
        const char* values;
    } cases[]{
        {TVX_PRESET_VCD, ntsc, "MPEG-1 VideoCD NTSC video",
         "352x240p29.97 aspect 12 gop 18/3/3 cbr 1150 0 1140 1151 vbv 20 colour 2445 dc 0 scan 0 "
         "search 17 flags 0"},
        {TVX_PRESET_DVD, pal, "MPEG-2 DVD-Video PAL video",
         "720x576i25 aspect 2 gop 12/3/3 vbr 6000 3221 6000 9500 vbv 112 colour 1555 dc 1 scan 1 "
         "search 17 flags 0"},
        {TVX_PRESET_MICROMV, pal, "MPEG-2 MicroMV PAL video",
         "720x576i25 aspect 2 gop 12/3/3 cbr 12000 0 8000 12000 vbv 82 colour 1555 dc 1 scan 1 "
         "search 17 flags 0"},
        {TVX_PRESET_CABLELABS, ntsc, "MPEG-2 CableLabs NTSC video",
         "528x480i29.97 aspect 2 gop 15/3/3 cbr 3180 0 0 0 vbv 112 colour 2445 dc 1 scan 1 search "
         "17 flags 0"},
        {TVX_PRESET_HDV_HD1, pal, "MPEG-2 HDV HD1 PAL video",
         "1280x720p25 aspect 3 gop 6/3/4 cbr 18300 0 15300 18300 vbv 224 colour 1111 dc 1 scan 0 "
         "search 17 flags 0"},
        {TVX_PRESET_HDV_HD2, ntsc, "MPEG-2 HDV HD2 NTSC video",
         "1440x1080i29.97 aspect 3 gop 15/3/3 cbr 25000 0 22000 25000 vbv 448 colour 0111 dc 1 "
         "scan 1 search 17 flags 80"},
        {TVX_PRESET_BD_HD, ntsc, "MPEG-2 Blu Ray HD video",
         "1920x1080i29.97 aspect 3 gop 15/2/2 vbr 30000 22500 30000 34000 vbv 597 colour 2111 dc 1 "
         "scan 1 search 17 flags 0"},
        {TVX_PRESET_IMX_30, ntsc, "MPEG-2 D10 NTSC video",
         "720x512i29.97 aspect 2 gop 1/1/1 cbr 30000 0 30000 30000 vbv 0 colour 2445 dc 2 scan 0 "
         "search 23 flags 3000000"},
        {TVX_PRESET_XDCAM_720_VBR_35, ntsc, "MPEG-2 XDCAM video",
         "1280x720p59.9401 aspect 3 gop 15/3/3 vbr 26250 16734 26250 35000 vbv 597 colour 0111 dc "
         "1 scan 1 search 23 flags 2000080"},
        {1000, pal, nullptr,
         "720x576i25 aspect 2 gop 12/3/3 vbr 6000 2499 4200 6000 vbv 112 colour 1555 dc 1 scan 1 "
         "search 23 flags 0"},
    };
    for (const auto& [code, system, name, values] : cases) {
        // Left uninitialised, so the preset call has to come before summary reads the fields. That
        // holds for the unknown code 1000 too, which fills the record but returns no name.
        mpeg_v_settings settings;
        EXPECT_STREQ(tarvexVideoDefaults(&settings, code, system), name);
        EXPECT_EQ(summary(settings), values);
    }
}

TEST(presets, are_the_same_by_code_and_by_type_whatever_the_record_held)
{
    const std::pair<int, int> types_of_codes[]{{0x1010, 4},   {0x1014, 16},  {0x1025, 24},
                                               {0x1043, 23},  {0x10000, 28}, {0x10113, 32},
                                               {0x10114, 38}, {0x10110, 41}};
    for (const auto& [code, type] : types_of_codes) {
        mpeg_v_settings by_code, by_type{};
        // One record starts as 0xFF bytes and the other as zeros. They can compare equal below
        // only if the preset call writes every byte, reserved ones included.
        std::memset(&by_code, 0xFF, sizeof by_code);
        // The TV system differs as well, 7 against 1, and must lead to the same record and name.
        EXPECT_STREQ(tarvexVideoDefaults(&by_code, code, 7),
                     tarvexVideoDefaults(&by_type, type, 1));
        EXPECT_EQ(int{by_code.video_type}, type);
        EXPECT_EQ(std::memcmp(&by_code, &by_type, sizeof by_code), 0) << code;
    }
}

TEST(performance, levels_choose_method_vector_price_and_ranges)
{
    // In modes 0 and 1 the level picks the search method, vector price and ranges; for DVD the
    // step from 15 to 16 moves the method from 15 to 17 and the price from 7 to 5. Limits of the
    // record still cap the ranges: level=10 cuts 127 to 63. In mode 2 the method stays 23, the
    // price is 0 and the level sets the range itself: 64 with M=1 gives 64, 8 with M=3 gives 24.
    // The smallest range is 3.
    const struct {
        variant record;
        int mode, level;
        int search_method, mv_qscale;
        const char* p_ranges;
    } cases[]{
        {{TVX_TYPE_DVD, pal}, 0, 15, 15, 7, "72/5 57/4"},
        {{TVX_TYPE_DVD, pal}, 0, 16, 17, 5, "75/5 63/4"},
        {{TVX_TYPE_DVD, pal}, 0, 23, 19, 5, "108/5 87/5"},
        {{TVX_TYPE_DVD, pal}, 0, 31, 23, 5, "127/5 127/5"},
        {{TVX_TYPE_DVD, pal, "level=10"}, 0, 31, 23, 5, "63/4 63/4"},
        {{TVX_TYPE_DVD, pal, "constrained_parameters=1"}, 0, 31, 23, 5, "127/4 127/4"},
        {{TVX_TYPE_VCD, pal}, 0, 16, 17, 5, "39/4 33/4"},
        {{TVX_TYPE_VCD, pal}, 0, 31, 23, 5, "63/4 63/4"},
        {{TVX_TYPE_DVD, pal}, 1, 1, 2, 9, "3/1 3/1"},
        {{TVX_TYPE_DVD, pal}, 1, 7, 6, 9, "3/1 3/1"},
        {{TVX_TYPE_DVD, pal}, 1, 20, 11, 12, "27/3 24/3"},
        {{TVX_TYPE_MPEG2, pal, "M=1 h=1920 v=1080"}, 2, 64, 23, 0, "64/5 36/4"},
        {{TVX_TYPE_MPEG2, pal}, 2, 0, 23, 0, "3/1 3/1"},
        {{TVX_TYPE_MPEG2, pal}, 2, 8, 23, 0, "24/3 18/3"}, // 8 by 6 for each of three pictures
        {{TVX_TYPE_XDCAM_540_VBR_8, pal}, 2, 1, 23, 0, "3/1 3/1"}, // rounds to no range at all
    };
    for (const auto& c : cases) {
        mpeg_v_settings s = c.record.settings();
        tarvexVideoPerformance(&s, c.mode, c.level);
        // The unary plus passes the fields as plain values. The ranges compare by content, as one
        // side is a std::string.
        EXPECT_EQ(std::tuple(+s.search_method, +s.mv_qscale, ranges(s.motion_data[0])),
                  std::tuple(c.search_method, c.mv_qscale, c.p_ranges))
            << c.record << " mode " << c.mode << " level " << c.level;
    }
}

TEST(performance, levels_past_the_last_count_as_the_last)
{
    // Mode 2 is left out because its levels do not end at 31: the table above uses 64.
    for (const int mode : {TVX_PERFORMANCE_QUALITY, TVX_PERFORMANCE_SPEED}) {
        for (const auto& [level, same_as] :
             {std::pair{32, 31}, {INT32_MAX, 31}, {-1, 0}, {INT32_MIN, 0}}) {
            mpeg_v_settings s = variant{TVX_TYPE_DVD, pal}.settings();
            // Copied before either call, so both levels start from identical bytes and memcmp can
            // cover the whole record.
            mpeg_v_settings expected = s;
            tarvexVideoPerformance(&s, mode, level);
            tarvexVideoPerformance(&expected, mode, same_as);
            EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0)
                << "mode " << mode << " level " << level;
        }
    }
}

TEST(performance, fills_only_the_entries_that_are_in_use_and_exist)
{
    const mpeg_v_settings dvd = variant{TVX_TYPE_DVD, pal}.settings();
    // The P range of 75 by 63 is shared out by distance. With M=3 the first B picture lies one
    // step from the past anchor and two from the next, giving 25 by 21 forward and 50 by 42
    // backward; the second mirrors it.
    EXPECT_EQ(ranges(dvd.motion_data[1]), "25/3 21/3 50/4 42/4");
    EXPECT_EQ(ranges(dvd.motion_data[2]), "50/4 42/4 25/3 21/3");
    // With M=3 only entries 0 to 2 are in use, so this one must stay zero.
    EXPECT_EQ(ranges(dvd.motion_data[3]), "0/0 0/0");

    // M=20 asks for more entries than the record has. Entry 7 still gets its share by distance, 7
    // steps forward and 13 backward: 49 and 91 are 7 and 13 times 7. The fill must then stop, and
    // reserved2 has to match the record with M=3 to show that nothing spilled into it.
    const mpeg_v_settings too_many = variant{TVX_TYPE_DVD, pal, "M=20"}.settings();
    EXPECT_EQ(ranges(too_many.motion_data[7]), "49/4 42/4 91/5 78/5");
    EXPECT_EQ(std::memcmp(too_many.reserved2, dvd.reserved2, sizeof dvd.reserved2), 0);
}

} // namespace
} // namespace tarvex::test
