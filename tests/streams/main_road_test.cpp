// Pictures in, and a stream out that decoders we did not write show as the library says they will.
#include "support/continued_stream.h"
#include "support/encoder_host.h"
#include "support/message_log.h"
#include "support/outside_decoder.h"
#include "support/stream_parser.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdio>

namespace tarvex::test {
namespace {

// 6 by 4 whole macroblocks; sizes that leave part of one have a test of their own.
constexpr int width = 96, height = 64;

// Coarse enough for any rate here, and far above what a picture out of order reaches.
constexpr double same_picture_psnr = 30;

// One row of the test table. The adjustment is a plain function pointer, so the table can be
// constexpr and takes both the helpers and lambdas without captures.
struct format {
    const char* name;
    int preset_code;
    void (*adjust)(mpeg_v_settings&);

    // Builds the settings anew at each call, so a test may change its copy without touching the
    // next one.
    mpeg_v_settings settings() const
    {
        mpeg_v_settings result = preset(preset_code, width, height);
        adjust(result);
        return result;
    }
};

// The names become test names, so they must be unique and keep to letters, digits and underscores.
// The last test picks rows 0, 2 and 4 by index, so new rows belong at the end.
constexpr format formats[] = {
    {"mpeg1", TVX_PRESET_MPEG1, [](mpeg_v_settings&) {}},
    {"progressive", TVX_PRESET_DVD, make_progressive},
    {"bottom_first", TVX_PRESET_DVD, [](mpeg_v_settings&) {}},
    {"top_first_with_fieldpic", TVX_PRESET_MPEG2,
     [](mpeg_v_settings& s) { s.topfirst = s.fieldpic = 1; }},
    {"interlaced_422", TVX_PRESET_MPEG2, make_422},
    {"progressive_422", TVX_PRESET_DVD,
     [](mpeg_v_settings& s) { make_422(s), make_progressive(s); }},
    {"pulldown", TVX_PRESET_DVD,
     [](mpeg_v_settings& s) { add_pulldown(s, TVX_PULLDOWN_32, false); }},
    {"progressive_pulldown", TVX_PRESET_DVD,
     [](mpeg_v_settings& s) { add_pulldown(s, TVX_PULLDOWN_23P, true); }},
};

// Draws the scene the way the settings describe it, in size, chroma format, scan and field order.
// Call it once the settings are final: with another field order the encoder would move the
// pictures by a line and the comparison with the source would suffer.
clip clip_for(const mpeg_v_settings& settings, int frames)
{
    return make_clip({.width = settings.horizontal_size,
                      .height = settings.vertical_size,
                      .format = static_cast<chroma>(settings.chroma_format),
                      .pan_x = 3.5,
                      .grain = 1,
                      .interlaced = settings.progressive_frame == 0,
                      .top_first = settings.topfirst != 0},
                     frames);
}

void expect_plays(const mpeg_v_settings& settings, const clip& source)
{
    const message_log log;
    const encoded_stream coded = encode(settings, source);
    // The assertion leaves this helper and not the test that called it, so a loop over several
    // modes goes on after a failure.
    ASSERT_EQ(coded.result, TVX_OK) << testing::PrintToString(log.errors());
    EXPECT_THAT(log.warnings(), testing::IsEmpty());
    // Takes the worst picture and not the average, so a single one out of place is enough to fail.
    // This holds the reconstruction against the source; the check after it holds an outside
    // decoder against the reconstruction.
    EXPECT_GT(worst_psnr(coded.reconstruction, source), same_picture_psnr);
    EXPECT_TRUE(decodes_to(coded.bytes(), coded.reconstruction));
}

class every_format : public testing::TestWithParam<format> {};

TEST_P(every_format, plays_without_drift_in_all_rate_modes)
{
    for (const int mode : {TVX_RATE_VBR, TVX_RATE_CBR, TVX_RATE_CQT, TVX_RATE_CQT_STRICT}) {
        SCOPED_TRACE(mode);
        mpeg_v_settings settings = GetParam().settings();
        settings.vbv_buffer_size = 20;
        // Sets the rates for every mode, and the branches below then override them. VBR keeps them
        // as they are.
        set_variable_rate(settings, 500'000, 900'000);
        if (mode == TVX_RATE_CBR)
            set_constant_rate(settings, 500'000);
        else if (mode != TVX_RATE_VBR)
            set_constant_quantiser(settings, 4, mode);
        expect_plays(settings, clip_for(settings, 20));
    }
}

// The streams of all lengths are played as one, as each ends its own sequence.
TEST_P(every_format, shows_every_frame_whatever_the_length)
{
    // The plus turns a flag into an int, like the plain 0 and the combined flags, since a braced
    // list needs one type.
    for (const uint32_t features :
         {0, +TVX_FEATURE_NO_THREADS,
          TVX_FEATURE_LEADING_B_AT_START | TVX_FEATURE_THUMBNAIL_SCENE_CUTS,
          TVX_FEATURE_CLOSED_GOPS | TVX_FEATURE_NO_THREADS | TVX_FEATURE_HISTOGRAM_SCENE_CUTS}) {
        SCOPED_TRACE(features);
        mpeg_v_settings settings = GetParam().settings();
        set_gop(settings, 9, 3);
        settings.feature_flags |= features;
        const clip source = clip_for(settings, 14);
        std::vector<uint8_t> stream;
        clip shown;
        // The end runs from 1 up to, but not including, the 14th picture, so the parts have 1 to
        // 13 pictures. With GOPs of 9 and anchors 3 apart, the stream thus stops at every place in
        // a group and also within a second one.
        for (auto end = source.begin() + 1; end != source.end(); ++end) {
            const clip part(source.begin(), end);
            const encoded_stream coded = encode(settings, part);
            ASSERT_EQ(coded.result, TVX_OK);
            ASSERT_GT(worst_psnr(coded.reconstruction, part), same_picture_psnr) << part.size();
            stream.insert(stream.end(), coded.bytes().begin(), coded.bytes().end());
            shown.insert(shown.end(), coded.reconstruction.begin(), coded.reconstruction.end());
        }
        // The 13 parts hold 1 + 2 + ... + 13 = 91 pictures, and one run of the decoder checks them
        // all.
        EXPECT_TRUE(decodes_to(stream, shown));
    }
}

INSTANTIATE_TEST_SUITE_P(main_road, every_format, testing::ValuesIn(formats),
                         [](const auto& test) { return test.param.name; });

// By the stream's own flags, the frames last as long as the host's do. An interlaced sequence shows
// 2:2 pulldown as two fields of each frame.
TEST(main_road, plays_at_the_rate_of_the_frames_under_every_pulldown)
{
    const struct {
        int pulldown;
        bool progressive_sequence;
    } cases[]{{TVX_PULLDOWN_NONE, false}, {TVX_PULLDOWN_32, false}, {TVX_PULLDOWN_23, false},
              {TVX_PULLDOWN_32P, true},   {TVX_PULLDOWN_23P, true}, {TVX_PULLDOWN_22, false},
              {TVX_PULLDOWN_22P, false},  {TVX_PULLDOWN_22, true},  {TVX_PULLDOWN_22P, true}};
    for (const auto& [pulldown, progressive_sequence] : cases) {
        SCOPED_TRACE(testing::Message() << "pulldown " << pulldown << ", progressive sequence "
                                        << progressive_sequence);
        mpeg_v_settings settings = preset(TVX_PRESET_DVD, width, height);
        // Without pulldown the preset's own frame rate stays, which is the 25 case further down.
        if (pulldown != TVX_PULLDOWN_NONE)
            add_pulldown(settings, pulldown, progressive_sequence);
        // 20 is a multiple of 4, so 3:2 pulldown ends on a whole cycle: 20 frames give 50 fields,
        // or 25 periods at 30000/1001. An odd length would end half a field off the expected time.
        const clip source = clip_for(settings, 20);
        const encoded_stream coded = encode(settings, source);
        ASSERT_EQ(coded.result, TVX_OK);
        EXPECT_TRUE(decodes_to(coded.bytes(), coded.reconstruction));

        const double frame_rate = settings.frame_rate_code == TVX_FPS_25 ? 25 : 24000.0 / 1001;
        const vbv_report report = check_vbv(parse_stream(coded.bytes()));
        // 20 frames last 0.8 s at 25 a second and about 0.834 s at 24000/1001. The stream's
        // duration comes from its own rate and repeat flags, not from the settings.
        EXPECT_NEAR(report.duration, std::ssize(source) / frame_rate, 1e-9);
        EXPECT_TRUE(report.conforms()) << report;
    }
}

// Every pair of pulldown and frame rate: the stream announces a rate whose periods, with the fields
// that its pictures repeat, show the host's frames at their own rate; a pair for which no rate does
// is refused, with the pair named.
TEST(main_road, shows_the_frames_at_their_rate_or_refuses_the_pair)
{
    // Under 3:2 in an interlaced sequence, code 1 (24000/1001) becomes 4 (30000/1001), as 4 frames
    // fill 5 periods. In a progressive sequence frames last 2 or 3 whole periods, so code 7 is
    // needed. 2:2 doubles the rate of a progressive sequence, 25 to 50, and leaves that of an
    // interlaced one alone.
    const struct {
        int pulldown;
        bool progressive_sequence;
        std::array<int, 8> announced; // for the frame rate codes 1 to 8; 0: refused
    } cases[]{
        {TVX_PULLDOWN_32, false, {4, 5, 0, 0, 0, 0, 0, 0}},
        {TVX_PULLDOWN_23, false, {4, 5, 0, 0, 0, 0, 0, 0}},
        {TVX_PULLDOWN_32P, false, {4, 5, 0, 0, 0, 0, 0, 0}},
        {TVX_PULLDOWN_23P, false, {4, 5, 0, 0, 0, 0, 0, 0}},
        {TVX_PULLDOWN_32P, true, {7, 8, 0, 0, 0, 0, 0, 0}},
        {TVX_PULLDOWN_23P, true, {7, 8, 0, 0, 0, 0, 0, 0}},
        {TVX_PULLDOWN_22, true, {0, 0, 6, 7, 8, 0, 0, 0}},
        {TVX_PULLDOWN_22P, true, {0, 0, 6, 7, 8, 0, 0, 0}},
        {TVX_PULLDOWN_22, false, {1, 2, 3, 4, 5, 6, 7, 8}},
        {TVX_PULLDOWN_22P, false, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    // Indexed by the value of the pulldown constant, so the order must follow those values and not
    // the rows above.
    const char* const names[]{"", "3:2", "2:3", "", "3:2p", "2:3p", "2:2", "2:2p"};
    constexpr int frames = 20;
    for (const auto& [pulldown, progressive_sequence, announced] : cases) {
        for (int code = TVX_FPS_23_976; code <= TVX_FPS_60; ++code) {
            SCOPED_TRACE(testing::Message()
                         << "pulldown " << pulldown << ", progressive sequence "
                         << progressive_sequence << ", frame rate code " << code);
            mpeg_v_settings settings = preset(TVX_PRESET_DVD, width, height);
            add_pulldown(settings, pulldown, progressive_sequence);
            settings.frame_rate_code = code;
            settings.level = TVX_LEVEL_HIGH_1440; // which allows every rate
            const int expected = announced[code - 1];
            if (expected == 0) {
                // A new log for each pair, so that exactly one message can be asked for.
                const message_log log;
                EXPECT_EQ(tarvexVideoChkSettings(message_log::get_rc, &settings,
                                                 CHK_OPT_SYNTAX_ONLY, nullptr),
                          CHK_SYNTAX + 0x16);
                // For 3:2 at code 3 the text is "pulldown(3:2)/frame rate(25.00ffps)".
                char pair[64];
                std::snprintf(pair, sizeof pair, "pulldown(%s)/frame rate(%.2ffps)",
                              names[pulldown], frame_rate_of(code));
                EXPECT_THAT(log.errors(),
                            testing::ElementsAre(testing::AllOf(testing::StartsWith("V305:"),
                                                                testing::HasSubstr(pair))));
                // The constructor refuses the same settings, so there is no instance to free. It
                // comes after the check of the log, so any message of its own is not counted
                // there.
                EXPECT_EQ(tarvexVideoNew(message_log::get_rc, &settings, 0, TVX_CPU_DETECT, 0, 0),
                          nullptr);
                continue;
            }
            const clip source = clip_for(settings, frames);
            const encoded_stream coded = encode(settings, source);
            ASSERT_EQ(coded.result, TVX_OK);
            const parsed_stream parsed = parse_stream(coded.bytes());
            const parsed_sequence& sequence = parsed.sequences.at(0);
            EXPECT_EQ(sequence.frame_rate_code, expected);
            // A field lasts half a period of an interlaced sequence.
            const double periods = static_cast<double>(displayed_fields(parsed).size()) /
                                   (sequence.progressive_sequence ? 1 : 2);
            // For 3:2 at code 1, 50 fields make 25 periods, and 20 * 29.97 / 25 is 23.976. For
            // 3:2p in a progressive sequence, 50 periods at 59.94 give the same.
            EXPECT_NEAR(frames * sequence.frame_rate / periods, frame_rate_of(code), 1e-9);
            EXPECT_TRUE(decodes_to(coded.bytes(), coded.reconstruction));
        }
    }
}

TEST(main_road, codes_the_gop_pattern_of_the_settings)
{
    // The string is the expected result in display order, and its length is also the number of
    // frames to code.
    struct pattern {
        int n, m;
        uint32_t features;
        const char* shown;
    };
    for (const auto& [n, m, features, shown] : {
             pattern{1, 1, 0, "IIII"},
             pattern{4, 1, 0, "IPPPIPPPIP"},
             pattern{6, 3, 0, "IBBPBBIBBPBBIBP"},
             pattern{6, 3, TVX_FEATURE_LEADING_B_AT_START, "BBIBBPBBIBBPI"},
             pattern{9, 3, TVX_FEATURE_CLOSED_GOPS, "IBBPBBPIBBPBBPI"},
             pattern{16, 8, 0, "IBBBBBBBPBBBBBBBIBP"},
         }) {
        mpeg_v_settings settings = preset(TVX_PRESET_DVD, width, height);
        set_gop(settings, n, m);
        settings.feature_flags = features;
        // Needed for the count below: several GOPs, but a single sequence.
        settings.write_sequence_header = 0;
        const encoded_stream coded = encode(settings, clip_for(settings, std::strlen(shown)));
        const parsed_stream parsed = parse_stream(coded.bytes());
        EXPECT_EQ(parsed.displayed_types(), shown);
        EXPECT_EQ(parsed.sequences.size(), 1u) << shown;
        EXPECT_TRUE(decodes_to(coded.bytes(), coded.reconstruction)) << shown;
    }
}

TEST(main_road, codes_sizes_that_are_no_whole_macroblocks)
{
    for (const int code : {TVX_PRESET_MPEG1, TVX_PRESET_DVD}) {
        // 90 by 36 is 5.625 by 2.25 macroblocks, so both the right edge and the bottom edge cut
        // through one.
        const mpeg_v_settings settings = preset(code, 90, 36);
        expect_plays(settings, clip_for(settings, 5));
    }
}

TEST(main_road, reports_the_psnr_that_an_outside_decoder_gives)
{
    mpeg_v_settings settings = preset(TVX_PRESET_DVD, 90, 60);
    set_constant_quantiser(settings, 12);
    settings.stats_level = 2;
    const clip source = clip_for(settings, 8);
    const message_log log;
    // The host asks for no reconstruction here, so the reported PSNR must not depend on that
    // request.
    const encoded_stream coded = encode(settings, source, {.reconstruct = false});
    const clip decoded = decode_with_ffmpeg(coded.bytes()).pictures;
    const parsed_stream parsed = parse_stream(coded.bytes());
    const auto records = coded.stream.records<bs_frame_info>(BS_INFO_FRAME);
    // Both sizes are asserted because the loop below indexes the records and the decoded pictures.
    ASSERT_EQ(records.size(), source.size());
    ASSERT_EQ(decoded.size(), source.size());

    for (size_t i = 0; i < records.size(); ++i) {
        // Records come in coding order while the clips are in display order, so the parsed picture
        // supplies the index for both clips.
        const int frame = parsed.pictures[i].display_index;
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_NEAR(records[i].psnr[plane], psnr(decoded[frame], source[frame], plane), 0.05);
    }
    // The last record carries the average over the whole run, so it is compared with the value for
    // the complete clip.
    EXPECT_NEAR(records.back().average_psnr[0], luma_psnr(decoded, source), 0.05);
    EXPECT_TRUE(log.contains("Frame 3(P): QP (avg.) = 12.000000, PSNR Y/U/V (avg.) = "));
    // std::to_string writes six decimals, so the log must show the value of the record in that
    // form.
    EXPECT_TRUE(
        log.contains("   PSNR Y/U/V (avg.) = " + std::to_string(+records.back().average_psnr[0])));
}

// A host that stops after an anchor, keeps its report and its picture, and goes on later.
void expect_continues(const mpeg_v_settings& settings, int first_frames)
{
    const clip source = clip_for(settings, first_frames + 17);
    const continued_stream coded = code_in_parts(settings, source, {first_frames});
    ASSERT_EQ(coded.result, TVX_OK);
    EXPECT_GT(worst_psnr(coded.reconstruction, source), same_picture_psnr);
    EXPECT_TRUE(decodes_to(coded.bytes, coded.reconstruction));
    EXPECT_TRUE(obeys_vbv(coded.bytes));

    const parsed_stream parsed = parse_stream(coded.bytes);
    EXPECT_GE(parsed.gops.size(), 2u);
    for (const parsed_picture& picture : parsed.pictures) {
        const parsed_gop& gop = parsed.gops.at(picture.gop);
        // Temporal references must count on from the start of the GOP even where the two parts
        // meet inside it.
        EXPECT_EQ(picture.temporal_reference, picture.display_index - int(gop.first_picture));
        // The time code goes on across the parts as well. A GOP that starts at picture 34 must say
        // 1 second and 9 pictures. This holds for 25 frames a second and below one minute, as
        // minutes are not read.
        EXPECT_EQ(gop.time.seconds * 25 + gop.time.pictures, int(gop.first_picture));
    }
}

TEST(main_road, continues_an_earlier_stream)
{
    for (const format& kind : {formats[0], formats[2], formats[4]}) {
        mpeg_v_settings settings = kind.settings();
        settings.vbv_buffer_size = 20;
        set_constant_rate(settings, 500'000);
        set_gop(settings, 12, 3);
        // Within the first GOP, at its very end, and within one that has leading B pictures.
        for (const int first_frames : {4, 10, 19}) {
            SCOPED_TRACE(testing::Message() << kind.name << ' ' << first_frames);
            expect_continues(settings, first_frames);
        }
    }
}

} // namespace
} // namespace tarvex::test
