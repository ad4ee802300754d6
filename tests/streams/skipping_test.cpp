// Skipped pictures: which ones, and that decoders and encoder still agree on what follows.
#include "support/footage.h"
#include "support/outside_decoder.h"
#include "support/stream_parser.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace tarvex::test {
namespace {

// The types in display order, a skipped picture's in lower case.
std::string types_with_skips(const encoded_stream& coded, size_t skipped_size)
{
    std::string types;
    for (const parsed_picture& pic : parse_stream(coded.bytes()).in_display_order())
        types += pic.size - pic.stuffing < skipped_size ? char(std::tolower(pic.type)) : pic.type;
    return types;
}

// What the library hands back for every picture, a skipped one with its repeated fields too, is
// what decoders show.
void expect_no_drift(const encoded_stream& coded, const std::string& types)
{
    ASSERT_EQ(coded.result, TVX_OK);
    for (const auto decode : {decode_with_ffmpeg, decode_with_mpeg2dec}) {
        const decoded_stream decoded = decode(coded.bytes());
        EXPECT_EQ(decoded.complaints, "");
        ASSERT_EQ(decoded.pictures.size(), types.size());
        for (size_t frame = 0; frame < types.size(); ++frame) {
            EXPECT_GE(worst_psnr({decoded.pictures[frame]}, {coded.reconstruction.at(frame)}),
                      no_drift_psnr)
                << "frame " << frame << " of " << types;
        }
    }
}

TEST(skipping, requests_skip_the_pictures_that_they_name_without_drift)
{
    const std::pair<uint32_t, std::string> requests[] = {{PF_SKIP_FIRST_B, "IBBBPbBBPBBBP"},
                                                         {PF_SKIP_OUTER_B, "IBBBPbBbPBBBP"},
                                                         {PF_SKIP_ALL_B, "IBBBPbbbPBBBP"},
                                                         {PF_SKIP_ALL, "IBBBPbbbpBBBP"}};
    for (const int format : {0, 1, 2}) {
        mpeg_v_settings settings = preset(format ? TVX_PRESET_MPEG2 : TVX_PRESET_MPEG1, 96, 64);
        settings.topfirst = format == 2;
        settings.feature_flags |= TVX_FEATURE_NO_THREADS;
        set_gop(settings, 16, 4);
        set_constant_quantiser(settings, 2);
        const clip source = make_footage(footage::lively, settings, 13);
        for (const auto& [request, types] : requests) {
            const encoded_stream coded =
                encode(settings, source, with_frame(8, {.flags = request}));
            EXPECT_EQ(types_with_skips(coded, 200), types);
            expect_no_drift(coded, types);
        }
    }
}

TEST(skipping, leading_b_pictures_of_a_closed_gop_need_nothing_before_it)
{
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, 96, 64);
    make_progressive(settings);
    set_gop(settings, 6, 3);
    set_constant_quantiser(settings, 2);
    settings.closed_gop_interval = 1;
    const encoded_stream coded = encode(settings, make_footage(footage::lively, settings, 10),
                                        with_frame(6, {.flags = PF_SKIP_ALL_B}));
    ASSERT_EQ(types_with_skips(coded, 200), "IBBPbbIBBP");

    const clip shown = decode_with_ffmpeg(coded.bytes()).pictures;
    EXPECT_EQ(shown.at(4), shown.at(6));
    EXPECT_EQ(shown.at(5), shown.at(6));
}

TEST(skipping, the_psnr_is_that_of_the_reference_which_is_repeated)
{
    for (const bool progressive : {true, false}) {
        SCOPED_TRACE(progressive ? "progressive" : "interlaced");
        mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, 96, 64);
        if (progressive)
            make_progressive(settings);
        set_constant_quantiser(settings, 2);
        settings.stats_level = 1;
        const clip source = make_footage(footage::lively, settings, 4);
        const encoded_stream coded =
            encode(settings, source, with_frame(3, {.flags = PF_SKIP_ALL_B}));
        const clip shown = decode_with_ffmpeg(coded.bytes()).pictures;

        // In coding order the two B pictures come last.
        const auto records = coded.stream.records<bs_frame_info>(BS_INFO_FRAME);
        for (const int frame : {1, 2})
            EXPECT_NEAR(records.at(frame + 1).psnr[0], psnr(shown.at(frame), source[frame], 0),
                        0.05);
        expect_no_drift(coded, "IbbP");
    }
}

