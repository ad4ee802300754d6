// Streams keep to their buffer and their rate, and to what the host asks of both.
#include "support/footage.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace tarvex::test {
namespace {

using testing::IsEmpty;

vbv_report buffer_of(const encoded_stream& coded)
{
    EXPECT_EQ(coded.result, TVX_OK);
    return check_vbv(parse_stream(coded.bytes()));
}

void expect_buffer_holds(const mpeg_v_settings& settings, const clip& source)
{
    const message_log log;
    const vbv_report report = buffer_of(encode(settings, source, without_reconstruction));
    EXPECT_TRUE(report.conforms()) << report;
    EXPECT_LE(report.worst_delay_error, 1);
    EXPECT_THAT(log.warnings(), IsEmpty());
}

struct variant {
    const char* name;
    void (*adjust)(mpeg_v_settings&);
};

constexpr variant variants[] = {
    {"plain", [](mpeg_v_settings&) {}},
    {"pulldown_32", [](mpeg_v_settings& s) { add_pulldown(s, TVX_PULLDOWN_32, false); }},
    {"pulldown_23", [](mpeg_v_settings& s) { add_pulldown(s, TVX_PULLDOWN_23, false); }},
    {"pulldown_23p", [](mpeg_v_settings& s) { add_pulldown(s, TVX_PULLDOWN_23P, true); }},
    {"pulldown_22p", [](mpeg_v_settings& s) { add_pulldown(s, TVX_PULLDOWN_22P, true); }},
    {"long_groups", [](mpeg_v_settings& s) { set_gop(s, 20, 5); }},
    {"scene_cuts",
     [](mpeg_v_settings& s) {
         s.feature_flags |= TVX_FEATURE_MOTION_SCENE_CUTS | TVX_FEATURE_THUMBNAIL_SCENE_CUTS |
                            TVX_FEATURE_QUANT_FLOOR;
     }},
    {"aligned_to_a_kilobyte", [](mpeg_v_settings& s) { s.align_log2 = 10; }},
};

class vbv : public testing::TestWithParam<variant> {};

TEST_P(vbv, holds_on_stills_cuts_fades_and_noise)
{
    for (const footage kind :
         {footage::still, footage::cuts, footage::fades, footage::noise_bursts}) {
        const clip source = make_footage(kind, quarter_size(TVX_RATE_CBR), 64);
        for (const int mode : {TVX_RATE_CBR, TVX_RATE_VBR}) {
            SCOPED_TRACE(testing::Message() << "footage " << int(kind) << ", mode " << mode);
            mpeg_v_settings settings = quarter_size(mode);
            GetParam().adjust(settings);
            expect_buffer_holds(settings, source);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, vbv, testing::ValuesIn(variants),
                         [](const auto& test) { return test.param.name; });

TEST(rate, align_log2_outside_1_to_10_aligns_nothing)
{
    mpeg_v_settings settings = quarter_size(TVX_RATE_CBR);
    const clip source = make_footage(footage::calm, settings, 8);
    const auto stream_with = [&](int align_log2) {
        settings.align_log2 = align_log2;
        const encoded_stream coded = encode(settings, source, without_reconstruction);
        EXPECT_EQ(coded.result, TVX_OK) << align_log2;
        return coded.bytes();
    };
    const std::vector<uint8_t> unaligned = stream_with(0);
    for (const int align_log2 : {11, 31, -1, INT32_MIN})
        EXPECT_EQ(stream_with(align_log2), unaligned) << align_log2;
    const std::vector<uint8_t> aligned = stream_with(10);
    EXPECT_NE(aligned, unaligned);
    constexpr size_t sequence_end_code = 4; // behind the last alignment
    EXPECT_EQ((aligned.size() - sequence_end_code) % 1024, 0u);
}

// Neither the I picture that is due nor one at a scene change may find the buffer drained.
TEST(rate, noise_at_6_mbit_in_standard_definition_keeps_the_buffer)
{
    mpeg_v_settings settings = full_size(TVX_RATE_CBR);
    settings.feature_flags |= TVX_FEATURE_MOTION_SCENE_CUTS;
    const clip source = make_footage(footage::noise, settings, 48);
    expect_buffer_holds(settings, source);
    set_variable_rate(settings, full_rate, full_rate);
    expect_buffer_holds(settings, source);
}

TEST(rate, an_i_picture_that_cannot_fit_is_written_and_reported)
{
    mpeg_v_settings settings = quarter_size(TVX_RATE_CBR);
    settings.vbv_fullness_percent = 90;
    clip source = make_footage(footage::still, settings, 40);
    source[0] = make_footage(footage::noise, settings, 1)[0];

    const message_log log;
    const encoded_stream coded = encode(settings, source);
    const vbv_report report = buffer_of(coded);
    EXPECT_EQ(coded.reconstruction.size(), source.size());
    ASSERT_THAT(report.underflows, testing::Contains(0));
    EXPECT_THAT(log.warnings().at(0), testing::StartsWith("V022:"));
    EXPECT_LT(report.underflows.back(), 3u) << "the stream recovers";

    EXPECT_NE(encode(settings, source, with_every_frame({.flags = PF_STRICT_VBV})).result, TVX_OK);
    EXPECT_TRUE(log.contains("Abort."));
}

TEST(rate, a_constant_one_is_met_and_spent_on_pictures)
{
    const mpeg_v_settings settings = quarter_size(TVX_RATE_CBR);
    for (const footage kind : {footage::calm, footage::lively}) {
        const parsed_stream stream = parse_stream(
            encode(settings, make_footage(kind, settings, 250), without_reconstruction).bytes());
        EXPECT_NEAR(check_vbv(stream).average_rate / quarter_rate, 1, 0.05);

        size_t stuffing = 0;
        for (const parsed_picture& pic : stream.pictures)
            stuffing += pic.stuffing;
        EXPECT_LT(8.0 * stuffing, 10 * quarter_rate / 20);
    }
}

struct rate_case {
    rate_pass mode;
    bool full;
};

class rate_table : public testing::TestWithParam<rate_case> {};

// How far the average rate of ten seconds may miss: the mode's promise.
double allowed_miss(rate_pass mode)
{
    return mode == rate_pass::one ? 0.15 : 0.03;
}

// Constant rate and variable rate in one and two passes, over the material that troubles a rate
// control: each keeps the buffer, and meets the rate.
TEST_P(rate_table, meets_the_rate_and_keeps_the_buffer)
{
    const rate_case where = GetParam();
    const mpeg_v_settings settings = settings_for(where.mode, where.full);
    for (const footage kind :
         {footage::calm, footage::lively, footage::calm_to_black, footage::lively_to_black,
          footage::fades, footage::flashes, footage::grainy}) {
        SCOPED_TRACE(name_of(kind));
        const message_log log;
        const rate_trial trial = run_rate_trial(
            settings, make_footage(kind, settings_for(rate_pass::constant, where.full), 250),
            where.mode);
        EXPECT_EQ(trial.coded.result, TVX_OK);
        EXPECT_TRUE(trial.buffer.conforms()) << trial.buffer;
        EXPECT_LE(trial.buffer.worst_delay_error, 1);
        EXPECT_THAT(log.warnings(), IsEmpty());
        EXPECT_LE(std::abs(trial.rate_error), allowed_miss(where.mode));
        // A zero byte that the checker counts may belong to the last slice. At constant rate the
        // darkest pictures of a fade, and a few after a flash, still leave stuffing a code or two
        // above the finest quantiser.
        const double stuffing_share = kind == footage::fades     ? 0.01
                                      : kind == footage::flashes ? 0.0005
                                                                 : 0.0001;
        EXPECT_LE(trial.needless_stuffing, stuffing_share * settings.bit_rate);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , rate_table,
    testing::Values(rate_case{rate_pass::constant, true}, rate_case{rate_pass::constant, false},
                    rate_case{rate_pass::one, true}, rate_case{rate_pass::one, false},
                    rate_case{rate_pass::two, true}, rate_case{rate_pass::two, false}),
    [](const auto& test) {
        std::string name(name_of(test.param.mode));
        std::ranges::replace(name, ' ', '_');
        return name + (test.param.full ? "_720x576" : "_352x288");
    });

TEST(rate, padding_fills_easy_pictures_up_to_their_target)
{
    mpeg_v_settings settings = quarter_size(TVX_RATE_VBR);
    // Otherwise the rate stays low until the first guess at the material is forgotten.
    settings.r = 1;
    set_variable_rate(settings, quarter_rate, quarter_rate);
    const clip black(48, picture(settings.horizontal_size, settings.vertical_size, chroma::yuv420));
    const auto padded_rate = [&](int percent) {
        settings.padding_option = percent;
        const vbv_report report = buffer_of(encode(settings, black, without_reconstruction));
        EXPECT_TRUE(report.conforms()) << report;
        return report.average_rate / quarter_rate;
    };
    EXPECT_LT(padded_rate(0), 0.1);
    EXPECT_NEAR(padded_rate(50), 0.5, 0.1);
    EXPECT_NEAR(padded_rate(1000), 1, 0.15) << "as far as the peak rate allows";
}

TEST(rate, changes_at_the_next_i_picture_without_a_jump_of_the_buffer)
{
    for (const int new_rate : {750'000, 2'400'000}) {
        const mpeg_v_settings settings = quarter_size(TVX_RATE_CBR);
        rate_change_rec change{new_rate, new_rate, 0};
        const message_log log;
        const encoded_stream coded =
            encode(settings, make_footage(footage::lively, settings, 72),
                   with_frame(17, {.records = {{PF_RATE_CHANGE, &change}}}));
        EXPECT_THAT(log.warnings(), IsEmpty());

        // The checker knows one rate, so each part is judged by itself.
        const parsed_stream stream = parse_stream(coded.bytes());
        EXPECT_EQ(stream.sequences.at(1).bit_rate, quarter_rate);
        ASSERT_EQ(stream.sequences.at(2).bit_rate, new_rate);
        const vbv_report after =
            check_vbv(parse_stream(std::span(coded.bytes()).subspan(stream.sequences[2].offset)));
        EXPECT_TRUE(after.conforms()) << after;
        EXPECT_LE(after.worst_delay_error, 1);
        EXPECT_NEAR(after.fullness.at(0),
                    check_vbv(stream).fullness.at(stream.gops[2].first_picture), 64);
    }
}

TEST(rate, the_host_steers_the_buffer)
{
    const mpeg_v_settings settings = quarter_size(TVX_RATE_CBR);
    const clip source = make_footage(footage::lively, settings, 48);
    const int size = settings.vbv_buffer_size * 16384;

    // Frame 12 reaches the coder when 10 pictures are coded, so the 20th from there is number 29.
    const auto fullness_after = [&](uint32_t control, int bits) {
        vbv_target_rec record{.reserved = 0, .bits = bits, .pictures = 20};
        const vbv_report report =
            buffer_of(encode(settings, source, with_frame(12, {.records = {{control, &record}}})));
        EXPECT_TRUE(report.conforms()) << report;
        return report.fullness.at(30) / size;
    };
    EXPECT_NEAR(fullness_after(PF_VBV_TARGET, size / 10), 0.9, 0.2);
    EXPECT_NEAR(fullness_after(PF_VBV_TARGET, 7 * size / 10), 0.3, 0.1);

    // A reserve only ever saves.
    const double unsteered = fullness_after(PF_VBV_RESERVE, 0);
    EXPECT_LT(unsteered, 0.7);
    EXPECT_GT(fullness_after(PF_VBV_RESERVE, 3 * size / 4), 0.75);
}

} // namespace
} // namespace tarvex::test
