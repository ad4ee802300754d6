// Pictures that are handed in already compressed, from the frame call to the outside decoders.
#include "support/coded_frames.h"
#include "support/encoder_host.h"
#include "support/field_pictures.h"
#include "support/outside_decoder.h"
#include "support/random_stream.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

namespace tarvex::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Neither is a multiple of 16, so that references reach beyond what is shown.
constexpr int width = 168;
constexpr int height = 120;

// A stream that an editor takes pictures from. Both lists are in display order.
struct footage {
    std::vector<uint8_t> stream;
    std::vector<coded_frame> frames;
    clip pictures; // as ffmpeg shows them

    explicit footage(std::span<const uint8_t> bytes)
        : stream(bytes.begin(), bytes.end()), frames(in_display_order(split_into_frames(bytes))),
          pictures(decode_with_ffmpeg(bytes).pictures)
    {
    }
    int size() const { return static_cast<int>(frames.size()); }
};

footage made_by_ffmpeg(const scene& shot, int frames, bool mpeg2, const std::string& arguments)
{
    const std::string codec = mpeg2 ? "mpeg2video" : "mpeg1video";
    const program_result made =
        run_ffmpeg_on(make_clip(shot, frames),
                      "-c:v " + codec + " -sc_threshold 1000000000 " + arguments + " -f " + codec);
    EXPECT_EQ(made.status, 0) << made.errors;
    return footage(made.output);
}

std::string flat_matrices(int intra, int non_intra)
{
    std::string intra_list = " -intra_matrix 8";
    std::string non_intra_list = " -inter_matrix 16";
    for (int i = 1; i < 64; ++i) {
        intra_list.append(",").append(std::to_string(intra));
        non_intra_list.append(",").append(std::to_string(non_intra));
    }
    return intra_list + non_intra_list;
}

mpeg_v_settings settings_for(bool mpeg2, int luma_width = width, int luma_height = height)
{
    mpeg_v_settings settings =
        preset(mpeg2 ? TVX_PRESET_MPEG2 : TVX_PRESET_MPEG1, luma_width, luma_height);
    // Random streams have intra DC of 11 bits, which the main profile forbids.
    if (mpeg2)
        settings.profile = TVX_PROFILE_HIGH;
    set_gop(settings, 12, 3);
    set_variable_rate(settings, 1.5e6, 1.8e6);
    return settings;
}

mpeg_v_settings settings_for(const stream_recipe& recipe)
{
    mpeg_v_settings settings = settings_for(recipe.mpeg2, recipe.width, recipe.height);
    if (recipe.format == chroma::yuv422)
        make_422(settings);
    return settings;
}

