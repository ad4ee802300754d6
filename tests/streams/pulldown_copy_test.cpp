// Film and pulldown on the copy path, and pre-encoded pictures of a form that our sequence forbids.
#include "support/coded_frames.h"
#include "support/encoder_host.h"
#include "support/field_pictures.h"
#include "support/outside_decoder.h"
#include "support/stream_parser.h"

#include <gmock/gmock.h>

namespace tarvex::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Whole pairs of field macroblock rows, so that progressive and interlaced sequences code as many.
constexpr int width = 176;
constexpr int height = 160;
constexpr int film_frames = 48;

const scene shot = filmed({.width = width, .height = height, .pan_x = 2.5, .pan_y = 1, .grain = 2});

// A stream from an outside encoder, taken apart as an editor hands it in.
struct source_stream {
    std::vector<uint8_t> bytes;
    std::vector<coded_frame> frames; // in display order
    clip pictures;                   // as ffmpeg shows them

    explicit source_stream(const program_result& made)
        : bytes(made.output), frames(in_display_order(split_into_frames(made.output))),
          pictures(decode_with_ffmpeg(made.output).pictures)
    {
        EXPECT_EQ(made.status, 0) << made.errors;
    }
};

source_stream by_ffmpeg(const scene& pictures, int frames, const std::string& arguments)
{
    return source_stream(run_ffmpeg_on(make_clip(pictures, frames), arguments));
}

std::string mpeg2video(const std::string& arguments)
{
    return "-c:v mpeg2video -g 12 -bf 2 -q:v 4 " + arguments + " -f mpeg2video";
}

// Film that mpeg2enc flags for 3:2 pulldown: 120 fields at 29.97 Hz.
const source_stream& soft_pulldown()
{
    static const source_stream made(
        run_mpeg2enc_on(make_clip(shot, film_frames), {.soft_pulldown = true}));
    return made;
}

// Film at 23.976 Hz in a progressive sequence, each frame shown once.
const source_stream& film()
{
    static const source_stream made = by_ffmpeg(shot, film_frames, mpeg2video("-r 24000/1001"));
    return made;
}

mpeg_v_settings settings_for(int luma_width = width, int luma_height = height)
{
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, luma_width, luma_height);
    set_gop(settings, 12, 3);
    set_variable_rate(settings, 4e6, 6e6);
    return settings;
}

mpeg_v_settings with_pulldown(int pulldown, bool progressive_sequence)
{
    mpeg_v_settings settings = settings_for();
    add_pulldown(settings, pulldown, progressive_sequence);
    return settings;
}

mpeg_v_settings at_29_97_hz()
{
    mpeg_v_settings settings = settings_for();
    settings.frame_rate_code = TVX_FPS_29_97;
    return settings;
}

