// An editor's timeline of compressed pictures: cuts between streams, pictures left out, and the GOP
// rules of our stream, each judged by both outside decoders against what its source showed.
#include "support/coded_frames.h"
#include "support/encoder_host.h"
#include "support/outside_decoder.h"
#include "support/stream_parser.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <map>

namespace tarvex::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

// Neither is a multiple of 16, so that references reach beyond what is shown.
constexpr int width = 168;
constexpr int height = 120;

// Below this a frame is not what the editor meant.
constexpr double least_psnr = 35;

// A compressed stream that an editor takes pictures from, and what each judge shows of it.
struct source_stream {
    std::vector<coded_frame> frames; // in display order
    std::array<clip, 2> shown;       // by ffmpeg and by mpeg2dec

    explicit source_stream(const program_result& made)
        : frames(in_display_order(split_into_frames(made.output))),
          shown{decode_with_ffmpeg(made.output).pictures,
                decode_with_mpeg2dec(made.output).pictures}
    {
        EXPECT_EQ(made.status, 0) << made.errors;
        EXPECT_EQ(shown[0].size(), frames.size());
        EXPECT_EQ(shown[1].size(), frames.size());
    }

    // Of the first I picture from `frame` on.
    int next_i(int frame) const
    {
        while (frame < std::ssize(frames) && frames[frame].type != pic_type::i)
            ++frame;
        return frame;
    }
};

source_stream made_by_ffmpeg(const clip& pictures, bool mpeg2, const std::string& arguments)
{
    const std::string codec = mpeg2 ? "mpeg2video" : "mpeg1video";
    return source_stream(run_ffmpeg_on(pictures, "-c:v " + codec + " -sc_threshold 1000000000 " +
                                                     arguments + " -f " + codec));
}

// Frames [first, end) of a source, or fresh pictures where there is none.
struct piece {
    const source_stream* source;
    int first;
    int end;
    bool with_pictures = true; // the compressed frames come with their decoded pictures
    uint32_t raw_flags = 0;
    const clip* fresh = nullptr;
    uint32_t put_flags = 0; // PF_ flags of each frame call
};

struct edit_outcome {
    int result = TVX_OK; // of the first call that failed, or of the last
    int frames = 0;
    int copied = 0; // compressed frames whose slices are in the output byte for byte
    int coded = 0;  // the others
    std::vector<uint8_t> bytes;
    std::array<clip, 2> meant;      // for each judge
    int asked = 0;                  // for reconstructions
    std::map<int, picture> rebuilt; // by frame: the reconstructions written for the host
};

// Without `asks_for`, the host asks for the reconstruction of every frame; with it, of the frames
// handed in compressed whose type it accepts.
edit_outcome edit(const mpeg_v_settings& settings, std::span<const piece> timeline,
                  uint32_t init_options = 0, bool (*asks_for)(pic_type) = nullptr)
{
    edit_outcome outcome;
    encoder_host host(settings, {.init_options = init_options, .reconstruct = !asks_for});
    std::map<int, received_frame> received;
    EXPECT_EQ(host.init_result, TVX_OK);
    std::vector<const coded_frame*> handed_in;
    const auto note = [&](int result) {
        if (outcome.result == TVX_OK)
            outcome.result = result;
    };
    for (const piece& part : timeline) {
        for (int i = part.first; i < part.end; ++i) {
            ++outcome.frames;
            if (part.fresh) {
                note(host.put((*part.fresh)[i]));
                for (clip& meant : outcome.meant)
                    meant.push_back((*part.fresh)[i]);
                continue;
            }
            const coded_frame& frame = part.source->frames[i];
            std::vector<uint8_t> bytes = frame.bytes;
            raw_picture_rec record{part.raw_flags, 0, bytes.data(),
                                   static_cast<int32_t>(bytes.size()), 0};
            const picture own = part.with_pictures ? part.source->shown[0][i] : picture{};
            frame_extras extras{.flags = part.put_flags, .records = {{PF_RAW_PICTURE, &record}}};
            if (asks_for && asks_for(frame.type)) {
                ++outcome.asked;
                extras.records[PF_OUT_FRAME2] =
                    &received
                         .try_emplace(outcome.frames - 1, int{settings.horizontal_size},
                                      int{settings.vertical_size},
                                      static_cast<chroma>(settings.chroma_format))
                         .first->second;
            }
            note(host.put(own, extras));
            handed_in.push_back(&frame);
            for (size_t judge = 0; judge < 2; ++judge)
                outcome.meant[judge].push_back(part.source->shown[judge][i]);
        }
    }
    note(host.finish());
    outcome.bytes = host.stream.bytes;
    for (const auto& [number, frame] : received) {
        if (frame.flags & TVX_RECORD_WRITTEN)
            outcome.rebuilt.emplace(number, frame.contents());
    }
    for (const coded_frame* frame : handed_in)
        ++(holds_copy(outcome.bytes, *frame) ? outcome.copied : outcome.coded);
    return outcome;
}

