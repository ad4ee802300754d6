// Where GOPs start: by the pattern, at scene cuts, and where the host says.
#include "support/footage.h"
#include "support/standard_output.h"
#include "support/stream_parser.h"

#include <gmock/gmock.h>

namespace tarvex::test {
namespace {

using testing::Contains;
using testing::ElementsAre;

constexpr int width = 176, height = 144;

// The flags are assigned, not added to, so scene cut analysers run only when a test names them. No
// threads are used, whatever the caller passes.
mpeg_v_settings small_settings(uint32_t features, int n = 15, int m = 3)
{
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, width, height);
    set_gop(settings, n, m);
    set_constant_quantiser(settings, 8);
    settings.feature_flags = features | TVX_FEATURE_NO_THREADS;
    return settings;
}

// A dark shot and a bright one take turns at these frames.
clip with_cuts(int frames, std::initializer_list<int> cuts)
{
    // Both shots are built once and shared by the tests. They hold 60 frames, so a longer clip
    // makes at() throw.
    static const clip dark = [] {
        clip shot = make_clip({.seed = 1, .pan_x = 0.5}, 60);
        for (picture& each : shot)
            each = blend(each, picture(width, height, chroma::yuv420), 0.6);
        return shot;
    }();
    static const clip bright = make_clip({.seed = 7, .pan_x = -0.5}, 60);

    clip pictures;
    for (int frame = 0; frame < frames; ++frame) {
        // The parity of the cuts passed picks the shot, so the order of the list does not matter.
        // With {7, 8}, frame 7 has passed one cut and is bright, frame 8 has passed two and is
        // dark again: a flash of one frame.
        const auto passed = std::ranges::count_if(cuts, [&](int cut) { return cut <= frame; });
        pictures.push_back((passed % 2 ? bright : dark).at(frame));
    }
    return pictures;
}

struct structure : parsed_stream {
    std::vector<int> starts; // the first frame of each GOP
    std::vector<int> cuts;   // of those that the records call a scene cut
    std::string closed;      // 'c' or 'o' for each GOP
};

// Takes the starts and closed flags from the parsed bytes, but the cuts from the encoder's own
// records, so a test can compare the two. Failed checks here are reported without ending the test.
structure structure_of(const mpeg_v_settings& settings, const clip& source,
                       const host_options& options = {})
{
    const encoded_stream coded = encode(settings, source, options);
    EXPECT_EQ(coded.result, TVX_OK);
    structure found{parse_stream(coded.bytes()), {}, {}, {}};
    EXPECT_EQ(found.pictures.size(), source.size());
    for (const parsed_gop& gop : found.gops) {
        found.starts.push_back(static_cast<int>(gop.first_picture));
        found.closed += gop.closed ? 'c' : 'o';
    }
    for (const bs_gop_info& gop : coded.stream.records<bs_gop_info>(BS_INFO_GOP)) {
        // Frame 0 is left out because an analyser may call it a cut, having nothing to compare it
        // with.
        if (gop.scene_cut && gop.frame_number > 0)
            found.cuts.push_back(gop.frame_number);
    }
    return found;
}

// The list is taken by value so that the end marker can be appended to it. Its data pointer is
// read only after that, since push_back may move the elements, and the list lives until the
// encoding is done.
structure with_forced(const mpeg_v_settings& settings, const clip& source,
                      std::vector<forced_frame> list)
{
    list.push_back({TVX_FORCED_FRAMES_END, 0});
    return structure_of(settings, source,
                        {.init_options = TVX_INIT_FORCED_FRAMES, .init_list = {list.data()}});
}

TEST(gop, follows_the_distances_and_the_closing_rules)
{
    const struct {
        int n, m;
        uint32_t features;
        int closed_gop_interval;
        const char *types, *closed;
    } cases[] = {
        {6, 3, 0, 0, "IBBPBBIBBPBBIBBPBBIBP", "cooo"},
        {6, 3, 0, 2, "IBBPBBIBBPBBIBBPBBIBP", "coco"},
        {6, 3, TVX_FEATURE_CLOSED_GOPS, 0, "IBBPIBBPIBBPIP", "cccc"},
        {6, 3, TVX_FEATURE_LEADING_B_AT_START, 0, "BBIBBPBBIBBPBI", "coo"},
        {8, 3, 0, 0, "IBBPBPBBIBBPBPBBI", "coo"},
        {3, 3, 0, 0, "IBBIBBII", "cooc"},
    };
    for (const auto& [n, m, features, interval, types, closed] : cases) {
        mpeg_v_settings settings = small_settings(features, n, m);
        settings.closed_gop_interval = interval;
        const structure found = structure_of(settings, with_cuts(int(std::strlen(types)), {}));
        EXPECT_EQ(found.displayed_types(), types);
        EXPECT_EQ(found.closed, closed) << types;
    }
}

TEST(gop, each_analyser_starts_one_at_a_cut)
{
    for (const uint32_t analyser :
         {TVX_FEATURE_THUMBNAIL_SCENE_CUTS, TVX_FEATURE_HISTOGRAM_SCENE_CUTS}) {
        // Both elements of the braced list must have one type for it to be deduced, hence the int.
        for (const uint32_t closing : {0, int{TVX_FEATURE_CLOSED_GOPS}}) {
            // Each place in a group of B pictures, and the two frames still held back at the end.
            for (const int cut : {19, 20, 21, 23, 24}) {
                SCOPED_TRACE(testing::Message()
                             << "features " << (analyser | closing) << ", cut " << cut);
                const structure found =
                    structure_of(small_settings(analyser | closing), with_cuts(25, {cut}));
                // The GOP at 13 comes from the pattern, with or without closed GOPs. The next
                // regular one would start after the last frame, 24, so the third start can only
                // come from the cut.
                EXPECT_THAT(found.starts, ElementsAre(0, 13, cut));
                EXPECT_THAT(found.cuts, ElementsAre(cut));
                EXPECT_TRUE(found.gops.back().closed);
            }
        }
    }
}

// The histogram test looks at every 64th sample, and two shots of one kind of landscape under
// other cameras spread their brightness alike. At standard definition the cut between them still
// stands out from grain and motion; at 176 x 144 the 396 samples differ as much from one frame to
// the next, and only the thumbnails tell the shots apart. Frame 0 is compared with no histogram at
// all, and is a cut: the GOP record of the stream's first GOP says so.
TEST(gop, a_cut_between_shots_of_like_brightness_needs_enough_samples_for_the_histogram)
{
    const struct {
        int width, height;
        uint32_t analyser;
        std::vector<int> cuts;
    } cases[]{{720, 576, TVX_FEATURE_HISTOGRAM_SCENE_CUTS, {0, 17}},
              {width, height, TVX_FEATURE_HISTOGRAM_SCENE_CUTS, {0}},
              {width, height, TVX_FEATURE_THUMBNAIL_SCENE_CUTS, {17}}};
    for (const auto& [columns, lines, analyser, cuts] : cases) {
        SCOPED_TRACE(testing::Message() << columns << 'x' << lines << ", features " << analyser);
        const scene shot{.width = columns, .height = lines, .seed = 3, .objects = 3, .grain = 3};
        clip source = make_clip(shot, 17);
        const clip other = make_clip(
            {.width = columns, .height = lines, .seed = 11, .pan_x = -1, .zoom = 0.01, .grain = 3},
            30);
        // The second shot joins at its own frame 17, which puts the cut at 17 in a clip of 30
        // frames.
        source.insert(source.end(), other.begin() + 17, other.end());

        mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, columns, lines);
        set_gop(settings, 15, 3);
        set_constant_quantiser(settings, 8);
        settings.feature_flags = analyser | TVX_FEATURE_NO_THREADS;
        const encoded_stream coded = encode(settings, source, without_reconstruction);
        std::vector<int> found;
        // The records are read directly because structure_of would drop the cut at frame 0.
        for (const bs_gop_info& gop : coded.stream.records<bs_gop_info>(BS_INFO_GOP)) {
            if (gop.scene_cut)
                found.push_back(gop.frame_number);
        }
        EXPECT_EQ(found, cuts);
    }
}