// Field vectors keep every macroblock of a skipped picture coded, and so does the forward flag of a
// P picture: nearly the picture's share of a low rate, while the rate control counts a skip as
// almost free. At 700 kbit/s the buffer then ran dry.
TEST(skipping, pictures_skipped_to_save_the_buffer_of_an_interlaced_dvd_are_nearly_free)
{
    mpeg_v_settings settings = preset(TVX_PRESET_DVD);
    settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    const clip source = make_clip({.width = 720,
                                   .height = 576,
                                   .seed = 2,
                                   .pan_x = -4,
                                   .zoom = 0.004,
                                   .objects = 5,
                                   .grain = 10,
                                   .interlaced = true,
                                   .top_first = settings.topfirst != 0},
                                  100);
    for (const int rate : {700'000, 900'000}) {
        SCOPED_TRACE(rate);
        set_constant_rate(settings, rate);
        const encoded_stream coded = encode(settings, source);
        // An eighth of a picture's share of the rate, and the headers.
        const size_t skipped_size = static_cast<size_t>(rate) / 25 / 8 / 8 + 64;
        const std::string types = types_with_skips(coded, skipped_size);
        EXPECT_GE(std::ranges::count(types, 'p'), 1) << types;
        EXPECT_GE(std::ranges::count(types, 'b'), 10) << types;
        expect_no_drift(coded, types);
        const vbv_report report = check_vbv(parse_stream(coded.bytes()));
        EXPECT_TRUE(report.conforms()) << report;
    }
}

class starved : public testing::Test {
protected:
    starved()
    {
        set_constant_rate(settings, quarter_rate / 2);
        source = make_footage(footage::noise_bursts, settings, 40);
    }

    const message_log log;
    mpeg_v_settings settings = quarter_size(TVX_RATE_CBR);
    clip source;
};

TEST_F(starved, pictures_are_skipped_by_plan_or_when_they_do_not_fit_without_drift)
{
    for (const uint32_t request : {int{PF_NO_PLANNED_SKIP}, 0}) {
        const encoded_stream coded = encode(settings, source, with_every_frame({.flags = request}));
        const std::string types = types_with_skips(coded, 1000);
        EXPECT_THAT(types.substr(17, 17), testing::HasSubstr("p"));
        EXPECT_EQ(log.contains("local_skipped"), request == 0);
        expect_no_drift(coded, types);
    }
}

TEST_F(starved, the_run_stops_when_the_host_forbids_skipping)
{
    encoder_host host(settings);
    std::vector<int> results;
    for (const picture& frame : source)
        results.push_back(host.put(frame, {.flags = PF_ABORT_ON_SKIP}));
    results.erase(std::unique(results.begin(), results.end()), results.end());
    EXPECT_THAT(results, testing::ElementsAre(TVX_OK, TVX_ERROR, TVX_STOPPED));
    EXPECT_EQ(host.finish(), TVX_ERROR);
    EXPECT_THAT(log.errors(),
                testing::Contains(testing::StartsWith("Attention: Encoder needs to skip frame")));
}

// Each picture in the stream has its picture, VBV and frame records, however the run was stopped,
// and decoders show what the host was handed back.
void expect_records_of_every_picture(const encoder_host& host)
{
    const output_stream& stream = host.stream;
    EXPECT_TRUE(decodes_to(stream.bytes, host.reconstruction()));
    const size_t pictures = parse_stream(stream.bytes).pictures.size();
    EXPECT_GT(pictures, 0u);
    EXPECT_EQ(stream.records<bs_picture_info>(BS_INFO_PICTURE).size(), pictures);
    EXPECT_EQ(stream.records<bs_vbv_info>(BS_INFO_RAW_VBV).size(), pictures);
    EXPECT_EQ(stream.records<bs_frame_info>(BS_INFO_FRAME).size(), pictures);
}

TEST_F(starved, a_stopped_run_leaves_no_picture_without_its_records)
{
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "threads" : "no threads");
        mpeg_v_settings stopped = settings;
        if (!threads)
            stopped.feature_flags |= TVX_FEATURE_NO_THREADS;
        // By the rate control, at the first picture that does not fit.
        {
            encoder_host host(stopped);
            for (const picture& frame : source)
                host.put(frame, {.flags = PF_ABORT_ON_SKIP});
            EXPECT_EQ(host.finish(), TVX_ERROR);
            expect_records_of_every_picture(host);
        }
        // By the host, while pictures are still being coded.
        for (const int frames : {6, 12}) {
            SCOPED_TRACE(frames);
            encoder_host host(stopped);
            for (int frame = 0; frame < frames; ++frame)
                EXPECT_EQ(host.put(source[frame]), TVX_OK);
            EXPECT_EQ(host.finish(true), TVX_OK);
            expect_records_of_every_picture(host);
        }
    }
}

} // namespace
} // namespace tarvex::test
