// Streams keep to their buffer and their rate, and to what the host asks of both.
#include "support/footage.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <numeric>
#include <string>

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

// Beyond the coarsest quantiser an I picture gives up its highest frequencies until it fits. One
// that does not fit with its DC alone is written, and the result says that the buffer ran dry.
TEST(rate, an_i_picture_that_cannot_fit_gives_up_coefficients_or_is_reported)
{
    mpeg_v_settings settings = quarter_size(TVX_RATE_CBR);
    clip source = make_footage(footage::still, settings, 40);
    source[0] = make_footage(footage::noise, settings, 1)[0];

    settings.vbv_fullness_percent = 90;
    {
        const message_log log;
        const encoded_stream coded = encode(settings, source);
        const vbv_report report = buffer_of(coded);
        EXPECT_TRUE(report.conforms()) << report;
        EXPECT_THAT(log.warnings(), IsEmpty());
        EXPECT_LT(psnr(coded.reconstruction[0], source[0], 0), 12) << "the noise is mostly gone";
    }

    settings.vbv_fullness_percent = 99;
    const message_log log;
    const encoded_stream coded = encode(settings, source);
    EXPECT_EQ(coded.result, TVX_ERROR);
    const vbv_report report = check_vbv(parse_stream(coded.bytes()));
    EXPECT_EQ(coded.reconstruction.size(), source.size());
    ASSERT_THAT(report.underflows, testing::Contains(0));
    EXPECT_THAT(log.warnings().at(0), testing::StartsWith("V022:"));
    EXPECT_TRUE(log.contains("buffer ran dry"));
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

// What a stream's bits bought, read from the stream alone.
struct spending {
    int result = TVX_OK;
    vbv_report buffer;
    double rate_error = 0;
    // Behind pictures of frames that are not flat and whose slices all lie above the finest
    // quantiser, as a share of the stream.
    double coarse_stuffing = 0;
    int skipped = 0;
    int skipped_while_half_full = 0;
    double fullest_skip = 0;                // the buffer's share at the fullest skipped picture
    std::array<double, 3> mean_quantiser{}; // of the slices, by type, of the pictures not skipped
    bool same_sizes = true;                 // every picture with its headers and stuffing
    double psnr = 0;
};

std::ostream& operator<<(std::ostream& out, const spending& s)
{
    return out << std::setprecision(3) << "rate " << 100 * s.rate_error << " %, coarse stuffing "
               << 100 * s.coarse_stuffing << " %, " << s.skipped << " skipped ("
               << s.skipped_while_half_full << " while half full, at most " << 100 * s.fullest_skip
               << " % full), quantisers I " << s.mean_quantiser[0] << " P " << s.mean_quantiser[1]
               << " B " << s.mean_quantiser[2] << ", luma " << s.psnr << " dB, " << s.buffer;
}

// A skipped picture is a few hundred bytes of slices at the quantiser that it names.
bool is_skipped(const parsed_picture& pic, int macroblocks)
{
    const int skipped_code = pic.q_scale_type ? 8 : 4;
    return pic.type != 'I' && pic.size - pic.stuffing < static_cast<size_t>(macroblocks) / 2 &&
           std::ranges::all_of(pic.slice_quantisers, [&](int q) { return q == skipped_code; });
}

bool is_flat(const picture& frame)
{
    const auto luma =
        std::span(frame.samples).first(static_cast<size_t>(frame.width) * frame.height);
    return std::ranges::min(luma) == std::ranges::max(luma);
}

double mean_of(std::span<const int> values)
{
    return values.empty() ? 0
                          : std::accumulate(values.begin(), values.end(), 0.0) /
                                static_cast<double>(values.size());
}

spending spent_on(const mpeg_v_settings& settings, const clip& source)
{
    const encoded_stream coded = encode(settings, source);
    const parsed_stream stream = parse_stream(coded.bytes());
    const int macroblocks = (settings.horizontal_size / 16) * (settings.vertical_size / 16);
    spending s{.result = coded.result, .buffer = check_vbv(stream)};
    s.rate_error = s.buffer.average_rate / settings.bit_rate - 1;
    std::array<double, 3> sums{};
    std::array<int, 3> counts{};
    double coarse_stuffing = 0;
    for (size_t index = 0; index < stream.pictures.size(); ++index) {
        const parsed_picture& pic = stream.pictures[index];
        const bool last = index + 1 == stream.pictures.size(); // with the sequence end code
        s.same_sizes = s.same_sizes && (last || pic.size == stream.pictures[0].size);
        const bool finest =
            pic.slice_quantisers.empty() || std::ranges::min(pic.slice_quantisers) <= 1;
        if (!finest && !is_flat(source.at(static_cast<size_t>(pic.display_index))))
            coarse_stuffing += static_cast<double>(pic.stuffing);
        if (is_skipped(pic, macroblocks)) {
            ++s.skipped;
            const double fullness = s.buffer.fullness.at(index) / s.buffer.buffer_size;
            s.skipped_while_half_full += fullness > 0.5;
            s.fullest_skip = std::max(s.fullest_skip, fullness);
            continue;
        }
        const size_t type = pic.type == 'I' ? 0 : pic.type == 'P' ? 1 : 2;
        sums[type] += mean_of(pic.slice_quantisers);
        ++counts[type];
    }
    for (size_t type = 0; type < 3; ++type)
        s.mean_quantiser[type] = counts[type] ? sums[type] / counts[type] : 0;
    s.coarse_stuffing = coarse_stuffing / static_cast<double>(coded.bytes().size());
    s.psnr = luma_psnr(coded.reconstruction, source);
    return s;
}

// And that the stream came out whole, within its buffer and without a warning.
spending spent_without_fault(const mpeg_v_settings& settings, const clip& source)
{
    const message_log log;
    const spending s = spent_on(settings, source);
    EXPECT_EQ(s.result, TVX_OK);
    EXPECT_TRUE(s.buffer.conforms()) << s;
    EXPECT_THAT(log.warnings(), IsEmpty());
    return s;
}

mpeg_v_settings format_preset(int code, bool pal)
{
    mpeg_v_settings settings;
    tarvexVideoDefaults(&settings, code, pal ? 1 : 0);
    settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    return settings;
}

// Every picture of a constant frame size is aimed a little below what the buffer keeps of it: one
// above is coded again a code coarser, and loses a fifth of itself to stuffing.
TEST(rate_edges, a_constant_frame_size_leaves_little_to_stuffing)
{
    for (const auto& [code, pal] :
         {std::pair{TVX_PRESET_D10_25, true}, {TVX_PRESET_IMX_30, false}}) {
        const mpeg_v_settings settings = format_preset(code, pal);
        for (const footage kind : {footage::lively, footage::calm}) {
            SCOPED_TRACE(testing::Message() << std::hex << code << " " << name_of(kind));
            const message_log log;
            const spending s = spent_on(settings, make_footage(kind, settings, 100, true));
            EXPECT_EQ(s.result, TVX_OK);
            EXPECT_TRUE(s.buffer.conforms()) << s;
            EXPECT_TRUE(s.same_sizes);
            EXPECT_THAT(log.warnings(), IsEmpty());
            // The calm scene's pictures miss the ratio's aim by up to 5 % from one to the next,
            // more than the margin, and a tenth of them is still coded again.
            EXPECT_LT(s.coarse_stuffing, kind == footage::calm ? 0.125 : 0.08) << s;
        }
    }
}

// At a rate that the finest quantisers would more than spend, the bits go into the pictures.
TEST(rate_edges, easy_interlaced_footage_at_15_mbit_spends_its_bits_on_pictures)
{
    mpeg_v_settings settings = full_size(TVX_RATE_CBR);
    set_constant_rate(settings, 15e6);
    for (const footage kind : {footage::soft, footage::still}) {
        SCOPED_TRACE(name_of(kind));
        const message_log log;
        const spending s = spent_on(settings, make_footage(kind, settings, 100, true));
        EXPECT_EQ(s.result, TVX_OK);
        EXPECT_TRUE(s.buffer.conforms()) << s;
        EXPECT_THAT(log.warnings(), IsEmpty());
        EXPECT_NEAR(s.rate_error, 0, 0.03) << s;
        // A still picture predicted from the one before comes out far below its type's target at
        // the quantiser of its type, and no picture is coded again finer.
        EXPECT_LT(s.coarse_stuffing, kind == footage::still ? 0.07 : 0.02) << s;
    }
}

// Skips are for a buffer that cannot hold the picture even at the coarsest quantisers: at a full
// buffer they only give the bits to stuffing. And an anchor is no coarser than what it predicts.
TEST(rate_edges, low_rates_skip_only_what_the_buffer_cannot_hold)
{
    mpeg_v_settings variable = full_size(TVX_RATE_VBR);
    set_variable_rate(variable, 1e6, 1.6e6);
    with_preset_floor(variable);
    mpeg_v_settings constant = full_size(TVX_RATE_CBR);
    set_constant_rate(constant, 1e6);
    mpeg_v_settings noisy = full_size(TVX_RATE_CBR);
    set_constant_rate(noisy, 2e6);
    mpeg_v_settings small = quarter_size(TVX_RATE_CBR);
    set_constant_rate(small, 1.5e6);
    const clip lively = make_footage(footage::lively, variable, 250, true);
    const struct {
        const char* name;
        const mpeg_v_settings& settings;
        clip source;
    } cases[] = {
        {"1.0/1.6 Mbit/s", variable, lively},
        {"1.0 Mbit/s", constant, lively},
        {"noise at 2 Mbit/s", noisy, make_footage(footage::noise, noisy, 40, true)},
        {"352x288 at 1.5 Mbit/s", small, make_footage(footage::lively, small, 250)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const spending s = spent_without_fault(c.settings, c.source);
        EXPECT_EQ(s.skipped_while_half_full, 0) << s;
        EXPECT_LT(s.coarse_stuffing, 0.02) << s;
        if (c.settings.rate_mode == TVX_RATE_CBR) {
            // A constant rate delivers as much every second; over 40 pictures of noise, whose
            // coarsest quantisers need more, what the stream takes beyond it came from the buffer.
            const double from_buffer =
                s.buffer.buffer_size / (c.settings.bit_rate * s.buffer.duration);
            EXPECT_NEAR(s.rate_error, 0, std::max(0.05, from_buffer)) << s;
        } else {
            // Even at the coarsest quantisers the lively footage needs more than 1 Mbit/s, and
            // skipping pictures at a full buffer is no way to the average.
            EXPECT_LT(s.rate_error, 0.25) << s;
            EXPECT_GT(s.mean_quantiser[1], 29) << s;
        }
        if (s.mean_quantiser[1] > 0) {
            EXPECT_LE(s.mean_quantiser[0], 1.15 * s.mean_quantiser[1]) << s;
        }
    }
}

// The DC coefficients alone of grainy standard definition take more than 2 Mbit/s: the result says
// that the buffer could not be kept.
TEST(rate_edges, i_pictures_alone_below_what_their_dc_needs_are_reported)
{
    mpeg_v_settings settings = full_size(TVX_RATE_CBR);
    set_constant_rate(settings, 2e6);
    set_gop(settings, 1, 1);
    const message_log log;
    const spending s = spent_on(settings, make_footage(footage::lively, settings, 50, true));
    EXPECT_EQ(s.result, TVX_ERROR);
    EXPECT_TRUE(log.contains("buffer ran dry"));
    EXPECT_GT(s.mean_quantiser[0], 30) << s;
}

mpeg_v_settings standard_preset(int code)
{
    mpeg_v_settings settings = preset(code);
    settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    return settings;
}

// The number of pictures in "The stream's buffer ran dry N times", or 0 without it.
int dry_pictures(const message_log& log)
{
    for (const std::string& line : log.errors()) {
        int count = 0;
        if (std::sscanf(line.c_str(), "tarvexVideoDone: The stream's buffer ran dry %d", &count) ==
            1)
            return count;
    }
    return 0;
}

// At rates where the coarsest quantisers need more than the rate, a picture is skipped only when it
// would not fit at them. Estimated from what the type's pictures took at its coarsest quantisers,
// not from the ratio that it learned at finer ones, which made them look four times their cost:
// pictures were skipped at a full buffer and the stream filled up with stuffing.
TEST(rate_edges, starving_rates_skip_only_what_does_not_fit_at_the_coarsest)
{
    mpeg_v_settings mpeg2 = standard_preset(TVX_PRESET_MPEG2);
    set_constant_rate(mpeg2, 1e6);
    mpeg_v_settings mpeg2_variable = standard_preset(TVX_PRESET_MPEG2);
    set_variable_rate(mpeg2_variable, 1e6, 1e6);
    mpeg_v_settings dvd = standard_preset(TVX_PRESET_DVD);
    set_constant_rate(dvd, 1e6);
    const clip grainy = make_footage(footage::grainy, mpeg2, 120, true);
    const struct {
        const char* name;
        const mpeg_v_settings& settings;
        const clip& source;
        double fullest_skip;
    } cases[] = {
        {"MPEG-2 at 1 Mbit/s", mpeg2, grainy, 0.5},
        // The decoder's buffer starts full, a quarter above the model's, which starts at the
        // preset's fullness and never reaches its ceiling here, and the B pictures go with the
        // anchor that is skipped: the decoder's buffer is up to three quarters full at a skip.
        {"MPEG-2 at 1 Mbit/s, variable", mpeg2_variable, grainy, 0.75},
        {"DVD at 1 Mbit/s across cuts", dvd, make_footage(footage::cuts, dvd, 120, true), 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const spending s = spent_without_fault(c.settings, c.source);
        EXPECT_GT(s.skipped, 0) << "the rate is starving: " << s;
        EXPECT_LT(s.fullest_skip, c.fullest_skip) << s;
        EXPECT_LT(s.coarse_stuffing, 0.01) << s;
        EXPECT_NEAR(s.rate_error, 0, 0.08) << s;
    }
}

// The DC coefficients alone of grainy standard definition take more than 2 Mbit/s: the pictures
// give up none of their frequencies for nothing, and the result says that the buffer could not be
// kept, once for each picture that was late. At 4 Mbit/s those that ran the buffer dry give them
// up until the buffer recovers.
TEST(rate_edges, i_pictures_alone_give_up_frequencies_only_where_that_keeps_the_buffer)
{
    mpeg_v_settings settings = full_size(TVX_RATE_CBR);
    set_gop(settings, 1, 1);
    const clip lively = make_footage(footage::lively, settings, 50, true);
    set_constant_rate(settings, 2e6);
    {
        const message_log log;
        const spending s = spent_on(settings, lively);
        EXPECT_EQ(s.result, TVX_ERROR);
        EXPECT_GT(s.mean_quantiser[0], 30) << s;
        // With their DC alone they came to 27.2 dB here, and were late all the same.
        EXPECT_GT(s.psnr, 27.5) << s;
        EXPECT_EQ(dry_pictures(log), std::ssize(s.buffer.underflows)) << s;
        EXPECT_LT(dry_pictures(log), std::ssize(log.warnings())) << "a picture may warn twice";
    }
    set_constant_rate(settings, 4e6);
    const message_log log;
    const spending s = spent_on(settings, lively);
    EXPECT_EQ(s.result, TVX_OK);
    EXPECT_TRUE(s.buffer.conforms()) << s;
}

// A peak that the pictures cannot keep to breaks the buffer at variable rate as at constant rate,
// and is reported as such, the pictures that were late counted as the decoder counts them.
TEST(rate_edges, a_variable_rate_buffer_that_runs_dry_is_reported)
{
    mpeg_v_settings settings = standard_preset(TVX_PRESET_MPEG2);
    set_variable_rate(settings, 192'000, 192'000);
    const clip grainy = make_footage(footage::grainy, settings, 60, true);
    {
        const message_log log;
        const encoded_stream coded = encode(settings, grainy, without_reconstruction);
        EXPECT_EQ(coded.result, TVX_ERROR);
        const vbv_report report = check_vbv(parse_stream(coded.bytes()));
        ASSERT_FALSE(report.underflows.empty()) << report;
        EXPECT_THAT(log.warnings().at(0), testing::StartsWith("V022:"));
        EXPECT_EQ(dry_pictures(log), std::ssize(report.underflows)) << report;
    }
    const message_log log;
    EXPECT_NE(encode(settings, grainy, with_every_frame({.flags = PF_STRICT_VBV})).result, TVX_OK);
    EXPECT_TRUE(log.contains("Abort."));
}

// The peak is that of the stream: over every second that ends with a picture, so that a short one
// and the last second count, and never below the average.
TEST(rate, the_reported_peak_is_that_of_the_stream)
{
    mpeg_v_settings settings = quarter_size(TVX_RATE_VBR);
    set_variable_rate(settings, quarter_rate, 3 * quarter_rate);
    clip source = make_footage(footage::still, settings, 100);
    const clip noise = make_footage(footage::noise, settings, 25);
    std::copy(noise.begin(), noise.end(), source.end() - 25);

    const message_log log;
    encoder_host host(settings, without_reconstruction);
    for (const picture& frame : source)
        ASSERT_EQ(host.put(frame), TVX_OK);
    ASSERT_EQ(host.finish(), TVX_OK);
    const parsed_stream stream = parse_stream(host.stream.bytes);
    const vbv_report report = check_vbv(stream);
    ASSERT_TRUE(report.conforms()) << report;

    double busiest_second = 0; // in bits
    for (size_t end = 25; end <= stream.pictures.size(); ++end) {
        double bits = 0;
        for (size_t index = end - 25; index < end; ++index)
            bits += 8.0 * static_cast<double>(stream.pictures[index].size);
        busiest_second = std::max(busiest_second, bits);
    }
    const double peak = tarvexVideoGetMaxBitrate(host.instance);
    EXPECT_GE(peak, report.average_rate * 0.999);
    EXPECT_LE(peak, busiest_second * 1.001);
    EXPECT_GT(peak, 0.9 * busiest_second) << "the last second is the busiest";

    double average = 0, least = 0, most = 0;
    for (const std::string& line : log.information())
        std::sscanf(line.c_str(), " Bitrate avg = %lf bps, min = %lf bps, max = %lf bps", &average,
                    &least, &most);
    EXPECT_LE(least, average);
    EXPECT_GE(most, average);
    EXPECT_NEAR(most, peak, 1);
}

} // namespace
} // namespace tarvex::test