TEST(gop, a_badly_predicted_p_picture_starts_one_unless_the_frame_says_no)
{
    const clip source = with_cuts(14, {8});
    const mpeg_v_settings settings = small_settings(TVX_FEATURE_MOTION_SCENE_CUTS);
    const host_options toggled = with_frame(9, {.flags = PF_TOGGLE_SCENE_CUT});
    EXPECT_EQ(structure_of(settings, source).displayed_types(), "IBBPBBPBBIBBPP");
    EXPECT_EQ(structure_of(settings, source, toggled).displayed_types(), "IBBPBBPBBPBBPI");
    EXPECT_THAT(structure_of(small_settings(0), source, toggled).starts, ElementsAre(0, 7));
}

TEST(gop, the_frame_after_a_flash_starts_none)
{
    // The callback captures nothing, so it can reach the list only because that is static.
    // Clearing it keeps verdicts of an earlier run of the test out.
    static std::vector<std::pair<int, uint32_t>> verdicts;
    verdicts.clear();
    analysis_hook hook{};
    hook.callback = [](analysis_hook* verdict) {
        if (verdict->tm_flags)
            verdicts.emplace_back(verdict->user_word[0], verdict->tm_flags);
    };
    // One hook serves the whole stream, and its number is renewed for each frame so that the
    // callback can tell which frame a verdict is about.
    const host_options numbered{.extras = [&](int frame) {
        hook.user_word[0] = frame;
        return frame_extras{.records = {{PF_ANALYSIS_HOOK, &hook}}};
    }};

    const structure found = structure_of(small_settings(TVX_FEATURE_THUMBNAIL_SCENE_CUTS),
                                         with_cuts(25, {7, 8, 20}), numbered);
    EXPECT_THAT(found.starts, ElementsAre(0, 13, 20));
    EXPECT_THAT(verdicts, ElementsAre(testing::Pair(7, TVX_SCENE_FLASH),
                                      testing::Pair(20, TVX_SCENE_CHANGED)));
}