// Of the worst frame that either judge shows; 0 when one shows another number of frames. Both
// must take the stream without complaint.
double worst_shown(const edit_outcome& outcome)
{
    double worst = identical_psnr;
    const decoded_stream judged[] = {decode_with_ffmpeg(outcome.bytes),
                                     decode_with_mpeg2dec(outcome.bytes)};
    for (size_t judge = 0; judge < 2; ++judge) {
        EXPECT_EQ(judged[judge].complaints, "") << judge;
        worst = std::min(worst, worst_psnr(judged[judge].pictures, outcome.meant[judge]));
    }
    return worst;
}

// Both judges show every reconstruction that the host asked for as the library rebuilt it.
void expect_rebuilt_as_shown(const edit_outcome& outcome)
{
    for (const clip& shown : {decode_with_ffmpeg(outcome.bytes).pictures,
                              decode_with_mpeg2dec(outcome.bytes).pictures}) {
        ASSERT_EQ(std::ssize(shown), outcome.frames);
        for (const auto& [number, rebuilt] : outcome.rebuilt)
            EXPECT_GE(worst_psnr({shown[number]}, {rebuilt}), no_drift_psnr) << number;
    }
}

// Whether some B picture is shown before the I picture of its GOP.
bool has_leading_b(const parsed_stream& parsed)
{
    for (const parsed_picture& picture : parsed.pictures) {
        const parsed_gop& gop = parsed.gops[picture.gop];
        if (picture.display_index < parsed.pictures[gop.first_picture].display_index)
            return true;
    }
    return false;
}

mpeg_v_settings settings_for(bool mpeg2, int m = 3)
{
    mpeg_v_settings settings = preset(mpeg2 ? TVX_PRESET_MPEG2 : TVX_PRESET_MPEG1, width, height);
    set_gop(settings, 12, m);
    set_variable_rate(settings, 1.5e6, 1.8e6);
    return settings;
}

class editor_cuts : public testing::Test {
protected:
    static constexpr int length = 36;
    message_log log;
    const scene first_shot = filmed({.width = width, .height = height, .pan_x = 2.5, .grain = 2});
    const scene second_shot = filmed(
        {.width = width, .height = height, .seed = 5, .pan_x = -1.5, .pan_y = 1, .grain = 2});
    const clip first_pictures = make_clip(first_shot, length);
    const clip second_pictures = make_clip(second_shot, length);
};

