// The settings check as a whole: what it lets pass, its order, its options and hostile records.
#include "settings/load_settings.h"
#include "settings/variant.h"
#include "support/message_log.h"

#include <gmock/gmock.h>

#include <cstring>
#include <random>

namespace tarvex::test {
namespace {

using testing::ElementsAre;

// The numbers of the messages, such as "V110 V112".
std::string broken_rules(const mpeg_v_settings& settings, uint32_t options = CHK_OPT_ALL)
{
    // get_rc is named through the class and not through this object, so the log must stand before
    // the check runs and is read after it.
    const message_log log;
    tarvexVideoChkSettings(message_log::get_rc, &settings, options, nullptr);
    std::string numbers;
    // A message opens with its number, so the first four characters of "V165:Invalid
    // mpeg_v_settings parameter" give "V165". A record that breaks nothing gives an empty string.
    for (const std::string& message : log.errors())
        numbers.append(numbers.empty() ? "" : " ").append(message, 0, 4);
    return numbers;
}

TEST(settings_check, passes_every_preset)
{
    for (int type = -1; type <= 44; ++type) {
        // The loop goes one step past both ends: -1 and 44 are no types, and 5 to 7 are a gap
        // between them. The other 41 numbers must pass in both TV systems.
        const bool invalid = type < 0 || (type >= 5 && type <= 7) || type == 44;
        for (const tv_system system : {pal, ntsc}) {
            const variant preset{type, system};
            EXPECT_EQ(broken_rules(preset.settings()), invalid ? "V135" : "") << preset;
        }
    }
}

TEST(settings_check, passes_the_other_shapes_of_each_format_and_values_at_their_limits)
{
    // Some values sit at an edge whose other side is tested further down: a PAL DVD passes here
    // with N=15 and is refused there with N=16. The fractions in 3180000.9 and 25000000.9 must not
    // count against a record either.
    const variant records[]{
        {TVX_TYPE_MPEG1, pal, "h=4095 v=4095 N=128 M=8 bit_rate=15000000 vbv_buffer_size=1023"},
        {TVX_TYPE_MPEG2, pal, "h=16 v=16 cbr=1 bit_rate=192000 sxf=31"},
        {TVX_TYPE_MPEG2, pal, "avg_bit_rate=0 min_bit_rate=0 max_bit_rate=15000000"},
        {TVX_TYPE_MPEG2, ntsc, "level=4 h=1920 v=1080 frame_rate_code=5"},
        {TVX_TYPE_MPEG2, pal, "profile=7 v=608 chroma_format=2 dc_precision=3"},
        {TVX_TYPE_MPEG2, pal, "profile=7 level=15 h=4096 v=2160 chroma_format=3"},
        {TVX_TYPE_MPEG2, pal, "profile=5 M=1 fieldpic=1 forw_vert_f_code=4"},
        {TVX_TYPE_GENERIC_B, pal, "h=100 N=100"},
        {TVX_TYPE_VCD, ntsc, "frame_rate_code=1 bit_rate=1151929"},
        {TVX_TYPE_SVCD, ntsc, "frame_rate_code=1 film=1 N=18 max_bit_rate=2646848"},
        {TVX_TYPE_DVD, ntsc, "cbr=1 bit_rate=9800000 aspect_ratio=3 h=352"},
        {TVX_TYPE_DVD, ntsc, "h=352 v=240 progressive=1"},
        {TVX_TYPE_DVD, pal, "frame_centre_offsets=1 frame_centre_horizontal_offset=1440 N=15"},
        {TVX_TYPE_DVD, pal, "frame_centre_offsets=1 frame_centre_horizontal_offset=700 h=352"},
        {TVX_TYPE_DVD_VR, pal, "h=544 display_extension=1 display_horizontal_size=540"},
        {TVX_TYPE_DVD_MPEG1, ntsc, "cbr=1 constrained_parameters=1 N=18"},
        {TVX_TYPE_DVD_VR_MPEG1, pal, "aspect_ratio=3"},
        {TVX_TYPE_DVB, ntsc, "h=640 frame_rate_code=5"},
        {TVX_TYPE_DVB, pal, "h=352 v=288"},
        {TVX_TYPE_DVB, pal, "level=4 aspect_ratio=4 h=1000 v=700"},
        {TVX_TYPE_DVHS, pal, "h=720 v=576 aspect_ratio=2"},
        {TVX_TYPE_DVHS, ntsc, "h=1440 v=1080 frame_rate_code=4 progressive=0"},
        {TVX_TYPE_DVHS, ntsc, "h=1920 v=1080 frame_rate_code=1"},
        {TVX_TYPE_DVHS, ntsc, "level=8 vbv_buffer_size=112 frame_rate_code=4 h=704 v=480"},
        {TVX_TYPE_ATSC, pal, "max_bit_rate=38800000 h=544 v=576"},
        {TVX_TYPE_ATSC, ntsc, "h=640 v=480 aspect_ratio=1"},
        {TVX_TYPE_ATSC_HDR, ntsc, "max_bit_rate=38800000 h=704 v=480"},
        {TVX_TYPE_ATSC, ntsc, "h=1280 v=720 progressive=1 frame_rate_code=8"},
        {TVX_TYPE_CABLELABS, pal, "bit_rate=3180000.9 h=352"},
        {TVX_TYPE_CABLELABS, ntsc, "level=4 aspect_ratio=3 h=1920 v=1080 bit_rate=18100000"},
        {TVX_TYPE_HDV_HD1, pal, "h=720 v=576 pulldown=7"},
        {TVX_TYPE_HDV_HD1, ntsc, "level=8 vbv_buffer_size=112 bit_rate=9e6 h=720 v=480"},
        {TVX_TYPE_HDV_HD2, ntsc, "frame_rate_code=1 bit_rate=25000000.9 N=18"},
        {TVX_TYPE_XDCAM_1080_CBR_25, pal, "progressive=1"},
        {TVX_TYPE_XDCAM_540_VBR_17, pal, "progressive=1"},
        {TVX_TYPE_HD_DVD, ntsc, "frame_rate_code=1 film=1"},
        {TVX_TYPE_HD_DVD, ntsc, "h=1440 display_horizontal_size=1080 aspect_ratio=2"},
        {TVX_TYPE_HD_DVD, ntsc, "h=1280 v=720 frame_rate_code=7"},
        {TVX_TYPE_HD_DVD, pal, "h=1280 v=720 progressive=1 pulldown=7"},
        {TVX_TYPE_HD_DVD, ntsc, "h=720 v=480 frame_rate_code=1 progressive=1 pulldown=4"},
        {TVX_TYPE_HD_DVD, pal, "h=704 v=576 frame_rate_code=6"},
        {TVX_TYPE_HD_DVD, pal, "h=544 v=576"},
        {TVX_TYPE_HD_DVD, ntsc, "h=352 v=240"},
        {TVX_TYPE_BD_HD, pal, "h=1280 v=720 aspect_ratio=1"},
    };
    for (const variant& record : records)
        EXPECT_EQ(broken_rules(record.settings()), "") << record;
}

// Breaks most rules of any format at once.
const std::string ruin =
    "profile=2 level=12 N=19 p_frame_distance=4 aspect_ratio=15 frame_rate_code=8 chroma_format=4 "
    "write_sequence_header=0 write_sequence_end=1 vbv_buffer_size=2000 bit_rate=4e8 "
    "max_bit_rate=4e8 display_extension=1 color_primaries=0 transfer_characteristics=0 "
    "matrix_coefficients=0 display_horizontal_size=-1 display_vertical_size=-1 h=1 v=1 ";

// The expected strings follow the order in which the rules are tested, not the order of their
// numbers: V138 comes before V037. Moving a rule within the check fails this test even if the same
// rules are broken.
TEST(settings_check, tests_the_syntax_in_order)
{
    const std::string structure = "dc_precision=4 pulldown=3 fieldpic=1 constrained_parameters=1 "
                                  "forw_hor_f_code=10 back_vert_f_code=10 syf=999 sxb=999 ";
    // Repeats must not be merged, since the check can report one rule several times for a record:
    // the third case expects V080 and V081 three times, V082 and V083 twice.
    const std::pair<variant, const char*> cases[]{
        {{TVX_TYPE_MPEG1, pal,
          ruin + "M=3 " + structure +
              "N=0 qscale_tab[0]=1 altscan_tab[2]=1 progressive_sequence=0"},
         "V136 V138 V037 V040 V047 V049 V051 V052 V053 V054 V055 V056 V057 V058 V065 V027 V028 "
         "V139 V140 V141 V142 V145 V146 V147 V148 V149 V150 V152 V155 V162 V163"},
        {{TVX_TYPE_MPEG2, pal,
          ruin + "M=3 " + structure +
              "min_bit_rate=5e8 progressive_sequence=1 topfirst=1 fixed_vbv_delay=0"},
         "V038 V043 V046 V049 V051 V052 V053 V054 V055 V056 V057 V060 V067 V029 V030 V070 V071 "
         "V153 V154 V156 V158 V159 V162 V163"},
        {{TVX_TYPE_MPEG2, pal,
          "profile=5 level=10 chroma_format=2 repeatfirst=1 progressive=1 frame_rate_code=2 "
          "dc_precision=3 vbv_buffer_size=1 h=1920 v=1080"},
         "V031 V032 V033 V034 V035 V072 V073 V074 V076 V077 V078 V080 V081 V080 V081 V082 V083 "
         "V080 V081 V082 V083 V084 V085 V086 V087 V088"},
    };
    // CHK_OPT_ALL keeps the check going after the first broken rule, and CHK_OPT_SYNTAX_ONLY ends
    // it before the rules of the format, which the next test covers.
    for (const auto& [record, expected] : cases)
        EXPECT_EQ(broken_rules(record.settings(), CHK_OPT_ALL | CHK_OPT_SYNTAX_ONLY), expected)
            << record;
}

// A ruined record is checked twice, for its syntax alone and in full. The full list has to be the
// syntax list followed by the format's numbers, so the cases spell out only that second part.
TEST(settings_check, tests_each_format_in_order_after_the_syntax)
{
    const std::pair<variant, const char*> cases[]{
        {{TVX_TYPE_VCD, pal, "cbr=0"}, "V089 V090 V092 V093 V094"},
        {{TVX_TYPE_SVCD, pal, "embed_svcd_user_blocks=0 progressive=1"},
         "V095 V096 V097 V100 V101 V102 V103 V104 V105 V106 V108 V109"},
        {{TVX_TYPE_DVD, pal,
          "h=720 v=240 frame_centre_offsets=1 frame_centre_horizontal_offset=2000 "
          "frame_centre_vertical_offset=1"},
         "V110 V111 V112 V113 V114 V120 V121 V166 V122 V123 V126 V127 V128 V131 V133 V119 V134"},
        {{TVX_TYPE_DVD_VR, ntsc,
          "frame_rate_code=4 h=480 frame_centre_offsets=1 frame_centre_horizontal_offset=961"},
         "V115 V116 V117 V118 V120 V121 V166 V123 V126 V255 V128 V256 V119 V134"},
        {{TVX_TYPE_DVD_MPEG1, pal, "cbr=1 forw_hor_f_code=5"},
         "V110 V248 V111 V249 V250 V166 V257 V139 V140 V141 V142"},
        {{TVX_TYPE_DVB, pal, ""}, "V167 V170 V171 V172 V173 V179"},
        {{TVX_TYPE_MICROMV, pal, ""}, "V180 V181 V185 V186 V187 V188 V189 V190 V191"},
        {{TVX_TYPE_DVHS, pal, "h=720 progressive=0"},
         "V192 V193 V199 V200 V201 V202 V203 V205 V206"},
        {{TVX_TYPE_DVHS, pal, "h=1440"}, "V192 V193 V199 V200 V201 V212 V213 V214 V215"},
        {{TVX_TYPE_DVHS, pal, "level=8 h=352 frame_rate_code=1 progressive=0"},
         "V192 V196 V200 V201 V222 V226 V227"},
        {{TVX_TYPE_ATSC, pal, "h=1920 v=1000"},
         "V229 V231 V232 V234 V235 V236 V237 V245 V246 V244"},
        {{TVX_TYPE_CABLELABS, pal, "cbr=0 fieldpic=1"},
         "V400 V401 V405 V406 V407 V408 V412 V414 V415 V416 V417 V418"},
        {{TVX_TYPE_HDV_HD1, pal, "h=720 progressive=0"},
         "V258 V259 V261 V267 V268 V269 V270 V272 V276"},
        {{TVX_TYPE_HDV_HD2, pal, "cbr=0 progressive=1"},
         "V258 V277 V279 V261 V280 V281 V268 V282 V283 V284 V285 V286 V287 V288 V289"},
        {{TVX_TYPE_IMX_40, pal,
          "cbr=0 dc_precision=0 progressive=1 repeatfirst=1 qscale_tab[0]=0 intravlc_tab[1]=0 "
          "altscan_tab[2]=1"},
         "V700 V701 V702 V703 V705 V706 V707 V708 V711 V713 V714 V715 V716 V717 V718 V719 V718 "
         "V720 V718 V721"},
        {{TVX_TYPE_XDCAM_1080_VBR_35, pal, "cbr=1 topfirst=0"},
         "V600 V601 V603 V604 V605 V606 V607 V608 V609 V613 V614 V616 V620"},
        {{TVX_TYPE_HD_DVD, pal, "h=960 display_horizontal_size=720"},
         "V500 V501 V502 V505 V503 V504"},
        {{TVX_TYPE_HD_DVD, pal, "h=960 pulldown=6"}, "V500 V501 V502 V505"},
        {{TVX_TYPE_HD_DVD, pal, "h=480 v=480 display_horizontal_size=360 pulldown=6"},
         "V500 V501 V505 V503 V511 V512"},
        {{TVX_TYPE_BD, pal, "h=1280"}, "V800 V801 V803 V805 V810 V811 V812"},
        {{TVX_TYPE_BD, pal, "h=720"}, "V800 V801 V804 V806"},
    };
    for (auto [record, expected] : cases) {
        // The damage goes in front because a later change to the same field wins. The two
        // TVX_TYPE_BD rows show it: ruin sets h=1 for both, yet h=1280 expects V803 and h=720
        // expects V804.
        record.changes.insert(0, ruin);
        const mpeg_v_settings settings = record.settings();
        // This list may not be empty, or the joined string would start with a space that
        // broken_rules does not produce.
        const std::string syntax = broken_rules(settings, CHK_OPT_ALL | CHK_OPT_SYNTAX_ONLY);
        EXPECT_EQ(broken_rules(settings), syntax + " " + expected) << record;
    }
}

// The four records get the same return code, so only the text shows which advice was given. It
// depends on the picture: film=1 at 720x576 calls for 2:2 or 2:2p, at 1280x720 for 3:2p or 2:3p.
TEST(settings_check, words_the_pulldown_rules_of_hd_dvd_by_picture_size)
{
    const std::pair<const char*, const char*> cases[]{
        {"h=720 v=480 frame_rate_code=1 film=6", "should be 3:2 (3:2p) or 2:3 (2:3p)"},
        {"h=720 v=576 frame_rate_code=1 film=1", "should be 2:2 or 2:2p"},
        {"h=720 v=576 frame_rate_code=1 film=6", "combination, should be 25"},
        {"h=1280 v=720 frame_rate_code=1 film=1", "should be 3:2p or 2:3p"},
    };
    for (const auto& [changes, ending] : cases) {
        const mpeg_v_settings settings = variant{TVX_TYPE_HD_DVD, pal, changes}.settings();
        const message_log log;
        EXPECT_EQ(tarvexVideoCheckFirst(message_log::get_rc, &settings), CHK_HDDVD);
        EXPECT_THAT(log.errors(), ElementsAre(testing::EndsWith(ending)));
    }

    // At 25 Hz no other pulldown shows the frames at their rate, so the syntax refuses it first.
    const mpeg_v_settings film = variant{TVX_TYPE_HD_DVD, pal, "h=1280 v=720 film=1"}.settings();
    const message_log log;
    // The code returned belongs to the first broken rule, although CHK_OPT_ALL lets the check run
    // on. Further messages may follow, hence Contains below and not ElementsAre.
    EXPECT_EQ(tarvexVideoChkSettings(message_log::get_rc, &film, CHK_OPT_ALL, nullptr),
              CHK_SYNTAX + 0x16);
    EXPECT_THAT(log.errors(), testing::Contains(testing::EndsWith("should be 2:2p or 2:2p")));
}

// A comparison such as rate > maximum is false for NaN, so a limit written that way lets it
// through. The rules must be phrased so that NaN lands on the refusing side.
TEST(settings_check, refuses_rates_that_are_no_number)
{
    // The four rates have their own numbers, V041 to V044. An infinite maximum compares like any
    // large number and falls under V046 instead. The constant rate is tried with cbr=1, where
    // bit_rate is the rate that counts.
    const std::pair<const char*, const char*> cases[]{
        {"cbr=1 bit_rate=nan", "V041"}, {"min_bit_rate=nan", "V042"}, {"avg_bit_rate=nan", "V043"},
        {"max_bit_rate=nan", "V044"},   {"max_bit_rate=inf", "V046"},
    };
    for (const auto& [changes, rule] : cases)
        EXPECT_EQ(broken_rules(variant{TVX_TYPE_MPEG2, pal, changes}.settings(), 0), rule);
}

TEST(settings_check, entry_points_agree_and_survive_a_null_record)
{
    // One log serves the whole test, so its content at the end also shows which calls stayed
    // silent: only one call hands get_rc a record that is refused.
    const message_log log;
    const mpeg_v_settings long_gop = variant{TVX_TYPE_DVD, pal, "N=16"}.settings();
    EXPECT_EQ(tarvexVideoCheckSettings(&long_gop), CHK_DVD + 1);
    // The service returned here is empty, so it offers nothing to report with. The code must still
    // come back as it does from tarvexVideoCheckSettings.
    EXPECT_EQ(tarvexVideoCheckFirst([](const char*) { return tvx_service{}; }, &long_gop),
              CHK_DVD + 1);
    EXPECT_EQ(tarvexVideoChkSettings(message_log::get_rc, &long_gop, CHK_OPT_SYNTAX_ONLY, nullptr),
              0);
    EXPECT_EQ(tarvexVideoCheckNext(), 0);
    EXPECT_STREQ(tarvexVideoGetLastErrString(), "");

    EXPECT_EQ(tarvexVideoDefaults(nullptr, TVX_PRESET_DVD, 1), nullptr);
    tarvexVideoPerformance(nullptr, TVX_PERFORMANCE_QUALITY, 16);
    EXPECT_EQ(tarvexVideoCheckSettings(nullptr), TVX_ERROR);
    EXPECT_EQ(tarvexVideoCheckFirst(message_log::get_rc, nullptr), TVX_ERROR);
    EXPECT_THAT(log.errors(), ElementsAre("V165:Invalid mpeg_v_settings parameter"));
}

// Noise alone breaks the first rule, so most records are presets with some words replaced.
mpeg_v_settings hostile_record(std::mt19937& random)
{
    mpeg_v_settings settings = variant{static_cast<int>(random() % 44), pal}.settings();
    const bool noise = random() % 8 == 0;
    // One record in eight gets 2000 random writes; the others get 0 to 39, so that some stay close
    // enough to a preset to reach the later rules.
    for (auto changes = noise ? 2000 : random() % 40; changes > 0; --changes) {
        const auto any = static_cast<uint32_t>(random());
        // Besides a free word the choice holds values near limits: 0 to 16, -1 or -2 when read as
        // signed, the largest and smallest 32-bit integers, and zero.
        const std::array<uint32_t, 6> words{any, any % 17, ~(any % 2), 0x7FFFFFFF, 0x80000000, 0};
        // The fields behind `search_method` are aligned to the record's end.
        size_t offset = 4 * (random() % (sizeof settings / 4));
        // With n = sizeof settings / 4, the last shifted offset is 4(n-1)+1 and its four bytes end
        // at 4n+1. The record has to be that long, or the copy would write past it, so a change of
        // layout must keep this true.
        offset += offset >= offsetof(mpeg_v_settings, search_method) ? 1 : 0;
        std::memcpy(reinterpret_cast<char*>(&settings) + offset, &words[random() % words.size()],
                    4);
    }
    return settings;
}

// Going on after the first broken rule may not change the code returned. Whatever passes the
// syntax must also load with positive sizes, even if its format would refuse it.
TEST(settings_check, takes_any_bytes_and_returns_the_first_code_with_every_option)
{
    std::mt19937 random(1);
    struct alignas(8) {
        // This byte moves the record off the struct's eight-byte boundary. If the record has an
        // alignment of 1 it starts at an odd address, where code that takes its fields for aligned
        // can fail.
        char skew;
        mpeg_v_settings settings;
    } misaligned{};
    mpeg_v_settings& settings = misaligned.settings;

    for (int round = 0; round < 20000; ++round) {
        settings = hostile_record(random);
        const int first = tarvexVideoCheckSettings(&settings);
        ASSERT_EQ(tarvexVideoChkSettings(nullptr, &settings, CHK_OPT_ALL, nullptr), first);
        if (tarvexVideoChkSettings(nullptr, &settings, CHK_OPT_SYNTAX_ONLY, nullptr) == 0) {
            sequence_params seq;
            load_settings(seq, settings);
            ASSERT_GT(seq.mbs_per_picture, 0);
            ASSERT_GT(seq.vbv_buffer_size, 0);
        }
        // The modes take turns and the level may be any 32-bit value. Nothing is compared; the
        // call only has to return.
        tarvexVideoPerformance(&settings, round % 3, static_cast<int32_t>(random()));
    }
}

} // namespace
} // namespace tarvex::test