TEST(gop, a_frame_without_picture_is_no_cut)
{
    for (const uint32_t analyser :
         {TVX_FEATURE_THUMBNAIL_SCENE_CUTS, TVX_FEATURE_HISTOGRAM_SCENE_CUTS}) {
        // Its slot still holds a picture of the shot before, or none at all.
        const mpeg_v_settings settings = small_settings(analyser, 30, 1);
        EXPECT_THAT(
            structure_of(settings, with_cuts(20, {12}), with_frame(14, {.flags = PF_NO_PICTURE}))
                .starts,
            ElementsAre(0, 12));
    }
}

TEST(gop, the_hosts_verdict_counts)
{
    // No analyser is on and the clip has no cut, so the start at 8 comes from the preset flag
    // alone.
    analysis_hook cut{};
    cut.preset_flags = TVX_SCENE_CHANGED;
    EXPECT_THAT(structure_of(small_settings(0), with_cuts(12, {}),
                             with_frame(8, {.records = {{PF_ANALYSIS_HOOK, &cut}}}))
                    .starts,
                ElementsAre(0, 8));

    analysis_hook veto{};
    // The analyser finds the cut at 8, but the callback overrules it. Twelve frames end before the
    // pattern's start at 13.
    veto.callback = [](analysis_hook* verdict) { verdict->tm_class = TVX_SCENE_NONE; };
    EXPECT_THAT(structure_of(small_settings(TVX_FEATURE_THUMBNAIL_SCENE_CUTS), with_cuts(12, {8}),
                             with_frame(8, {.records = {{PF_ANALYSIS_HOOK, &veto}}}))
                    .starts,
                ElementsAre(0));
}