bool contains(std::span<const uint8_t> whole, std::span<const uint8_t> part)
{
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// The frame's bytes from its first `code` on, without an end code behind them.
std::span<const uint8_t> from_start_code(const coded_frame& frame, uint8_t code)
{
    const std::array<uint8_t, 4> start{0, 0, 1, code};
    std::span<const uint8_t> picture = frame.picture();
    const auto found = std::search(picture.begin(), picture.end(), start.begin(), start.end());
    picture = picture.subspan(found - picture.begin());
    constexpr std::array<uint8_t, 4> end_code{0, 0, 1, 0xb7};
    if (picture.size() >= end_code.size() && std::ranges::equal(picture.last(4), end_code))
        picture = picture.first(picture.size() - end_code.size());
    return picture;
}

constexpr uint8_t first_slice = 0x01;
constexpr uint8_t extension = 0xb5;

struct copy_run {
    int result = TVX_OK; // of the first call that failed, or of the last
    std::vector<uint8_t> bytes;
    std::string copies; // for each frame: 'c' where its slices were copied, '.' where not
    std::string kept;   // likewise, with its coding extension as it was
};

// Hands in every frame of the source, with the source's own decode unless `alone`.
copy_run copy_all(const source_stream& source, const mpeg_v_settings& settings,
                  uint32_t init_options = 0, bool alone = false)
{
    copy_run run;
    {
        encoder_host host(settings, {.init_options = init_options});
        EXPECT_EQ(host.init_result, TVX_OK);
        for (size_t i = 0; i < source.frames.size(); ++i) {
            std::vector<uint8_t> bytes = source.frames[i].bytes;
            raw_picture_rec record{0, 0, bytes.data(), static_cast<int32_t>(bytes.size()), 0};
            const int result = host.put(alone ? picture{} : source.pictures[i],
                                        {.flags = alone ? uint32_t{PF_NO_PICTURE} : 0,
                                         .records = {{PF_RAW_PICTURE, &record}}});
            if (run.result == TVX_OK)
                run.result = result;
        }
        const int finished = host.finish();
        if (run.result == TVX_OK)
            run.result = finished;
        run.bytes = host.stream.bytes;
    }
    for (const coded_frame& frame : source.frames) {
        run.copies += contains(run.bytes, from_start_code(frame, first_slice)) ? 'c' : '.';
        run.kept += contains(run.bytes, from_start_code(frame, extension)) ? 'c' : '.';
    }
    return run;
}

// Every picture carries flags that its sequence allows.
testing::AssertionResult flags_allowed(const parsed_stream& parsed)
{
    for (const parsed_picture& picture : parsed.pictures) {
        const bool progressive_sequence = parsed.sequences[picture.sequence].progressive_sequence;
        const bool allowed = progressive_sequence
                                 ? picture.progressive_frame && picture.frame_pred_frame_dct &&
                                       picture.picture_structure == 3 &&
                                       (picture.repeat_first_field || !picture.top_field_first)
                                 : !picture.repeat_first_field || picture.progressive_frame;
        if (!allowed || picture.chroma_420_type != picture.progressive_frame) {
            return testing::AssertionFailure()
                   << "picture " << picture.display_index << " has top_field_first "
                   << picture.top_field_first << ", repeat_first_field "
                   << picture.repeat_first_field << ", progressive_frame "
                   << picture.progressive_frame << " and frame_pred_frame_dct "
                   << picture.frame_pred_frame_dct;
        }
    }
    return testing::AssertionSuccess();
}

class pulldown_copy : public testing::Test {
protected:
    message_log log;
};

TEST_F(pulldown_copy, every_copy_continues_the_cadence_of_our_stream)
{
    // 48 film frames last two fields each at 29.97 Hz, and five fields for every two under 3:2
    // pulldown; in a progressive sequence frame periods count in place of fields.
    const struct {
        const char* name;
        const source_stream& source;
        mpeg_v_settings settings;
        size_t fields;
        bool kept; // the cadences agree, and the copies are exact
    } cases[] = {
        {"soft pulldown at 29.97 Hz", soft_pulldown(), at_29_97_hz(), 96, false},
        {"soft pulldown into 3:2", soft_pulldown(), with_pulldown(TVX_PULLDOWN_32, false), 120,
         false},
        {"soft pulldown into 2:3", soft_pulldown(), with_pulldown(TVX_PULLDOWN_23, false), 120,
         true},
        {"soft pulldown into progressive 3:2", soft_pulldown(),
         with_pulldown(TVX_PULLDOWN_32P, true), 120, false},
        {"film into 3:2", film(), with_pulldown(TVX_PULLDOWN_32, false), 120, false},
        {"film into progressive 3:2", film(), with_pulldown(TVX_PULLDOWN_32P, true), 120, false},
        {"film as film", film(), with_pulldown(TVX_PULLDOWN_NONE, true), 48, true},
    };
    for (const auto& [name, source, settings, fields, kept] : cases) {
        SCOPED_TRACE(name);
        ASSERT_EQ(source.frames.size(), size_t{film_frames});
        const copy_run run = copy_all(source, settings);
        ASSERT_EQ(run.result, TVX_OK);
        const parsed_stream parsed = parse_stream(run.bytes);
        const std::vector<int> shown = displayed_fields(parsed);
        EXPECT_EQ(shown.size(), fields);
        if (!settings.progressive_sequence) {
            EXPECT_EQ(parity_breaks(shown), 0);
        }
        EXPECT_TRUE(flags_allowed(parsed));
        EXPECT_TRUE(decodes_to(run.bytes, source.pictures, 35)) << run.copies;
        // The rate control may code the odd picture again; the flags make it code none.
        EXPECT_GE(std::ranges::count(run.copies, 'c'), film_frames - 2) << run.copies;
        if (kept) {
            EXPECT_EQ(run.kept, run.copies);
        }
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

TEST_F(pulldown_copy, pictures_that_the_sequence_forbids_are_mended_or_coded_again)
{
    mpeg_v_settings progressive = settings_for();
    make_progressive(progressive);
    mpeg_v_settings main_profile = settings_for();
    mpeg_v_settings high_profile = settings_for();
    high_profile.profile = TVX_PROFILE_HIGH;
    const source_stream interlaced = by_ffmpeg(
        filmed({.width = width, .height = height, .pan_x = 3, .grain = 2, .interlaced = true}), 14,
        mpeg2video("-flags +ilme+ildct -top 1"));
    // Flagged as interlaced, but coded with frame modes alone, which a flag mends.
    const source_stream frame_modes = by_ffmpeg(shot, 14, mpeg2video("-top 1"));
    const source_stream eleven_bits = by_ffmpeg(shot, 14, mpeg2video("-dc 11 -profile:v 1"));

    const struct {
        const char* name;
        const source_stream& source;
        const mpeg_v_settings& settings;
        char how; // 'c' copied, '.' coded again
    } cases[] = {
        {"field modes into a progressive sequence", interlaced, progressive, '.'},
        {"frame modes into a progressive sequence", frame_modes, progressive, 'c'},
        {"a top field first into a progressive sequence", soft_pulldown(), progressive, 'c'},
        {"an intra DC of 11 bits into the main profile", eleven_bits, main_profile, '.'},
        {"an intra DC of 11 bits into the high profile", eleven_bits, high_profile, 'c'},
    };
    for (const auto& [name, source, settings, how] : cases) {
        SCOPED_TRACE(name);
        // Coding again needs no picture of the host's: the decode serves.
        const copy_run run = copy_all(source, settings, 0, true);
        ASSERT_EQ(run.result, TVX_OK) << testing::PrintToString(log.errors());
        EXPECT_EQ(run.copies, std::string(source.frames.size(), how));
        const parsed_stream parsed = parse_stream(run.bytes);
        EXPECT_TRUE(flags_allowed(parsed));
        EXPECT_EQ(displayed_fields(parsed).size(),
                  source.frames.size() * (settings.progressive_sequence ? 1 : 2));
        for (const parsed_picture& picture : parsed.pictures)
            EXPECT_TRUE(settings.profile == TVX_PROFILE_HIGH || picture.intra_dc_precision < 3);
        EXPECT_TRUE(decodes_to(run.bytes, source.pictures, 35));
    }
    EXPECT_THAT(log.errors(), IsEmpty());

    // Pass-through decodes nothing, so it has nothing to code again from.
    EXPECT_EQ(copy_all(interlaced, progressive, TVX_INIT_PASS_THROUGH, true).result, TVX_ERROR);
    EXPECT_EQ(copy_all(eleven_bits, main_profile, TVX_INIT_PASS_THROUGH, true).result, TVX_ERROR);
    EXPECT_THAT(log.errors(),
                ElementsAre("Pre-encoded frame 0 has field prediction or field DCT, which a "
                            "progressive sequence forbids, and no picture to be coded from.",
                            "Pre-encoded frame 0 has an intra DC precision of 11 bits, which the "
                            "profile forbids, and no picture to be coded from."));
}

TEST_F(pulldown_copy, pictures_of_another_form_are_refused_for_what_differs)
{
    const source_stream mpeg2 = by_ffmpeg(shot, 4, mpeg2video(""));
    const source_stream mpeg1 =
        by_ffmpeg(shot, 4, "-c:v mpeg1video -g 12 -bf 2 -q:v 4 -f mpeg1video");
    mpeg_v_settings larger = settings_for(352, 288);
    mpeg_v_settings narrower = settings_for(160, height);
    mpeg_v_settings in_422 = settings_for();
    make_422(in_422);
    mpeg_v_settings in_mpeg1 = preset(TVX_PRESET_MPEG1, width, height);
    mpeg_v_settings in_mpeg2 = settings_for();
    const struct {
        const source_stream& source;
        const mpeg_v_settings& settings;
        const char* cause;
    } cases[] = {
        {mpeg2, larger, "is 176x160, and our stream is 352x288"},
        {mpeg2, narrower, "is 176x160, and our stream is 160x160"},
        {mpeg2, in_422, "is 4:2:0, and our stream is 4:2:2"},
        {mpeg2, in_mpeg1, "is MPEG-2, and our stream is MPEG-1"},
        {mpeg1, in_mpeg2, "is MPEG-1, and our stream is MPEG-2"},
    };
    for (const auto& [source, settings, cause] : cases) {
        SCOPED_TRACE(cause);
        for (const uint32_t options : {uint32_t{TVX_INIT_PASS_THROUGH}, 0u}) {
            // Only the first record has a sequence header; it holds for the others.
            const copy_run run = copy_all(source, settings, options, true);
            EXPECT_EQ(run.result, TVX_ERROR);
            EXPECT_EQ(run.copies, "....");
            const auto error = [&](int frame) {
                return "Pre-encoded frame " + std::to_string(frame) + " " + cause +
                       ", and no picture to be coded from.";
            };
            // Each names the frame that the host handed in, though none of them was queued.
            EXPECT_THAT(log.errors(), ElementsAre(error(0), error(1), error(2), error(3)));
            log.clear();
        }
        // The host's own pictures stand in for them.
        const copy_run run = copy_all(source, settings);
        EXPECT_EQ(run.result, TVX_OK);
        EXPECT_EQ(run.copies, "....");
        EXPECT_EQ(parse_stream(run.bytes).pictures.size(), 4u);
        EXPECT_THAT(log.errors(), IsEmpty());
    }
}

// Behind frames of our own, and behind one refused, the frame named is the one handed in.
TEST_F(pulldown_copy, a_refusal_names_the_frame_handed_in)
{
    const source_stream mpeg2 = by_ffmpeg(shot, 4, mpeg2video(""));
    const clip fresh = make_clip(shot, 24);
    for (const bool with_pictures : {false, true}) {
        SCOPED_TRACE(with_pictures);
        encoder_host host(preset(TVX_PRESET_MPEG1, width, height));
        ASSERT_EQ(host.init_result, TVX_OK);
        for (const picture& frame : fresh)
            ASSERT_EQ(host.put(frame), TVX_OK);
        for (int i = 0; i < 2; ++i) {
            std::vector<uint8_t> bytes = mpeg2.frames[i].bytes;
            raw_picture_rec record{0, 0, bytes.data(), static_cast<int32_t>(bytes.size()), 0};
            EXPECT_EQ(host.put(with_pictures ? mpeg2.pictures[i] : picture{},
                               {.flags = with_pictures ? 0 : uint32_t{PF_NO_PICTURE},
                                .records = {{PF_RAW_PICTURE, &record}}}),
                      with_pictures ? TVX_OK : TVX_ERROR);
        }
        EXPECT_EQ(host.finish(), TVX_OK);
        const auto message = [&](int frame) {
            return "Pre-encoded frame " + std::to_string(frame) +
                   " is MPEG-2, and our stream is MPEG-1" +
                   (with_pictures ? "; it is coded from the host's picture."
                                  : ", and no picture to be coded from.");
        };
        EXPECT_THAT(with_pictures ? log.warnings() : log.errors(),
                    ElementsAre(message(24), message(25)));
        EXPECT_EQ(parse_stream(host.stream.bytes).pictures.size(), with_pictures ? 26u : 24u);
        log.clear();
    }
}

TEST_F(pulldown_copy, a_height_that_interlacing_rounds_up_is_named_as_the_cause)
{
    const scene small = filmed({.width = 176, .height = 144, .pan_x = 2, .grain = 2});
    const source_stream source = by_ffmpeg(small, 4, mpeg2video(""));
    const copy_run run = copy_all(source, settings_for(176, 144), 0, true);
    EXPECT_EQ(run.result, TVX_ERROR);
    EXPECT_THAT(log.errors(),
                testing::Contains("Pre-encoded frame 0 comes from a progressive sequence that "
                                  "codes 144 lines, and ours is interlaced and codes 160, since an "
                                  "interlaced sequence rounds its height up to 32 lines, and no "
                                  "picture to be coded from."));
}

TEST_F(pulldown_copy, b_pictures_beyond_those_that_our_stream_holds_back_are_named_so)
{
    const source_stream source = by_ffmpeg(shot, 7, mpeg2video(""));
    mpeg_v_settings one_at_a_time = settings_for();
    set_gop(one_at_a_time, 12, 1);
    EXPECT_EQ(copy_all(source, one_at_a_time, 0, true).result, TVX_ERROR);
    EXPECT_THAT(log.errors(),
                ElementsAre("Pre-encoded frame 2 is a B picture beyond the 1 that our pool of "
                            "frames can hold back for the I or P frame after them (a longer P "
                            "frame distance makes room), and no picture to be coded from."));
    log.clear();

    // At the end of the stream none is to come.
    source_stream ending = source;
    ending.frames.resize(3);
    ending.pictures.resize(3);
    EXPECT_EQ(copy_all(ending, settings_for(), 0, true).result, TVX_ERROR);
    EXPECT_THAT(log.errors(), ElementsAre("Pre-encoded frame 2 has no I or P frame after it, and "
                                          "no picture to be coded from."));
}

// A piece of field-picture frames between film coded as frames, into 3:2 pulldown. A pair of
// fields can neither repeat one nor swap their order, so it is copied only where the cadence
// shows its first field first and repeats none, and coded again elsewhere: from the host's
// picture, or from its decode; in pass-through, which decodes nothing, only from the picture.
TEST_F(pulldown_copy, field_pictures_are_copied_only_where_the_cadence_lets_them)
{
    constexpr int first = 12;
    constexpr int end = 36;
    const clip pictures = make_clip(shot, film_frames);
    const clip middle(pictures.begin() + first, pictures.begin() + end);
    for (const bool top_first : {true, false}) {
        const source_stream fields(
            program_result{intra_field_stream(middle, {.top_field_first = top_first}), "", 0});
        for (const uint32_t options : {0u, uint32_t{TVX_INIT_PASS_THROUGH}}) {
            for (const bool alone : {false, true}) {
                SCOPED_TRACE(testing::Message() << "top first " << top_first << ", options "
                                                << options << ", alone " << alone);
                encoder_host host(with_pulldown(TVX_PULLDOWN_32, false), {.init_options = options});
                clip meant;
                std::vector<const coded_frame*> handed_in;
                int result = TVX_OK;
                for (int i = 0; i < film_frames; ++i) {
                    const bool field_frame = i >= first && i < end;
                    const source_stream& source = field_frame ? fields : film();
                    const size_t at = field_frame ? i - first : i;
                    std::vector<uint8_t> bytes = source.frames[at].bytes;
                    raw_picture_rec record{0, 0, bytes.data(), static_cast<int32_t>(bytes.size()),
                                           0};
                    // The film around the piece needs its pictures where it loses references.
                    const bool bare = alone && field_frame;
                    const int put = host.put(bare ? picture{} : source.pictures[at],
                                             {.flags = bare ? uint32_t{PF_NO_PICTURE} : 0,
                                              .records = {{PF_RAW_PICTURE, &record}}});
                    result = result == TVX_OK ? put : result;
                    meant.push_back(source.pictures[at]);
                    handed_in.push_back(&source.frames[at]);
                }
                const int finished = host.finish();
                if (options == TVX_INIT_PASS_THROUGH && alone) {
                    // Nothing is decoded to code them from.
                    EXPECT_EQ(result, TVX_ERROR);
                    // The cadence shows frame 12 top first and repeats the top field of 13.
                    EXPECT_THAT(log.errors(),
                                ElementsAre(top_first
                                                ? "Pre-encoded frame 13 is a field picture, which "
                                                  "cannot repeat a field as our cadence asks, and "
                                                  "no picture to be coded from."
                                                : "Pre-encoded frame 12 is a field picture, which "
                                                  "cannot show the other field first as our "
                                                  "cadence asks, and no picture to be coded "
                                                  "from."));
                    log.clear();
                    continue;
                }
                ASSERT_EQ(result, TVX_OK) << testing::PrintToString(log.errors());
                ASSERT_EQ(finished, TVX_OK);
                std::string copies;
                for (const coded_frame* frame : handed_in)
                    copies += holds_copy(host.stream.bytes, *frame) ? 'c' : '.';
                const parsed_stream parsed = parse_stream(host.stream.bytes);
                const std::vector<int> shown = displayed_fields(parsed);
                EXPECT_EQ(shown.size(), size_t{120});
                EXPECT_EQ(parity_breaks(shown), 0) << copies;
                EXPECT_TRUE(flags_allowed(parsed));
                // One cadence position in four suits a pair of fields.
                EXPECT_EQ(std::ranges::count(copies.substr(first, end - first), 'c'),
                          (end - first) / 4)
                    << copies;
                EXPECT_TRUE(decodes_to(host.stream.bytes, meant, 35));
            }
        }
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

} // namespace
} // namespace tarvex::test
