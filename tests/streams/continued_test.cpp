// Streams that go on where an earlier one stopped, as the host's guide tells.
#include "support/continued_stream.h"
#include "support/footage.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

namespace tarvex::test {
namespace {

struct join_case {
    const char* name;
    mpeg_v_settings settings;
    bool interlaced;
    // A closed GOP that a part continues runs on to the length of an open one, so that the joins
    // fall elsewhere in the GOPs than in one run.
    bool gops_as_in_one_run = true;
};

void PrintTo(const join_case& format, std::ostream* out)
{
    *out << format.name;
}

std::vector<join_case> constant_rate_formats()
{
    mpeg_v_settings dvd = preset(TVX_PRESET_DVD);
    set_constant_rate(dvd, full_rate);
    mpeg_v_settings progressive = dvd, closed = dvd, ntsc{}, pulldown = dvd;
    make_progressive(progressive);
    closed.feature_flags |= TVX_FEATURE_CLOSED_GOPS;
    tarvexVideoDefaults(&ntsc, TVX_PRESET_DVD, 0);
    set_constant_rate(ntsc, full_rate);
    add_pulldown(pulldown, TVX_PULLDOWN_32, false);
    std::vector<join_case> cases{{"vcd", preset(TVX_PRESET_VCD), false},
                                 {"dvd", dvd, true},
                                 {"dvd_progressive", progressive, false},
                                 {"dvd_closed_gops", closed, true, false},
                                 {"dvd_ntsc", ntsc, true},
                                 {"dvd_pulldown", pulldown, false}};
    for (join_case& format : cases) {
        format.settings.feature_flags |= TVX_FEATURE_NO_THREADS;
        tarvexVideoPerformance(&format.settings, TVX_PERFORMANCE_SPEED, 16);
    }
    return cases;
}

// The frames after which a stream of these types has an anchor, followed by an anchor of `next`.
std::vector<int> anchors_before(const std::string& shown, char next)
{
    std::vector<int> found;
    for (size_t frame = 0; frame < shown.size(); ++frame) {
        const size_t following = shown.find_first_not_of('B', frame + 1);
        if (shown[frame] != 'B' && following != std::string::npos && shown[following] == next)
            found.push_back(static_cast<int>(frame));
    }
    return found;
}

// At a GOP boundary, inside a GOP and inside one again, each part from the report of one that
// continued: after every join each picture's vbv_delay is what the arrival of the stream at its
// rate gives, to the tick, as in one run.
class joins : public testing::TestWithParam<join_case> {};

TEST_P(joins, go_on_with_the_buffer_where_the_earlier_part_left_it)
{
    const auto& [name, settings, interlaced, gops_as_in_one_run] = GetParam();
    const clip source = make_footage(footage::calm, settings, 200, interlaced);
    const std::string shown =
        parse_stream(encode(settings, source, without_reconstruction).bytes()).displayed_types();
    const std::vector<int> inside = anchors_before(shown, 'P');
    const std::vector<int> at_gop = anchors_before(shown, 'I');
    const auto after = [](const std::vector<int>& frames, int frame) {
        return *std::ranges::upper_bound(frames, frame) + 1;
    };
    const int first = after(at_gop, 50), second = after(inside, first + 20),
              third = after(inside, second + 20);

    const continued_stream coded =
        code_in_parts(settings, source, {first, second, third}, without_reconstruction);
    ASSERT_EQ(coded.result, TVX_OK);
    const parsed_stream parsed = parse_stream(coded.bytes);
    ASSERT_EQ(parsed.pictures.size(), source.size());
    if (gops_as_in_one_run) {
        EXPECT_EQ(parsed.pictures.at(coded.joins[0]).type, 'I');
        EXPECT_EQ(parsed.pictures.at(coded.joins[1]).type, 'P');
        EXPECT_EQ(parsed.pictures.at(coded.joins[2]).type, 'P');
    }
    const vbv_report buffer = check_vbv(parsed, settings.bit_rate);
    EXPECT_TRUE(buffer.conforms()) << buffer;
    EXPECT_LT(buffer.worst_delay_error, 1) << first << ", " << second << ", " << third;
}

INSTANTIATE_TEST_SUITE_P(continued, joins, testing::ValuesIn(constant_rate_formats()),
                         [](const auto& test) { return std::string(test.param.name); });

// A record that no stream leaves is refused before anything is coded. One that says the buffer is
// empty is taken, and the first picture finds no room.
TEST(continued, init_refuses_a_record_that_no_stream_leaves)
{
    message_log log;
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, 96, 64);
    set_constant_rate(settings, 500'000);
    settings.vbv_buffer_size = 20;
    const int buffer_bits = settings.vbv_buffer_size * 16384;
    const clip source = make_clip({.width = 96, .height = 64, .grain = 1}, 8);
    received_frame reference(96, 64, chroma::yuv420);
    enum outcome { refused, coded, runs_dry };
    const struct {
        int start_frame, i_gop_position, vbv_free;
        outcome expected;
    } cases[] = {
        {0, 0, 0, coded},
        {-1, 0, 0, refused},
        {1 << 30, 0, 0, coded},
        {(1 << 30) + 1, 0, 0, refused},
        {0, 1, 0, refused},
        {6, -1, 0, refused},
        {6, 5, 0, coded},
        {6, 6, 0, refused},
        {6, 2, -1, refused},
        {6, 2, 1, coded},
        {6, 2, buffer_bits, runs_dry},
        {6, 2, buffer_bits + 1, refused},
    };
    for (const auto& [start_frame, i_gop_position, vbv_free, expected] : cases) {
        SCOPED_TRACE(testing::Message()
                     << start_frame << ", " << i_gop_position << ", " << vbv_free);
        continuation_record record{{}, start_frame, i_gop_position, vbv_free, {}, reference};
        log.clear();
        encoder_host host(settings,
                          {.init_options = TVX_INIT_CONTINUATION, .init_list = {&record}});
        if (expected == refused) {
            EXPECT_EQ(host.init_result, TVX_ERROR);
            EXPECT_THAT(log.errors(),
                        testing::ElementsAre("tarvexVideoInit: Invalid option list."));
            continue;
        }
        ASSERT_EQ(host.init_result, TVX_OK);
        for (const picture& frame : source)
            EXPECT_EQ(host.put(frame), TVX_OK);
        EXPECT_EQ(host.finish(), expected == coded ? TVX_OK : TVX_ERROR);
        EXPECT_EQ(log.contains("The stream's buffer ran dry"), expected == runs_dry);
    }
}

} // namespace
} // namespace tarvex::test