TEST(gop, a_cut_leaves_none_too_short)
{
    mpeg_v_settings settings = small_settings(TVX_FEATURE_THUMBNAIL_SCENE_CUTS);
    settings.min_gop_distance = 6;
    // The cut at 4 would leave a GOP of 4 frames, under the minimum of 6. In the next case the cut
    // at 7 is far enough from 0 but only 4 frames before the forced start at 11, so the cut gives
    // way.
    EXPECT_THAT(structure_of(settings, with_cuts(20, {4})).starts, ElementsAre(0, 13));
    EXPECT_THAT(with_forced(settings, with_cuts(20, {7}), {{11, 0}}).starts, ElementsAre(0, 11));

    // Behind 13 and 9 frames, a GOP of 7 would not fit into their DVD unit, nor make one itself.
    const clip source = with_cuts(35, {22, 29});
    EXPECT_THAT(structure_of(settings, source).starts, ElementsAre(0, 13, 22, 29));
    settings.feature_flags |= TVX_FEATURE_DVD_GOP_CHECKS;
    // 13 + 9 + 7 = 29 frames exceed the 25 that a unit may hold, so the cut at 29 is passed over.
    EXPECT_THAT(structure_of(settings, source).starts, ElementsAre(0, 13, 22));
}

// A GOP longer than a second fits into no DVD unit. The host's standard output may hold its stream.
TEST(gop, a_gop_that_fits_no_dvd_unit_is_told_to_the_host)
{
    const message_log log;
    const mpeg_v_settings settings = small_settings(TVX_FEATURE_DVD_GOP_CHECKS, 30);
    structure found;
    EXPECT_EQ(standard_output_of([&] { found = structure_of(settings, with_cuts(40, {})); }), "");
    EXPECT_THAT(found.starts, ElementsAre(0, 28));
    EXPECT_THAT(log.warnings(), ElementsAre("VOBU_Verifier error: a GOP of 28 frames is longer "
                                            "than a DVD unit of at most 25 frames"));
}

TEST(gop, forced_frames_start_one_wherever_they_fall)
{
    const clip source = with_cuts(20, {});
    for (const uint32_t features : {0, int{TVX_FEATURE_LEADING_B_AT_START}}) {
        const mpeg_v_settings settings = small_settings(features, 9);
        for (uint32_t frame = 0; frame < source.size(); ++frame) {
            SCOPED_TRACE(testing::Message() << "features " << features << ", frame " << frame);
            EXPECT_THAT(with_forced(settings, source, {{frame, 0}}).starts, Contains(frame));
            if (frame > 0) {
                const structure found = with_forced(
                    settings, source, {{frame, TVX_FORCE_CLOSED}, {frame + 1, TVX_FORCE_CLOSED}});
                EXPECT_THAT(found.displayed_types().substr(frame, 2), testing::AnyOf("II", "I"));
            }
        }
    }
}

TEST(gop, forced_frames_close_renumber_and_spread)
{
    mpeg_v_settings settings = small_settings(0);
    const clip source = with_cuts(40, {});
    EXPECT_EQ(with_forced(settings, source, {{10, TVX_FORCE_KEEP_OPEN}, {22, 0}}).closed, "coco");

    constexpr auto renumber = [](uint32_t to) {
        // The shift binds tighter than the bar, so the number is moved into place before the flag
        // joins it.
        return TVX_FORCE_RENUMBER | to << TVX_FORCE_NUMBER_SHIFT;
    };
    std::vector<time_code> times;
    for (const parsed_gop& gop :
         with_forced(settings, source, {{0, renumber(50)}, {22, renumber(1500)}}).gops)
        times.push_back(gop.time);
    // At 25 frames a second, number 50 is 2 seconds and 1500 is one minute. The second GOP starts
    // 13 frames after the first, the last one 15 frames after the forced start at 22, at frame 37.
    EXPECT_THAT(times, ElementsAre(time_code{0, 0, 2, 0}, time_code{0, 0, 2, 13},
                                   time_code{0, 1, 0, 0}, time_code{0, 1, 0, 15}));

    settings.min_gop_distance = 6;
    // The forced start at 34 leaves a GOP of exactly 6 frames from 28, which the minimum still
    // allows. Spreading evens out the GOPs before it instead, to 11, 11 and 12 frames.
    EXPECT_THAT(with_forced(settings, source, {{34, 0}}).starts, ElementsAre(0, 13, 28, 34));
    EXPECT_THAT(with_forced(settings, source, {{34, TVX_FORCE_SPREAD}}).starts,
                ElementsAre(0, 11, 22, 34));
}

} // namespace
} // namespace tarvex::test