// Display order of the sources, with -g 12 -bf 2: I0 B1 B2 P3 ... P9 B10 B11 I12 ..., whose GOPs
// are open but the first. The temporal references of two such streams line up at every frame.
TEST_F(editor_cuts, every_frame_shows_what_its_source_showed)
{
    for (const bool mpeg2 : {true, false}) {
        SCOPED_TRACE(mpeg2 ? "MPEG-2" : "MPEG-1");
        const std::string gop = "-g 12 -bf 2 -q:v 4";
        const source_stream one = made_by_ffmpeg(first_pictures, mpeg2, gop);
        const source_stream two = made_by_ffmpeg(second_pictures, mpeg2, gop);
        const struct {
            const char* name;
            std::vector<piece> timeline;
            int coded; // of the frames handed in compressed
        } cases[] = {
            {"the whole stream", {{&one, 0, length}}, 0},
            // The anchors of the first stream stand in for those of the second until its next I.
            {"a cut at a B picture", {{&one, 0, 7}, {&two, 7, length}}, 5},
            {"a cut at an open GOP", {{&one, 0, 10}, {&two, 10, length}}, 2},
            {"a GOP left out", {{&one, 0, 10}, {&one, 22, length}}, 2},
            {"pictures left out inside a GOP", {{&one, 0, 4}, {&one, 7, length}}, 5},
            // Up to the next I picture, each predicts from one that was coded again.
            {"pictures left out, references lined up", {{&one, 0, 4}, {&one, 14, length}}, 10},
            {"fresh frames between two streams",
             {{&one, 0, 7}, {nullptr, 7, 12, true, 0, &first_pictures}, {&two, 12, length}},
             0},
        };
        for (const auto& [name, timeline, coded] : cases) {
            SCOPED_TRACE(name);
            const edit_outcome outcome = edit(settings_for(mpeg2), timeline);
            ASSERT_EQ(outcome.result, TVX_OK);
            EXPECT_GT(worst_shown(outcome), least_psnr);
            EXPECT_EQ(outcome.coded, coded);
        }
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

TEST_F(editor_cuts, the_cut_shows_in_every_form_of_our_stream)
{
    const scene shots[] = {first_shot, second_shot};
    const auto pair = [&](chroma format, bool mpeg2, const std::string& gop) {
        std::vector<source_stream> made;
        for (scene shot : shots) {
            shot.format = format;
            const std::string pixels = format == chroma::yuv422 ? " -pix_fmt yuv422p" : "";
            made.push_back(made_by_ffmpeg(make_clip(shot, length), mpeg2, gop + pixels));
        }
        return made;
    };
    const std::vector<source_stream> open = pair(chroma::yuv420, true, "-g 12 -bf 2 -q:v 4");
    const std::vector<source_stream> studio = pair(chroma::yuv422, true, "-g 12 -bf 2 -q:v 4");
    const std::vector<source_stream> closed_m4 =
        pair(chroma::yuv420, true, "-g 12 -bf 3 -flags +cgop -q:v 4");
    const std::vector<source_stream> mpeg1 = pair(chroma::yuv420, false, "-g 12 -bf 2 -q:v 4");

    mpeg_v_settings for_422 = settings_for(true);
    make_422(for_422);
    mpeg_v_settings for_m4 = settings_for(true, 4);
    mpeg_v_settings constant = settings_for(true);
    set_constant_rate(constant, 1.5e6);
    mpeg_v_settings unthreaded = settings_for(true);
    unthreaded.feature_flags |= TVX_FEATURE_NO_THREADS;
    const struct {
        const char* name;
        const std::vector<source_stream>& sources;
        mpeg_v_settings settings;
    } forms[] = {
        {"4:2:2", studio, for_422},
        {"MPEG-1", mpeg1, settings_for(false)},
        {"closed GOPs with M=4", closed_m4, for_m4},
        {"constant rate", open, constant},
        {"no threads", open, unthreaded},
    };
    for (const auto& [name, sources, settings] : forms) {
        SCOPED_TRACE(name);
        const piece timeline[] = {{&sources[0], 0, 7}, {&sources[1], 7, length}};
        const edit_outcome outcome = edit(settings, timeline);
        ASSERT_EQ(outcome.result, TVX_OK);
        EXPECT_GT(worst_shown(outcome), least_psnr);
        EXPECT_GT(outcome.coded, 0);
        EXPECT_GT(outcome.copied, length / 2);
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

TEST_F(editor_cuts, without_pictures_a_cut_that_the_headers_show_is_refused)
{
    const source_stream one = made_by_ffmpeg(first_pictures, true, "-g 12 -bf 2 -q:v 4");
    const source_stream other_rate =
        made_by_ffmpeg(second_pictures, true, "-g 12 -bf 2 -q:v 4 -maxrate 3M -bufsize 1M");
    const source_stream later =
        made_by_ffmpeg(second_pictures, true, "-g 12 -bf 2 -q:v 4 -timecode 00:00:10:00");
    const struct {
        const char* name;
        std::vector<piece> timeline;
    } cases[] = {
        {"a GOP left out", {{&one, 0, 10, false}, {&one, 22, length, false}}},
        {"another sequence header", {{&one, 0, 10, false}, {&other_rate, 10, length, false}}},
        {"a time code that jumps", {{&one, 0, 13, false}, {&later, 13, length, false}}},
    };
    for (const auto& [name, timeline] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(edit(settings_for(true), timeline).result, TVX_ERROR);
        EXPECT_THAT(log.errors(), testing::Contains(HasSubstr("has lost its reference")));
        log.clear();
    }

    // Nothing tells this cut without the pictures: it decodes without complaint, and shows the
    // wrong frames. The host guide tells hosts to cut in front of a closed GOP, or to hand in
    // the pictures.
    const source_stream two = made_by_ffmpeg(second_pictures, true, "-g 12 -bf 2 -q:v 4");
    const piece unseen_cut[] = {{&one, 0, 7, false}, {&two, 7, length, false}};
    const edit_outcome outcome = edit(settings_for(true), unseen_cut);
    EXPECT_EQ(outcome.result, TVX_OK);
    EXPECT_LT(worst_shown(outcome), 25);
}

TEST_F(editor_cuts, leading_b_pictures_coded_at_the_start_predict_backward_in_a_closed_gop)
{
    for (const bool mpeg2 : {true, false}) {
        const source_stream one = made_by_ffmpeg(first_pictures, mpeg2, "-g 12 -bf 2 -q:v 4");
        const piece timeline[] = {{&one, 10, length}};
        const edit_outcome outcome = edit(settings_for(mpeg2), timeline);
        ASSERT_EQ(outcome.result, TVX_OK);
        EXPECT_GT(worst_shown(outcome), least_psnr);
        EXPECT_EQ(outcome.coded, 2);
        const parsed_stream parsed = parse_stream(outcome.bytes);
        ASSERT_FALSE(parsed.gops.empty());
        EXPECT_TRUE(parsed.gops[0].closed);
        EXPECT_FALSE(parsed.gops[0].broken_link);
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

// Where the fields of one parity follow each other, by the frame they lead into.
std::vector<int> parity_breaks_at(const parsed_stream& parsed)
{
    const std::vector<int> fields = displayed_fields(parsed);
    std::vector<int> frames;
    for (size_t i = 1; i < fields.size(); ++i) {
        if (fields[i] == fields[i - 1])
            frames.push_back(static_cast<int>(i / 2));
    }
    return frames;
}

// A bottom-first piece between top-first ones: where its frames are coded again, for the rate or
// since the I picture after it is another stream's, they keep the order and the lines of its
// copies, whether or not the host says that its pictures are bottom first.
TEST_F(editor_cuts, a_piece_keeps_its_field_order_where_it_is_coded_again)
{
    scene top =
        filmed({.width = width, .height = height, .pan_x = 2.5, .grain = 2, .interlaced = true});
    scene bottom = top;
    bottom.seed = 5;
    bottom.top_first = false;
    const std::string gop = "-g 12 -bf 2 -q:v 3 -flags +ilme+ildct ";
    const source_stream one = made_by_ffmpeg(make_clip(top, length), true, gop + "-top 1");
    const source_stream two = made_by_ffmpeg(make_clip(bottom, length), true, gop + "-top 0");
    for (const uint32_t order : {0u, uint32_t{PF_BOTTOM_FIELD_FIRST}}) {
        // Most are coded again at the lowest rate, some at the middle one, few at the highest.
        for (const double rate : {1e6, 1.25e6, 1.5e6}) {
            SCOPED_TRACE(testing::Message() << "field order " << order << ", rate " << rate);
            mpeg_v_settings settings = settings_for(true);
            settings.topfirst = 1;
            set_variable_rate(settings, rate, rate * 1.2);
            const piece timeline[] = {
                {&one, 0, 12}, {&two, 12, 24, true, 0, nullptr, order}, {&one, 24, length}};
            const edit_outcome outcome = edit(settings, timeline);
            ASSERT_EQ(outcome.result, TVX_OK);
            EXPECT_GT(outcome.coded, 0);
            EXPECT_GT(worst_shown(outcome), least_psnr);
            EXPECT_THAT(parity_breaks_at(parse_stream(outcome.bytes)),
                        testing::IsSubsetOf({12, 24}));
        }
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

// Pass-through copies whatever a picture's size, but not past what the buffer holds: a copy that
// would run it dry is coded from the host's picture, and so are the pictures that predict from it,
// and without the host's pictures the run fails. Every frame that we code is reconstructed as both
// decoders show it. At variable rate the failure relies on the count of late pictures that Done
// reports, as at constant rate.
TEST_F(editor_cuts, pass_through_keeps_the_buffer_above_the_peak)
{
    constexpr int half = 80;
    const std::string gop = "-g 12 -bf 2 -q:v 4";
    const source_stream one = made_by_ffmpeg(make_clip(first_shot, half), true, gop);
    const source_stream two = made_by_ffmpeg(make_clip(second_shot, half), true, gop);
    double bits = 0;
    for (const source_stream* source : {&one, &two}) {
        for (const coded_frame& frame : source->frames)
            bits += 8.0 * static_cast<double>(frame.bytes.size());
    }
    // The sources' I pictures take more than the peak leaves them.
    const double source_rate = bits * 25 / (2 * half);
    mpeg_v_settings variable = settings_for(true);
    set_variable_rate(variable, 0.7 * source_rate, 0.85 * source_rate);
    mpeg_v_settings constant = settings_for(true);
    set_constant_rate(constant, 0.85 * source_rate);

    // A picture coded where a copy would have run the buffer dry gets what is left of it, as do
    // those that predict from it: 29.2 dB at worst here, where the copies show their sources
    // exactly.
    constexpr double least_coded_psnr = 28.5;
    const auto every_frame = [](pic_type) { return true; };
    for (const mpeg_v_settings& settings : {variable, constant}) {
        // At the second cut the B pictures shown before the first stream's I72 lose it.
        for (const int cut : {half, half - 8}) {
            SCOPED_TRACE(testing::Message()
                         << "rate mode " << int{settings.rate_mode} << ", cut " << cut);
            const piece timeline[] = {{&one, 0, cut}, {&two, 0, half}};
            const edit_outcome outcome =
                edit(settings, timeline, TVX_INIT_PASS_THROUGH, every_frame);
            EXPECT_EQ(outcome.result, TVX_OK);
            EXPECT_TRUE(obeys_vbv(outcome.bytes));
            EXPECT_GT(outcome.coded, 0);
            EXPECT_GT(outcome.copied, 2 * outcome.coded);
            EXPECT_GT(worst_shown(outcome), least_coded_psnr);
            EXPECT_EQ(std::ssize(outcome.rebuilt), outcome.coded);
            for (const clip& shown : {decode_with_ffmpeg(outcome.bytes).pictures,
                                      decode_with_mpeg2dec(outcome.bytes).pictures}) {
                EXPECT_EQ(std::ssize(shown), outcome.frames);
                for (const auto& [number, rebuilt] : outcome.rebuilt) {
                    if (number < std::ssize(shown)) {
                        EXPECT_GE(worst_psnr({shown[number]}, {rebuilt}), no_drift_psnr) << number;
                    }
                }
            }
        }
        // Without the pictures nothing can take the place of a copy.
        const piece bare[] = {{&one, 0, half, false}, {&two, 0, half, false}};
        const edit_outcome outcome = edit(settings, bare, TVX_INIT_PASS_THROUGH);
        EXPECT_EQ(outcome.result, TVX_ERROR);
        EXPECT_EQ(outcome.copied, 2 * half);
        EXPECT_FALSE(check_vbv(parse_stream(outcome.bytes)).underflows.empty());
    }
    EXPECT_THAT(log.errors(), testing::Each(HasSubstr("The stream's buffer ran dry")));
}

TEST_F(editor_cuts, closed_gops_asked_for_are_kept_by_the_copies)
{
    const source_stream one = made_by_ffmpeg(first_pictures, true, "-g 12 -bf 2 -q:v 4");
    const source_stream two = made_by_ffmpeg(second_pictures, true, "-g 12 -bf 2 -q:v 4");
    mpeg_v_settings settings = settings_for(true);
    settings.feature_flags |= TVX_FEATURE_CLOSED_GOPS;
    const std::vector<piece> timelines[] = {
        {{&one, 0, length}},
        {{&one, 0, 10}, {&two, 10, length}},
        {{&one, 10, length}},
    };
    for (const std::vector<piece>& timeline : timelines) {
        const edit_outcome outcome = edit(settings, timeline);
        ASSERT_EQ(outcome.result, TVX_OK);
        EXPECT_GT(worst_shown(outcome), least_psnr);
        const parsed_stream parsed = parse_stream(outcome.bytes);
        EXPECT_FALSE(has_leading_b(parsed)) << parsed.displayed_types();
        for (const parsed_gop& gop : parsed.gops)
            EXPECT_TRUE(gop.closed);
        // Only the leading B pictures are coded again, as P pictures.
        EXPECT_LE(outcome.coded, 2 * 3 + 5);
    }
    EXPECT_THAT(log.errors(), IsEmpty());

    const piece bare[] = {{&one, 0, length, false}};
    EXPECT_EQ(edit(settings, bare).result, TVX_ERROR);
    EXPECT_THAT(log.errors(), testing::ElementsAre("Pre-encoded frame 10 leads an open GOP, which "
                                                   "TVX_FEATURE_CLOSED_GOPS forbids, and no "
                                                   "picture to be coded from."));
}

TEST_F(editor_cuts, pass_through_decodes_only_onto_decoded_references)
{
    constexpr int longer = 48;
    const clip pictures = make_clip(first_shot, longer);
    const source_stream one = made_by_ffmpeg(pictures, true, "-g 12 -bf 2 -q:v 4");
    for (const bool with_pictures : {true, false}) {
        SCOPED_TRACE(with_pictures);
        // The fresh frames predict from P33, which the host marks with those before it, but for
        // P27. The slots of the frame pool hold earlier pictures by then.
        const piece timeline[] = {
            {&one, 0, 30, with_pictures},
            {&one, 30, 34, with_pictures, TVX_RAW_DECODE},
            {nullptr, 34, longer, true, 0, &pictures},
        };
        const edit_outcome outcome = edit(settings_for(true), timeline, TVX_INIT_PASS_THROUGH);
        if (!with_pictures) {
            EXPECT_EQ(outcome.result, TVX_ERROR);
            EXPECT_THAT(log.errors(),
                        testing::ElementsAre("Pre-encoded frame 30 predicts from pictures that "
                                             "were copied without being decoded, and no picture "
                                             "to be coded from."));
            continue;
        }
        ASSERT_EQ(outcome.result, TVX_OK);
        EXPECT_GT(worst_shown(outcome), least_psnr);
        // P30 is coded from its picture, and so are the pictures that predict from it.
        EXPECT_EQ(outcome.copied, 28);
        EXPECT_THAT(log.errors(), IsEmpty());
    }
}

// An anchor handed in compressed whose decode is not what its source showed is coded again from its
// picture, and the pictures after it are coded against what that shows. Its reconstruction is
// due whether or not the host asks for it: here the host asks only for those of the B pictures,
// and decoders must show each of them as the library rebuilt it.
TEST_F(editor_cuts, an_anchor_coded_again_is_reconstructed_unasked)
{
    const auto b_pictures = [](pic_type type) { return type == pic_type::b; };
    for (const bool mpeg2 : {true, false}) {
        SCOPED_TRACE(mpeg2 ? "MPEG-2" : "MPEG-1");
        const std::string gop = "-g 12 -bf 2 -q:v 4";
        const source_stream one = made_by_ffmpeg(first_pictures, mpeg2, gop);
        const source_stream two = made_by_ffmpeg(second_pictures, mpeg2, gop);
        const struct {
            const char* name;
            std::vector<piece> timeline;
            int coded;
        } cases[] = {
            {"a cut at a B picture", {{&one, 0, 7}, {&two, 7, length}}, 5},
            {"pictures left out, references lined up", {{&one, 0, 4}, {&one, 14, length}}, 10},
        };
        for (const auto& [name, timeline, coded] : cases) {
            SCOPED_TRACE(name);
            const edit_outcome outcome = edit(settings_for(mpeg2), timeline, 0, b_pictures);
            ASSERT_EQ(outcome.result, TVX_OK);
            EXPECT_EQ(outcome.coded, coded);
            EXPECT_GT(worst_shown(outcome), least_psnr);
            EXPECT_EQ(std::ssize(outcome.rebuilt), outcome.asked);
            expect_rebuilt_as_shown(outcome);
        }
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

TEST_F(editor_cuts, matrices_sent_once_are_not_taken_for_those_of_a_later_gop)
{
    const source_stream once = source_stream(
        run_mpeg2enc_on(first_pictures, {.matrices_once = true, .arguments = "-V 400"}));
    const int gop = once.next_i(12);
    ASSERT_LT(gop, length);
    for (const bool with_pictures : {true, false}) {
        SCOPED_TRACE(with_pictures);
        const piece timeline[] = {
            {nullptr, 0, gop, true, 0, &second_pictures},
            {&once, gop, length, with_pictures},
        };
        const edit_outcome outcome = edit(settings_for(true), timeline);
        if (!with_pictures) {
            EXPECT_EQ(outcome.result, TVX_ERROR);
            EXPECT_THAT(log.errors(), testing::Contains(HasSubstr("its matrices are unknown")));
            continue;
        }
        ASSERT_EQ(outcome.result, TVX_OK);
        EXPECT_GT(worst_shown(outcome), least_psnr);
        EXPECT_THAT(log.errors(), IsEmpty());
    }

    // From its first sequence header on, they are known, and the stream is copied whole.
    const piece whole[] = {{&once, 0, length, false}};
    const edit_outcome outcome = edit(settings_for(true), whole);
    ASSERT_EQ(outcome.result, TVX_OK);
    EXPECT_EQ(worst_shown(outcome), identical_psnr);
    EXPECT_EQ(outcome.copied, length);
}

// In pass-through mode, fresh pictures and compressed ones that are coded again predict from what
// a decoder holds, also where their references were copied without being decoded. Display order
// of the source: I0 B1 B2 P3 ... I12 B13 B14 P15 B16 B17 P18 ... P21 B22 B23 I24.
TEST_F(editor_cuts, pictures_coded_in_pass_through_predict_from_what_decoders_hold)
{
    const auto every_picture = [](pic_type) { return true; };
    constexpr uint32_t marked = TVX_RAW_DECODE;
    scene woven = first_shot;
    woven.interlaced = true;
    const clip interlaced_pictures = make_clip(woven, length);
    const struct {
        const char* name;
        bool mpeg2;
        const clip& pictures;
        std::string arguments;
    } sources[] = {
        {"MPEG-2", true, first_pictures, ""},
        {"MPEG-2 interlaced", true, interlaced_pictures, " -flags +ilme+ildct -top 1"},
        {"MPEG-1", false, first_pictures, ""},
    };
    for (const auto& [source_name, mpeg2, pictures, arguments] : sources) {
        const source_stream one = made_by_ffmpeg(pictures, mpeg2, "-g 12 -bf 2 -q:v 4" + arguments);
        // Each picture coded again takes the pictures that predict from it along, up to the next I.
        const struct {
            const char* name;
            std::vector<piece> timeline;
            int copied;
        } cases[] = {
            {"P pictures marked",
             {{&one, 0, 3},
              {&one, 3, 4, true, marked},
              {&one, 4, 18},
              {&one, 18, 19, true, marked},
              {&one, 19, length}},
             17},
            // The host guide's marks: the leading B pictures of the next GOP are coded again
            // against an I picture that nobody marked.
            {"the anchors before a fresh picture marked",
             {{&one, 0, 12},
              {&one, 12, 13, true, marked},
              {&one, 13, 15},
              {&one, 15, 16, true, marked},
              {&one, 16, 18},
              {nullptr, 18, 19, true, 0, &pictures},
              {&one, 19, length}},
             28},
            {"nothing marked before a fresh picture",
             {{&one, 0, 18}, {nullptr, 18, 19, true, 0, &pictures}, {&one, 19, length}},
             28},
        };
        for (const auto& [name, timeline, copied] : cases) {
            for (const bool threads : {true, false}) {
                SCOPED_TRACE(testing::Message() << source_name << ", " << name << ", " << threads);
                mpeg_v_settings settings = settings_for(mpeg2);
                settings.feature_flags |= threads ? 0 : TVX_FEATURE_NO_THREADS;
                const edit_outcome outcome =
                    edit(settings, timeline, TVX_INIT_PASS_THROUGH, every_picture);
                ASSERT_EQ(outcome.result, TVX_OK);
                EXPECT_GT(worst_shown(outcome), least_psnr);
                EXPECT_EQ(outcome.copied, copied);
                EXPECT_FALSE(outcome.rebuilt.empty());
                expect_rebuilt_as_shown(outcome);
            }
        }
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

// Our stream's own rules on its GOPs hold for copies too. A format of I pictures alone copies only
// the I pictures of a source: its P pictures are coded again from their decode as I pictures, and
// its B pictures, which cannot be decoded before their anchor has come, from the host's picture.
TEST_F(editor_cuts, a_format_of_i_pictures_alone_copies_only_i_pictures)
{
    constexpr int frames = 24;
    const clip studio = make_clip(
        filmed({.width = 720, .height = 608, .format = chroma::yuv422, .pan_x = 2.5, .grain = 2}),
        frames);
    const std::string gop = "-g 12 -bf 2 -q:v 4";
    const source_stream studio_source = made_by_ffmpeg(studio, true, gop + " -pix_fmt yuv422p");
    const source_stream small = made_by_ffmpeg(first_pictures, true, gop);
    const source_stream small_mpeg1 = made_by_ffmpeg(first_pictures, false, gop);
    const source_stream without_b = made_by_ffmpeg(first_pictures, true, "-g 12 -bf 0 -q:v 4");
    mpeg_v_settings mpeg2_alone = settings_for(true);
    set_gop(mpeg2_alone, 1, 1);
    mpeg_v_settings mpeg1_alone = settings_for(false);
    set_gop(mpeg1_alone, 1, 1);
    const struct {
        const char* name;
        mpeg_v_settings settings;
        std::vector<piece> timeline;
    } cases[] = {
        {"D10", preset(TVX_PRESET_D10_50), {{&studio_source, 0, frames}}},
        {"D10 behind frames of its own",
         preset(TVX_PRESET_D10_50),
         {{nullptr, 0, 12, true, 0, &studio}, {&studio_source, 12, frames}}},
        {"IMX", preset(TVX_PRESET_IMX_50), {{&studio_source, 0, frames}}},
        {"MPEG-2 with an I frame distance of 1", mpeg2_alone, {{&small, 0, length}}},
        {"MPEG-1 with an I frame distance of 1", mpeg1_alone, {{&small_mpeg1, 0, length}}},
        // P pictures need no picture of the host's.
        {"P pictures alone", mpeg2_alone, {{&without_b, 0, length, false}}},
    };
    for (const auto& [name, settings, timeline] : cases) {
        SCOPED_TRACE(name);
        int i_pictures = 0;
        for (const piece& part : timeline) {
            for (int i = part.first; part.source && i < part.end; ++i)
                i_pictures += part.source->frames[i].type == pic_type::i ? 1 : 0;
        }
        const edit_outcome outcome = edit(settings, timeline);
        ASSERT_EQ(outcome.result, TVX_OK);
        EXPECT_GT(worst_shown(outcome), least_psnr);
        const std::string types = parse_stream(outcome.bytes).coded_types();
        EXPECT_EQ(types, std::string(types.size(), 'I'));
        EXPECT_EQ(outcome.copied, i_pictures);
    }
    EXPECT_THAT(log.errors(), IsEmpty());

    // Without pictures, a B picture is refused for what our stream is.
    const piece bare[] = {{&small, 0, 4, false}};
    EXPECT_EQ(edit(mpeg2_alone, bare).result, TVX_ERROR);
    EXPECT_THAT(log.errors(), testing::ElementsAre("Pre-encoded frame 1 is a B picture, and our "
                                                   "stream is of I pictures alone, and no picture "
                                                   "to be coded from."));
}

// A source whose GOPs run longer than ours: an anchor of its own starts one of ours as an I
// picture, coded again with what predicts from it, wherever our I frame distance or the DVD units
// need one.
TEST_F(editor_cuts, copies_start_a_gop_where_ours_must_end)
{
    constexpr int frames = 100;
    const clip pictures =
        make_clip(filmed({.width = 720, .height = 576, .pan_x = 2.5, .grain = 2}), frames);
    const source_stream long_gops = made_by_ffmpeg(pictures, true, "-g 50 -bf 2 -q:v 10");
    const mpeg_v_settings dvd = preset(TVX_PRESET_DVD);
    for (const bool with_pictures : {true, false}) {
        SCOPED_TRACE(with_pictures);
        const piece timeline[] = {{&long_gops, 0, frames, with_pictures}};
        const edit_outcome outcome = edit(dvd, timeline);
        ASSERT_EQ(outcome.result, TVX_OK);
        EXPECT_GT(worst_shown(outcome), least_psnr);
        const std::vector<int> lengths = parse_stream(outcome.bytes).gop_lengths();
        EXPECT_THAT(lengths, testing::Each(testing::Le(dvd.i_frame_distance)));
        // The first GOP of each of the source's is copied up to where ours ends.
        EXPECT_GE(outcome.copied, 2 * (dvd.i_frame_distance - 2));
    }
    EXPECT_THAT(log.errors(), IsEmpty());
    EXPECT_THAT(log.warnings(), IsEmpty());

    // Closed GOPs of ours end in front of the I picture: the B picture that would lead it becomes
    // a P picture of the GOP before, and the one before it predicts from that.
    const source_stream small =
        made_by_ffmpeg(make_clip(first_shot, 60), true, "-g 50 -bf 2 -q:v 4");
    mpeg_v_settings closed = settings_for(true);
    closed.feature_flags |= TVX_FEATURE_CLOSED_GOPS;
    const piece timeline[] = {{&small, 0, 60}};
    const edit_outcome outcome = edit(closed, timeline);
    ASSERT_EQ(outcome.result, TVX_OK);
    EXPECT_GT(worst_shown(outcome), least_psnr);
    const parsed_stream parsed = parse_stream(outcome.bytes);
    EXPECT_THAT(parsed.gop_lengths(), testing::Each(testing::Le(closed.i_frame_distance)));
    for (const parsed_gop& gop : parsed.gops)
        EXPECT_TRUE(gop.closed);
    EXPECT_THAT(log.errors(), IsEmpty());

    const piece bare[] = {{&small, 0, 60, false}};
    EXPECT_EQ(edit(closed, bare).result, TVX_ERROR);
    EXPECT_THAT(log.errors(),
                testing::ElementsAre("Pre-encoded frame 11 is a B picture where a GOP "
                                     "of ours must end, with an I frame distance of "
                                     "12, and no picture to be coded from."));
}

// Two streams of one GOP structure from an encoder that sends its matrices only once, cut where
// their references and time codes line up: the second stream's I picture, decoded onto the first
// one's matrices, is far from the host's picture, and is coded again from that picture.
TEST_F(editor_cuts, an_i_picture_decoded_onto_other_matrices_is_coded_again)
{
    const source_stream one =
        source_stream(run_mpeg2enc_on(first_pictures, {.matrices_once = true}));
    const source_stream two =
        source_stream(run_mpeg2enc_on(second_pictures, {.arguments = "-K tmpgenc"}));
    const int cut = one.next_i(1);
    ASSERT_LT(cut, length);
    ASSERT_EQ(two.next_i(cut), cut);
    const piece timeline[] = {{&one, 0, cut}, {&two, cut, length}};
    const edit_outcome outcome = edit(settings_for(true), timeline);
    ASSERT_EQ(outcome.result, TVX_OK);
    EXPECT_GT(worst_shown(outcome), least_psnr);
    // The first stream is copied up to the B pictures that lead the cut.
    EXPECT_EQ(outcome.copied, cut - 2);
    EXPECT_THAT(log.errors(), IsEmpty());
}

// Copying is the point of this path. A copy that the buffer holds, and that keeps the stream near
// its rate, is copied, whatever share of the bits our own plan would have given it. The source's
// first GOP is left out: its rate control starts it with a P picture of more than half our buffer.
TEST_F(editor_cuts, copies_that_fit_are_not_coded_again)
{
    constexpr int frames = 48;
    constexpr int first = 12;
    const clip pictures =
        make_clip(filmed({.width = 720, .height = 576, .pan_x = 2.5, .grain = 2}), frames);
    const source_stream lighter =
        made_by_ffmpeg(pictures, true, "-g 12 -bf 2 -b:v 6M -maxrate 8M -bufsize 1835k");
    mpeg_v_settings variable = preset(TVX_PRESET_MPEG2, 720, 576);
    set_variable_rate(variable, 8e6, 9.8e6);
    mpeg_v_settings constant = preset(TVX_PRESET_MPEG2, 720, 576);
    set_constant_rate(constant, 9e6);
    for (const mpeg_v_settings& settings : {variable, constant}) {
        SCOPED_TRACE(settings.rate_mode == TVX_RATE_CBR ? "constant rate" : "variable rate");
        const piece timeline[] = {{&lighter, first, frames, false}};
        const edit_outcome outcome = edit(settings, timeline);
        ASSERT_EQ(outcome.result, TVX_OK);
        EXPECT_EQ(outcome.copied, frames - first);
        EXPECT_EQ(worst_shown(outcome), identical_psnr);
        EXPECT_TRUE(obeys_vbv(outcome.bytes));
    }

    // Two streams of one setting, cut in front of a closed GOP.
    constexpr int longer = 52;
    const std::string setting = "-g 12 -bf 2 -flags +cgop -b:v 1.2M -maxrate 1.6M -bufsize 800k";
    const source_stream one = made_by_ffmpeg(make_clip(first_shot, longer), true, setting);
    const source_stream two = made_by_ffmpeg(make_clip(second_shot, longer), true, setting);
    const int cut = one.next_i(20);
    ASSERT_EQ(two.next_i(cut), cut);
    const piece timeline[] = {{&one, 0, cut, false}, {&two, cut, longer, false}};
    const edit_outcome outcome = edit(settings_for(true), timeline);
    ASSERT_EQ(outcome.result, TVX_OK);
    EXPECT_EQ(outcome.copied, longer);
    EXPECT_EQ(worst_shown(outcome), identical_psnr);
    EXPECT_TRUE(obeys_vbv(outcome.bytes));
    EXPECT_THAT(log.errors(), IsEmpty());
}

} // namespace
} // namespace tarvex::test