bool contains(std::span<const uint8_t> whole, std::span<const uint8_t> part)
{
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

class editor : public encoder_host {
public:
    explicit editor(const mpeg_v_settings& settings, uint32_t init_options = 0)
        : encoder_host(settings, {.init_options = init_options})
    {
        EXPECT_EQ(init_result, TVX_OK);
    }

    // The bytes are gone once the call returns.
    int put_raw(std::vector<uint8_t> bytes, uint32_t flags = 0, const picture& own = {})
    {
        raw_picture_rec record{flags, 0, bytes.data(), static_cast<int32_t>(bytes.size()), 0};
        return put(own, {.records = {{PF_RAW_PICTURE, &record}}});
    }

    void copy(const footage& source, int first, int end, uint32_t flags = 0)
    {
        for (int i = first; i < end; ++i)
            EXPECT_EQ(put_raw(source.frames[i].bytes, flags), TVX_OK);
    }

    void code(const clip& pictures, int first, int end)
    {
        for (int i = first; i < end; ++i)
            EXPECT_EQ(put(pictures[i]), TVX_OK);
    }

    bool copied(const coded_frame& frame) const { return holds_copy(stream.bytes, frame); }

    int copied_count(const footage& source) const
    {
        return static_cast<int>(
            std::ranges::count_if(source.frames, [&](auto& frame) { return copied(frame); }));
    }
};

clip part_of(const clip& pictures, int first, int end)
{
    return {pictures.begin() + first,
            pictures.begin() + std::min<ptrdiff_t>(end, std::ssize(pictures))};
}

class pre_encoded : public testing::Test {
protected:
    message_log log;
    const scene shot{.width = width, .height = height, .pan_x = 2.5, .pan_y = 1.5, .grain = 2};
};

TEST_F(pre_encoded, pass_through_shows_exactly_the_pictures_of_the_input)
{
    // Their matrices change with every GOP, and in MPEG-2 within it.
    const stream_recipe recipes[] = {
        {.mpeg2 = false, .types = "IPBBPBIBBPIP"},
        {.types = "IPBBPBIBBPPPP", .matrix_extensions = true},
        {.format = chroma::yuv422,
         .types = "IPBBPBIBBPPPP",
         .field_pictures = true,
         .matrix_extensions = true},
    };
    for (const stream_recipe& recipe : recipes) {
        const footage source(random_stream(recipe));
        for (const bool repeat_header : {false, true}) {
            mpeg_v_settings settings = settings_for(recipe);
            settings.write_sequence_header = repeat_header;
            editor host(settings, TVX_INIT_PASS_THROUGH);
            host.copy(source, 0, source.size());
            ASSERT_EQ(host.finish(), TVX_OK);

            const decoded_stream shown = decode_with_ffmpeg(host.stream.bytes);
            EXPECT_EQ(shown.complaints, "");
            EXPECT_EQ(worst_psnr(shown.pictures, source.pictures), identical_psnr)
                << recipe.types << repeat_header;
            EXPECT_THAT(host.reconstruction(), IsEmpty()) << "nothing was decoded";
        }
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

TEST_F(pre_encoded, headers_are_those_of_our_stream)
{
    const footage source(random_stream({.types = "IPPPIP", .field_pictures = true}));
    mpeg_v_settings settings = settings_for(true, 96, 96);
    set_constant_rate(settings, 1.5e6);
    editor host(settings, TVX_INIT_PASS_THROUGH);
    // Leaving a frame out changes the numbers, and the end code comes in mid-stream. The pictures
    // behind the gap need pictures of their own, and the one before it must be decoded for them.
    host.copy(source, 4, 6);
    host.copy(source, 0, 1, TVX_RAW_DECODE);
    for (int i = 2; i < 4; ++i)
        EXPECT_EQ(host.put_raw(source.frames[i].bytes, 0, source.pictures[i]), TVX_OK);
    ASSERT_EQ(host.finish(), TVX_OK);

    const parsed_stream parsed = parse_stream(host.stream.bytes);
    EXPECT_EQ(parsed.coded_types(), "IPIPP");
    ASSERT_GT(parsed.pictures.size(), 5u) << "some are fields";
    for (const parsed_picture& picture : parsed.pictures)
        EXPECT_EQ(picture.temporal_reference, picture.display_index - (picture.gop == 0 ? 0 : 2));
    EXPECT_FALSE(contains(std::span(host.stream.bytes).first(host.stream.bytes.size() - 1),
                          std::array<uint8_t, 4>{0, 0, 1, 0xb7}));
    const vbv_report vbv = check_vbv(parsed);
    EXPECT_TRUE(vbv.conforms()) << vbv;
    EXPECT_LT(vbv.worst_delay_error, 3);
}

TEST_F(pre_encoded, pictures_are_copied_when_they_fit_and_coded_again_when_not)
{
    const scene large{.width = 344, .height = 280, .pan_x = 2.5, .grain = 4};
    for (const bool mpeg2 : {false, true}) {
        SCOPED_TRACE(mpeg2);
        const footage source =
            made_by_ffmpeg(large, 25, mpeg2, "-g 12 -bf 2 -q:v 5" + flat_matrices(20, 18));
        const auto run = [&](double rate, int least_copied, int most_copied, double least_psnr) {
            SCOPED_TRACE(rate);
            mpeg_v_settings settings = settings_for(mpeg2, large.width, large.height);
            set_constant_rate(settings, rate);
            editor host(settings);
            host.copy(source, 0, source.size());
            ASSERT_EQ(host.finish(), TVX_OK);
            EXPECT_GE(host.copied_count(source), least_copied);
            EXPECT_LE(host.copied_count(source), most_copied);
            EXPECT_TRUE(obeys_vbv(host.stream.bytes));
            EXPECT_TRUE(decodes_to(host.stream.bytes, host.reconstruction()));
            EXPECT_GE(luma_psnr(host.reconstruction(), source.pictures), least_psnr);
        };
        run(4e6, 25, 25, no_drift_psnr);
        // Above their shares of our plan, these copies still keep the stream within a quarter of
        // the buffer of the rate.
        run(1.25e6, 25, 25, no_drift_psnr);
        // A picture coded again takes the pictures that predict from it along, up to the next I.
        run(0.45e6, 0, 6, 36);
    }
    EXPECT_THAT(log.errors(), IsEmpty());
    EXPECT_THAT(log.warnings(), IsEmpty());
}

TEST_F(pre_encoded, modes_that_our_pictures_cannot_carry_are_chosen_afresh)
{
    const stream_recipe recipes[] = {
        {.mpeg2 = false},
        {.matrix_extensions = true},
        {.types = "IPPPIPPP"},
        {.format = chroma::yuv422, .field_pictures = true, .matrix_extensions = true},
    };
    for (stream_recipe recipe : recipes) {
        recipe.width = recipe.height = 256;
        const footage source(random_stream(recipe));
        for (const bool frames_only : {false, true}) {
            SCOPED_TRACE(testing::Message() << recipe.mpeg2 << recipe.types << frames_only);
            log.clear(); // the messages of this run alone tell its result
            mpeg_v_settings settings = settings_for(recipe);
            set_constant_rate(settings, 4e5);
            if (frames_only)
                std::ranges::fill(settings.frame_pred_dct_tab, 1);
            editor host(settings);
            host.copy(source, 0, source.size());
            // At this rate one picture of a stream runs the buffer dry, which the result reports.
            const int result = host.finish();
            ASSERT_EQ(result, log.contains("underflow") ? TVX_ERROR : TVX_OK);
            EXPECT_LE(host.copied_count(source), source.size() / 2);
            EXPECT_TRUE(decodes_to(host.stream.bytes, host.reconstruction()));
            log.clear();
        }
    }
}

TEST_F(pre_encoded, a_cut_decodes_without_drift)
{
    scene other = shot;
    other.seed = 2;
    const clip fresh = make_clip(shot, 30);
    for (const bool mpeg2 : {false, true}) {
        const footage before =
            made_by_ffmpeg(shot, 19, mpeg2, "-g 12 -bf 2 -q:v 4" + flat_matrices(30, 24));
        const footage after =
            made_by_ffmpeg(other, 16, mpeg2, "-g 9 -bf 2 -q:v 4" + flat_matrices(12, 14));
        for (const bool repeat_header : {false, true}) {
            SCOPED_TRACE(testing::Message() << mpeg2 << repeat_header);
            mpeg_v_settings settings = settings_for(mpeg2);
            settings.write_sequence_header = repeat_header;
            editor host(settings);
            host.copy(before, 0, 16);
            host.code(fresh, 16, 30);
            host.copy(after, 0, 16);
            ASSERT_EQ(host.finish(), TVX_OK);

            const clip shown = decode_with_ffmpeg(host.stream.bytes).pictures;
            EXPECT_TRUE(decodes_to(host.stream.bytes, host.reconstruction()));
            EXPECT_EQ(worst_psnr(part_of(shown, 0, 16), part_of(before.pictures, 0, 16)),
                      identical_psnr);
            EXPECT_GT(worst_psnr(part_of(shown, 16, 30), part_of(fresh, 16, 30)), 36);
            EXPECT_EQ(worst_psnr(part_of(shown, 30, 46), after.pictures), identical_psnr);
            EXPECT_EQ(parse_stream(host.stream.bytes).displayed_types().substr(15, 4), "PBBP");
        }
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

TEST_F(pre_encoded, pictures_that_predict_from_anchors_that_we_coded_are_coded_again)
{
    for (const bool mpeg2 : {false, true}) {
        SCOPED_TRACE(mpeg2);
        // MPEG-1 cannot load these matrices behind an I picture of ours.
        const footage source =
            made_by_ffmpeg(shot, 13, mpeg2, "-g 30 -bf 2 -q:v 3" + flat_matrices(16, 24));
        editor host(settings_for(mpeg2), TVX_INIT_PASS_THROUGH);
        host.copy(source, 0, 1, TVX_RAW_DECODE);
        host.code(source.pictures, 1, 7);
        for (int i = 7; i < 13; ++i) {
            EXPECT_EQ(host.put_raw(source.frames[i].bytes, TVX_RAW_DECODE, source.pictures[i]),
                      TVX_OK);
        }
        ASSERT_EQ(host.finish(), TVX_OK);

        const clip reconstruction = host.reconstruction();
        EXPECT_TRUE(decodes_to(host.stream.bytes, reconstruction));
        EXPECT_GT(worst_psnr(reconstruction, source.pictures), 38);
        EXPECT_EQ(host.copied_count(source), 1);

        editor bare(settings_for(mpeg2), TVX_INIT_PASS_THROUGH);
        bare.copy(source, 0, 1, TVX_RAW_DECODE);
        bare.code(source.pictures, 1, 7);
        int result = TVX_OK;
        for (int i = 7; i < 13 && result == TVX_OK; ++i)
            result = bare.put_raw(source.frames[i].bytes, TVX_RAW_DECODE);
        EXPECT_EQ(bare.finish(), TVX_ERROR);
        EXPECT_THAT(log.errors(), ElementsAre("Pre-encoded frame 9 has lost its reference, and no "
                                              "picture to be coded from."));
        log.clear();
    }
}

TEST_F(pre_encoded, b_pictures_without_their_anchor_need_pictures_of_their_own)
{
    const footage source = made_by_ffmpeg(shot, 27, true, "-g 30 -bf 12 -q:v 3");
    ASSERT_EQ(source.frames[12].type, pic_type::b);
    // A run that ends the stream, and runs that are longer than the pool.
    for (const int frames : {3, 27}) {
        for (const bool threads : {false, true}) {
            SCOPED_TRACE(testing::Message() << frames << " " << threads);
            mpeg_v_settings settings = settings_for(true);
            settings.feature_flags |= threads ? 0 : TVX_FEATURE_NO_THREADS;

            editor host(settings);
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ(host.put_raw(source.frames[i].bytes, 0, source.pictures[i]), TVX_OK);
            ASSERT_EQ(host.finish(), TVX_OK);
            EXPECT_THAT(log.errors(), IsEmpty());
            EXPECT_TRUE(decodes_to(host.stream.bytes, part_of(source.pictures, 0, frames), 35));

            editor bare(settings);
            int result = TVX_OK;
            for (int i = 0; i < frames && result == TVX_OK; ++i)
                result = bare.put_raw(source.frames[i].bytes);
            EXPECT_EQ(result, frames == 3 ? TVX_OK : TVX_ERROR);
            EXPECT_EQ(bare.finish(), TVX_ERROR);
            // The pool is full long before the end.
            EXPECT_TRUE(log.contains(frames == 3 ? "has no I or P frame after it"
                                                 : "is a B picture beyond the"));
            log.clear();
        }
    }

    // The last frame stands in as the anchor, and the one before it was not coded against that.
    editor partly(settings_for(true));
    partly.copy(source, 0, 2);
    EXPECT_EQ(partly.put_raw(source.frames[2].bytes, 0, source.pictures[2]), TVX_OK);
    EXPECT_EQ(partly.finish(), TVX_ERROR);
    EXPECT_TRUE(log.contains("Pre-encoded frame 1 has lost its reference"));
}

TEST_F(pre_encoded, a_stream_that_starts_with_an_open_gop_keeps_it_open)
{
    const footage source = made_by_ffmpeg(shot, 19, true, "-g 12 -bf 2 -q:v 4");
    editor host(settings_for(true), TVX_INIT_PASS_THROUGH);
    host.copy(source, 10, 19);
    ASSERT_EQ(host.finish(), TVX_OK);
    EXPECT_EQ(worst_psnr(decode_with_ffmpeg(host.stream.bytes).pictures,
                         part_of(source.pictures, 12, 19)),
              identical_psnr);
}

// Where the first of a picture's slices starts, or its last.
size_t slice_start(const coded_frame& frame, bool last)
{
    size_t found = 0;
    for (size_t i = frame.picture_offset; i + 3 < frame.bytes.size(); ++i) {
        const std::span<const uint8_t> code(&frame.bytes[i], 4);
        if (code[0] == 0 && code[1] == 0 && code[2] == 1 && code[3] >= 1 && code[3] <= 0xaf) {
            found = i;
            if (!last)
                break;
        }
    }
    return found;
}

// Hands in the frames from `first` on, each with the picture that `source` shows or without one,
// and expects frame `damaged` never copied: coded from the host's picture, or refused without one.
void expect_never_copied(message_log& log, const mpeg_v_settings& settings, const footage& source,
                         const std::vector<coded_frame>& frames, int first, int damaged)
{
    for (const bool with_pictures : {true, false}) {
        SCOPED_TRACE(with_pictures ? "with the pictures" : "without them");
        editor host(settings);
        int result = TVX_OK;
        for (int i = first; i < source.size() && result == TVX_OK; ++i) {
            result =
                host.put_raw(frames[i].bytes, 0, with_pictures ? source.pictures[i] : picture{});
        }
        const int finished = host.finish();
        if (!with_pictures) {
            EXPECT_EQ(finished, TVX_ERROR);
            EXPECT_THAT(log.errors(), testing::Contains("V018:Pre-encoded frame " +
                                                        std::to_string(damaged - first) +
                                                        " is damaged, and no picture to be "
                                                        "coded from."));
            log.clear();
            continue;
        }
        ASSERT_EQ(finished, TVX_OK);
        EXPECT_FALSE(host.copied(frames[damaged]));
        EXPECT_TRUE(
            decodes_to(host.stream.bytes, part_of(source.pictures, first, source.size()), 35));
        EXPECT_TRUE(decodes_to(host.stream.bytes, host.reconstruction()));
    }
}

// Damage that outside decoders each show in a way of their own is never copied: the frame is
// coded from the host's picture, or refused without one. Display order of the source: I0 B1 B2
// P3 ... P9 B10 B11 I12.
TEST_F(pre_encoded, damage_that_decoders_read_differently_is_never_copied)
{
    const footage source =
        made_by_ffmpeg(filmed(shot), 25, true, "-g 12 -bf 2 -q:v 4" + flat_matrices(20, 18));
    using damage = std::function<void(coded_frame&)>;
    const struct {
        const char* name;
        int first; // of the frames handed in
        int frame; // that is damaged
        damage harm;
    } cases[] = {
        {"junk behind the last macroblock", 0, 12,
         [](coded_frame& frame) { frame.bytes.insert(frame.bytes.end(), 3000, 0x5a); }},
        {"a quantiser_scale_code of 0", 0, 3,
         [](coded_frame& frame) { frame.bytes[slice_start(frame, false) + 4] &= 0x07; }},
        {"a quantiser matrix entry of 0", 0, 0,
         [](coded_frame& frame) {
             // The sixth intra entry straddles two bytes.
             ASSERT_EQ(frame.bytes[3], 0xb3);
             ASSERT_TRUE(frame.bytes[11] & 0x2) << "a matrix is loaded";
             frame.bytes[16] &= 0xfe;
             frame.bytes[17] &= 0x01;
         }},
        {"the last byte cut off", 0, 12, [](coded_frame& frame) { frame.bytes.pop_back(); }},
        // Behind a broken link, since the B pictures come first.
        {"a slice below the picture", 10, 10,
         [](coded_frame& frame) { frame.bytes[slice_start(frame, true) + 3] = 0xaf; }},
    };
    for (const auto& [name, first, damaged, harm] : cases) {
        SCOPED_TRACE(name);
        std::vector<coded_frame> frames = source.frames;
        harm(frames[damaged]);
        expect_never_copied(log, settings_for(true), source, frames, first, damaged);
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

// No outside encoder leaves out a macroblock of an I picture, which ffmpeg fills in otherwise than
// mpeg2dec does.
TEST_F(pre_encoded, an_i_picture_with_a_skipped_macroblock_is_never_copied)
{
    const scene framed{.width = 176, .height = 128, .pan_x = 2.5, .pan_y = 1.5, .grain = 2};
    const clip pictures = make_clip(framed, 13);
    constexpr int damaged = 6;
    const footage source(intra_field_stream(pictures, {.frame_rate_code = TVX_FPS_25}));
    const std::vector<uint8_t> skipping =
        intra_field_stream(pictures, {.frame_rate_code = TVX_FPS_25, .skipped_in = damaged});

    const decoded_stream by_ffmpeg = decode_with_ffmpeg(skipping);
    EXPECT_THAT(by_ffmpeg.complaints, testing::HasSubstr("skipped MB in I-frame"));
    EXPECT_LT(worst_psnr(by_ffmpeg.pictures, decode_with_mpeg2dec(skipping).pictures),
              no_drift_psnr);

    expect_never_copied(log, settings_for(true, framed.width, framed.height), source,
                        split_into_frames(skipping), 0, damaged);
    EXPECT_THAT(log.errors(), IsEmpty());
}

// In pass-through mode a fresh picture predicts from the anchor before it, decoded now. When that
// shows damage, nothing that a decoder holds is known, and the run stops.
TEST_F(pre_encoded, a_fresh_picture_after_a_damaged_copy_is_refused)
{
    const footage source = made_by_ffmpeg(filmed(shot), 19, true, "-g 12 -bf 2 -q:v 4");
    std::vector<coded_frame> frames = source.frames;
    frames[15].bytes.insert(frames[15].bytes.end(), 100, 0x5a);
    editor host(settings_for(true), TVX_INIT_PASS_THROUGH);
    for (int i = 0; i < 18; ++i)
        host.put_raw(frames[i].bytes, 0, source.pictures[i]);
    host.put(source.pictures[18]);
    EXPECT_EQ(host.finish(), TVX_ERROR);
    EXPECT_THAT(log.errors(),
                ElementsAre("Frame 18 predicts from pre-encoded frame 15, which was copied without "
                            "being decoded, and cannot be decoded now: it cannot be decoded as its "
                            "own stream showed it. Mark it with TVX_RAW_DECODE."));
}

TEST_F(pre_encoded, a_picture_that_finds_no_room_is_refused_and_leaves_no_trace)
{
    const footage source(random_stream({.types = "IPBB"}));
    editor host(settings_for(true, 96, 96), TVX_INIT_PASS_THROUGH);
    for (const coded_frame& frame : source.frames) {
        std::vector<uint8_t> padded = frame.bytes;
        padded.resize(4'000'000);
        EXPECT_EQ(host.put_raw(padded), TVX_ERROR);
        EXPECT_EQ(host.put_raw(frame.bytes), TVX_OK);
    }
    ASSERT_EQ(host.finish(), TVX_OK);
    const char* const for_anchor = "no free space in raw_fifo_ref, requested 4001024";
    const char* const for_b = "no free space in raw_fifo_B, requested";
    EXPECT_THAT(log.errors(), ElementsAre(for_anchor, for_b, for_b, for_anchor));
    EXPECT_EQ(worst_psnr(decode_with_ffmpeg(host.stream.bytes).pictures, source.pictures),
              identical_psnr);
}

TEST_F(pre_encoded, data_without_a_picture_is_left_aside)
{
    const coded_frame frame = split_into_frames(random_stream({.types = "I"}))[0];
    const auto first = [&](size_t size) {
        return std::vector(frame.bytes.data(), frame.bytes.data() + size);
    };
    const std::vector<uint8_t> records[] = {
        {},
        first(3),
        first(40),
        first(frame.picture_offset + 4),
        first(frame.picture_offset + 7),
        random_stream({.mpeg2 = false, .types = "D"}),
    };
    const clip fresh = make_clip(shot, std::size(records));
    editor host(settings_for(true));
    for (size_t i = 0; i < fresh.size(); ++i)
        EXPECT_EQ(host.put_raw(records[i], 0, fresh[i]), TVX_OK);
    ASSERT_EQ(host.finish(), TVX_OK);
    EXPECT_EQ(host.stream.bytes, encode(settings_for(true), fresh).bytes());
}

TEST_F(pre_encoded, a_record_whose_bytes_stay_with_the_host_is_refused)
{
    const footage source(random_stream({.types = "III"}));
    editor host(settings_for(true, 96, 96), TVX_INIT_PASS_THROUGH);
    host.copy(source, 0, 1);
    EXPECT_EQ(host.put_raw(source.frames[1].bytes, TVX_RAW_STORED, source.pictures[1]), TVX_ERROR);
    host.copy(source, 2, 3);
    ASSERT_EQ(host.finish(), TVX_OK);
    EXPECT_THAT(
        log.errors(),
        ElementsAre("V019:A pre-encoded picture must come with its bytes (TVX_RAW_STORED)."));
    EXPECT_EQ(host.stream.records<bs_picture_start_info>(BS_INFO_PICTURE_START).size(), 2u);
    EXPECT_TRUE(host.copied(source.frames[0]) && host.copied(source.frames[2]));
}

TEST_F(pre_encoded, a_failing_output_stops_the_copy)
{
    const footage source(random_stream({.types = "I"}));
    encoder_host host(settings_for(true, 96, 96),
                      {.init_options = TVX_INIT_PASS_THROUGH, .chunk_size = TVX_MIN_CHUNK_SIZE});
    host.stream.capacity = 0;
    std::vector<uint8_t> bytes = source.frames[0].bytes;
    bytes.insert(bytes.end() - 4, 2 * TVX_MIN_CHUNK_SIZE, 0);
    raw_picture_rec record{0, 0, bytes.data(), static_cast<int32_t>(bytes.size()), 0};
    host.put({}, {.records = {{PF_RAW_PICTURE, &record}}});
    EXPECT_EQ(host.finish(), TVX_ERROR);
    EXPECT_TRUE(log.contains("V007:Unable to write raw picture data to the output file"));
}

TEST_F(pre_encoded, super_video_cd_i_pictures_get_their_scan_information_once)
{
    const mpeg_v_settings settings = preset(TVX_PRESET_SVCD);
    std::vector<uint8_t> stream =
        random_stream({.width = 480, .height = 576, .types = "IP", .eleven_bit_dc = false});
    for (int generation = 0; generation < 2; ++generation) {
        editor host(settings, TVX_INIT_PASS_THROUGH);
        for (const coded_frame& frame : split_into_frames(stream))
            ASSERT_EQ(host.put_raw(frame.bytes), TVX_OK);
        ASSERT_EQ(host.finish(), TVX_OK);
        stream = host.stream.bytes;

        const parsed_stream parsed = parse_stream(stream);
        ASSERT_EQ(parsed.pictures[0].user_data.size(), 1u);
        EXPECT_THAT(parsed.pictures[1].user_data, IsEmpty());
        const bs_picture_info info = host.stream.records<bs_picture_info>(BS_INFO_PICTURE)[0];
        EXPECT_TRUE(info.header_flags & TVX_HEADER_SCAN_INFO);
        EXPECT_THAT(std::span(stream).subspan(info.header_end_offset, 6),
                    testing::ElementsAreArray({0, 0, 1, 0xb2, 0x10, 0x0e}));
    }
}

TEST_F(pre_encoded, under_pulldown_copies_carry_our_cadence)
{
    // Film frames take the flags that continue our 3:2 cadence, whatever their own say.
    const footage film = made_by_ffmpeg(shot, 8, true, "-g 12 -bf 2 -q:v 4");
    mpeg_v_settings settings = settings_for(true);
    add_pulldown(settings, TVX_PULLDOWN_32, false);
    editor host(settings, TVX_INIT_PASS_THROUGH);
    host.copy(film, 0, film.size());
    ASSERT_EQ(host.finish(), TVX_OK);
    const parsed_stream parsed = parse_stream(host.stream.bytes);
    for (const parsed_picture& picture : parsed.pictures) {
        EXPECT_EQ(picture.top_field_first, picture.display_index % 4 < 2);
        EXPECT_EQ(picture.repeat_first_field, picture.display_index % 2 == 1);
    }
    const std::vector<int> fields = displayed_fields(parsed);
    EXPECT_EQ(fields.size(), 20u);
    EXPECT_EQ(parity_breaks(fields), 0);
    EXPECT_TRUE(decodes_to(host.stream.bytes, film.pictures));

    // An interlaced frame with field modes cannot repeat a field, and nothing decoded it to be
    // coded again.
    const footage interlaced(random_stream({.types = "IPPPPPPP"}));
    const std::vector<parsed_picture> frames = parse_stream(interlaced.stream).in_display_order();
    const auto stuck = std::ranges::find_if(frames, [](const parsed_picture& picture) {
        return picture.display_index % 2 == 1 && !picture.frame_pred_frame_dct;
    });
    ASSERT_NE(stuck, frames.end());
    mpeg_v_settings small = settings_for(true, 96, 96);
    add_pulldown(small, TVX_PULLDOWN_32, false);
    editor refusing(small, TVX_INIT_PASS_THROUGH);
    for (const coded_frame& frame : interlaced.frames)
        refusing.put_raw(frame.bytes);
    EXPECT_EQ(refusing.finish(), TVX_ERROR);
    EXPECT_THAT(log.errors(),
                ElementsAre("Pre-encoded frame " + std::to_string(stuck->display_index) +
                            " is an interlaced frame, which cannot repeat a field as our cadence "
                            "asks, and no picture to be coded from."));
}

// What an editor hands in for each frame in display order, one letter for each:
//   c  the compressed picture with its decoded picture    r  the compressed picture alone
//   f  a fresh picture of the same shot                    t  a fresh picture of another shot
//   h  the compressed picture cut at half its bytes, with its decoded picture; H without it
//   l  the compressed picture cut after its first field, with its decoded picture; L without it
struct edit_plan {
    const char* name;
    const footage& source;
    std::string_view frames;
};

bool is_fresh(char how)
{
    return how == 'f' || how == 't';
}

bool comes_with_picture(char how)
{
    return how == 'c' || how == 'h' || how == 'l';
}

// Where the second of two field pictures begins; the size of the frame for a frame picture.
size_t second_field(const coded_frame& frame)
{
    constexpr std::array<uint8_t, 4> picture_start{0, 0, 1, 0};
    const auto found = std::search(frame.bytes.begin() + frame.picture_offset + 1,
                                   frame.bytes.end(), picture_start.begin(), picture_start.end());
    return found - frame.bytes.begin();
}

std::vector<uint8_t> damaged(const coded_frame& frame, char how)
{
    std::vector<uint8_t> bytes = frame.bytes;
    if (how == 'h' || how == 'H')
        bytes.resize(frame.picture_offset + frame.picture().size() / 2);
    else if (how == 'l' || how == 'L')
        bytes.resize(second_field(frame));
    return bytes;
}

struct edited_stream {
    int result = TVX_OK; // of the first call that failed, or of the last
    std::string copies;  // for each frame: 'c' where its compressed picture was copied
    clip meant;          // what each frame was to show
    std::vector<uint8_t> bytes;
};

edited_stream edit(const edit_plan& plan, const mpeg_v_settings& settings, const clip& same_shot,
                   const clip& other_shot)
{
    edited_stream edited;
    editor host(settings);
    for (size_t i = 0; i < plan.frames.size(); ++i) {
        const char how = plan.frames[i];
        const picture& decoded = plan.source.pictures[i];
        edited.meant.push_back(how == 'f' ? same_shot[i] : how == 't' ? other_shot[i] : decoded);
        const int result = is_fresh(how)
                               ? host.put(edited.meant.back())
                               : host.put_raw(damaged(plan.source.frames[i], how), 0,
                                              comes_with_picture(how) ? decoded : picture{});
        if (edited.result == TVX_OK)
            edited.result = result;
    }
    const int finished = host.finish();
    if (edited.result == TVX_OK)
        edited.result = finished;
    for (size_t i = 0; i < plan.frames.size(); ++i)
        edited.copies +=
            !is_fresh(plan.frames[i]) && host.copied(plan.source.frames[i]) ? 'c' : '.';
    edited.bytes = host.stream.bytes;
    return edited;
}

// Pictures where `copies` has a 'c'.
clip copied_part(const clip& pictures, const std::string& copies)
{
    clip part;
    for (size_t i = 0; i < copies.size() && i < pictures.size(); ++i) {
        if (copies[i] == 'c')
            part.push_back(pictures[i]);
    }
    return part;
}

// Each decoder shows the copies exactly as it shows the source, and every other frame close to
// what the editor meant.
void expect_shown_as_meant(const edited_stream& edited, const footage& source)
{
    EXPECT_TRUE(decodes_to(edited.bytes, edited.meant, 35)) << edited.copies;
    const std::pair<decoded_stream, clip> judges[] = {
        {decode_with_ffmpeg(edited.bytes), source.pictures},
        {decode_with_mpeg2dec(edited.bytes), decode_with_mpeg2dec(source.stream).pictures},
    };
    for (const auto& [shown, source_shown] : judges) {
        EXPECT_EQ(worst_psnr(copied_part(shown.pictures, edited.copies),
                             copied_part(source_shown, edited.copies)),
                  identical_psnr)
            << edited.copies;
    }
}

class edits : public pre_encoded {
protected:
    static constexpr int length = 30;
    const scene filmed_shot = filmed(shot);
    const scene title = filmed({.width = width, .height = height, .seed = 7, .pan_x = -1});
    const clip camera = make_clip(filmed_shot, length);
    const clip titles = make_clip(title, length);
    // The library's GOP is shorter than those of the sources: where theirs runs on past ten frames,
    // an anchor of theirs starts one of ours as an I picture, coded again with the B pictures that
    // predict from it, up to their next I picture.
    mpeg_v_settings settings(bool mpeg2) const
    {
        mpeg_v_settings chosen = settings_for(mpeg2);
        set_gop(chosen, 10, 3);
        return chosen;
    }
};

TEST_F(edits, every_frame_shows_what_the_editor_meant)
{
    const footage closed = made_by_ffmpeg(filmed_shot, 28, true, "-g 13 -bf 2 -flags +cgop -q:v 4");
    const footage open = made_by_ffmpeg(filmed_shot, length, true, "-g 12 -bf 2 -q:v 4");
    const footage open_mpeg1 = made_by_ffmpeg(filmed_shot, length, false, "-g 12 -bf 2 -q:v 4");
    ASSERT_EQ(closed.frames[13].type, pic_type::i);
    ASSERT_EQ(open.frames[24].type, pic_type::i);
    const struct {
        edit_plan plan;
        std::string_view copies;
    } cases[] = {
        // The fresh frame becomes an anchor: the pictures that predicted from the anchors around it
        // are coded again, up to the next I picture.
        {{"closed GOP, a fresh frame", closed, "cccccccfcccccccccccccccccccc"},
         /*       */ "ccccccc......cccccccccc...cc"},
        // The title hides an I picture: its GOP is coded again.
        {{"closed GOP, a title", closed, "ccccccccccctttttcccccccccccc"},
         /*       */ "cccccccccc................cc"},
        // The leading B pictures of the next GOP lost their forward reference.
        {{"open GOP, a title", open, "cccccccccctttttttttttttccccccc"},
         /*       */ "cccccccccc..............cccccc"},
        {{"open GOP in MPEG-1, a title", open_mpeg1, "cccccccccctttttttttttttccccccc"},
         /*       */ "cccccccccc..............cccccc"},
        {{"closed GOP, a cut record", closed, "ccchcccccccccccccccccccccccc"},
         /*       */ "c............cccccccccc...cc"},
        {{"open GOP, a cut B picture", open, "ccccccccccchcccccccccccccccccc"},
         /*       */ "ccccccccccc.ccccccc.....cccccc"},
    };
    for (const auto& [plan, copies] : cases) {
        SCOPED_TRACE(plan.name);
        const edited_stream edited =
            edit(plan, settings(&plan.source != &open_mpeg1), camera, titles);
        ASSERT_EQ(edited.result, TVX_OK);
        EXPECT_EQ(edited.copies, copies);
        expect_shown_as_meant(edited, plan.source);
        const parsed_stream parsed = parse_stream(edited.bytes);
        for (const parsed_gop& gop : parsed.gops)
            EXPECT_FALSE(gop.broken_link);
        for (const int gop_length : parsed.gop_lengths())
            EXPECT_LE(gop_length, 10);
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

TEST_F(edits, a_picture_that_cannot_be_copied_needs_a_picture_of_the_host)
{
    const footage closed = made_by_ffmpeg(filmed_shot, 16, true, "-g 13 -bf 2 -flags +cgop -q:v 4");
    const edit_plan plans[] = {
        {"a fresh frame", closed, "rrrrrrrfrrrrrrrr"},
        {"a cut record", closed, "rrrHrrrrrrrrrrrr"},
    };
    const char* const errors[] = {
        "Pre-encoded frame 9 has lost its reference, and no picture to be coded from.",
        "V018:Pre-encoded frame 3 is damaged, and no picture to be coded from.",
    };
    for (size_t i = 0; i < std::size(plans); ++i) {
        SCOPED_TRACE(plans[i].name);
        EXPECT_EQ(edit(plans[i], settings(true), camera, titles).result, TVX_ERROR);
        EXPECT_THAT(log.errors(), ElementsAre(errors[i]));
        log.clear();
    }
}

TEST_F(edits, leading_b_pictures_without_a_picture_of_the_host_are_marked_broken)
{
    const footage open = made_by_ffmpeg(filmed_shot, length, true, "-g 12 -bf 2 -q:v 4");
    // Frame 23 leads the GOP of frame 24, and predicted from a frame that the title replaced.
    const edited_stream edited =
        edit({"", open, "cccccccccctttttttttttttrrrrrrr"}, settings(true), camera, titles);
    ASSERT_EQ(edited.result, TVX_OK);
    EXPECT_EQ(edited.copies, "cccccccccc.............ccccccc");

    const parsed_stream parsed = parse_stream(edited.bytes);
    const auto broken = std::ranges::find_if(parsed.gops, &parsed_gop::broken_link);
    ASSERT_NE(broken, parsed.gops.end());
    EXPECT_FALSE(broken->closed);
    EXPECT_EQ(parsed.pictures[broken->first_picture].display_index, 24);
    EXPECT_EQ(std::ranges::count_if(parsed.gops, &parsed_gop::broken_link), 1);

    // Decoders may show those pictures as they like; both show every frame all the same.
    const auto others = [](clip pictures) {
        pictures.erase(pictures.begin() + std::min<ptrdiff_t>(23, std::ssize(pictures)));
        return pictures;
    };
    for (const decoded_stream& shown :
         {decode_with_ffmpeg(edited.bytes), decode_with_mpeg2dec(edited.bytes)}) {
        EXPECT_EQ(shown.complaints, "");
        ASSERT_EQ(shown.pictures.size(), edited.meant.size());
        EXPECT_GT(worst_psnr(others(shown.pictures), others(edited.meant)), 35);
    }
}

TEST_F(edits, interlaced_high_definition_copies_stay_exact_around_fresh_frames)
{
    const scene high = filmed(
        {.width = 1920, .height = 1080, .pan_x = 3, .pan_y = 1, .grain = 2, .interlaced = true});
    const footage source =
        made_by_ffmpeg(high, 12, true, "-g 6 -bf 2 -flags +ilme+ildct -top 1 -q:v 10");
    mpeg_v_settings chosen = preset(TVX_PRESET_XDCAM_EX_1920_VBR_35);
    set_gop(chosen, 12, 3);
    // The coded picture has rows below the host's, which the copies after the fresh frame must not
    // take from it.
    const edited_stream edited =
        edit({"", source, "cccfcccccccc"}, chosen, make_clip(high, 12), {});
    ASSERT_EQ(edited.result, TVX_OK);
    EXPECT_EQ(edited.copies, "c.....cccccc");
    expect_shown_as_meant(edited, source);
}

TEST_F(edits, a_lone_field_is_coded_from_the_host_picture)
{
    // No outside encoder at hand writes field pictures.
    const footage source(random_stream({.types = "IPBBPBIBBP", .field_pictures = true}));
    const auto pair = std::ranges::find_if(source.frames, [](const coded_frame& frame) {
        return frame.type == pic_type::p && second_field(frame) < frame.bytes.size();
    });
    ASSERT_NE(pair, source.frames.end());
    const size_t lone = pair - source.frames.begin();
    std::string frames(source.frames.size(), 'c');
    frames[lone] = 'l';

    const mpeg_v_settings chosen = settings_for(true, 96, 96);
    const edited_stream edited = edit({"", source, frames}, chosen, {}, {});
    ASSERT_EQ(edited.result, TVX_OK);
    EXPECT_EQ(edited.copies, "c.......cc");
    expect_shown_as_meant(edited, source);

    frames[lone] = 'L';
    EXPECT_EQ(edit({"", source, frames}, chosen, {}, {}).result, TVX_ERROR);
    EXPECT_THAT(log.errors(), ElementsAre("V018:Pre-encoded frame " + std::to_string(lone) +
                                          " is damaged, and no picture to be coded from."));
}

} // namespace
} // namespace tarvex::test
