// What the frame calls do with a picture and its records, and the order of the calls.
#include "support/encoder_host.h"
#include "support/lent_records.h"
#include "support/outside_decoder.h"
#include "support/stream_parser.h"

#include <gmock/gmock.h>

#include <numeric>

namespace tarvex::test {
namespace {

// Some tests below write 64 by 64 as plain numbers, so a new size must be changed there too. The
// height must stay even in the chroma planes as well, as the tests on fields pair each even row
// with the odd row after it.
constexpr scene shot{.width = 64, .height = 64, .pan_x = 3, .interlaced = true};
// Compared for equality and not used as a mask: a frame that comes back with TVX_RECORD_RETURNED
// alone holds no picture from the encoder.
constexpr uint32_t written = TVX_RECORD_RETURNED | TVX_RECORD_WRITTEN;

// The features replace the preset's flags instead of adding to them, so a test runs with just
// those it names. Top field first is fixed here because the tests on field order and on repeated
// fields reckon from it.
mpeg_v_settings small_settings(uint32_t features = 0)
{
    mpeg_v_settings settings = preset(TVX_PRESET_DVD, shot.width, shot.height);
    set_constant_quantiser(settings, 3);
    settings.topfirst = 1;
    settings.feature_flags = features;
    return settings;
}

// Codes the frames, and returns each as the encoder saw it.
clip seen_pictures(const mpeg_v_settings& settings, const clip& source,
                   std::vector<uint32_t> flags = {})
{
    // A short list is filled up with 0, so a test names flags only up to the last frame that needs
    // one.
    flags.resize(source.size());
    // The encoder holds the address of each frame until it gives it back, often some calls later.
    // A deque leaves its elements in place when it grows at the end, where a vector would move
    // them.
    std::deque<received_frame> frames;
    const encoded_stream coded = encode(settings, source, {.extras = [&](int i) {
                                            // The first picture sets the format for all the host
                                            // frames, so the clip must not be empty and must not
                                            // begin with an empty picture.
                                            host_frame& frame = frames.emplace_back(
                                                shot.width, shot.height, source[0].format);
                                            return frame_extras{flags[i], {{PF_OUT_FRAME, &frame}}};
                                        }});
    EXPECT_EQ(coded.result, TVX_OK);
    clip seen;
    // A frame that came back unwritten stands as an empty picture. The result thus keeps one entry
    // for each source frame, and a test can compare the two by index.
    for (const received_frame& frame : frames)
        seen.push_back(frame.flags == written ? frame.contents() : picture{});
    return seen;
}

// Row y of every plane of the result is row `from(y, rows)` of the source.
picture with_rows(const picture& source, int (*from)(int y, int rows))
{
    // The copy gives the result its size and format. Rows are read from the source and never from
    // the result, so a row that has already been replaced cannot be picked up again.
    picture result = source;
    for (int i = 0; i < 3; ++i) {
        // The mapping gets the row count of its own plane, so a clamp at the last row also holds
        // in 4:2:0, where 64 luma rows go with 32 chroma rows.
        const plane_desc plane = source.plane(i);
        for (int y = 0; y < plane.height; ++y)
            std::copy_n(plane.row(from(y, plane.height)), plane.width, result.plane(i).row(y));
    }
    return result;
}

TEST(intake, moves_a_picture_of_the_other_field_order_by_one_line)
{
    const clip source = make_clip(shot, 3);
    // Row 0 has no row above it and stays; row 1 takes row 0, row 2 takes row 1, and so on. The
    // mapping for the other direction repeats the last row in the same way.
    const auto down = [](int y, int) { return std::max(y - 1, 0); };
    const auto up = [](int y, int rows) { return std::min(y + 1, rows - 1); };

    mpeg_v_settings settings = small_settings();
    // The sequence is top field first. The first frame says otherwise and moves down a line; the
    // second agrees, and the third says nothing, so both stay as they are.
    EXPECT_EQ(seen_pictures(settings, source, {PF_BOTTOM_FIELD_FIRST, PF_TOP_FIELD_FIRST, 0}),
              (clip{with_rows(source[0], down), source[1], source[2]}));

    // Now the sequence is bottom field first, while the feature declares unmarked input to be top
    // first. Frame 0 therefore moves up. PF_NO_FIELD_ORDER exempts frame 1, and the flag of frame
    // 2 outranks the feature and agrees with the sequence.
    settings = small_settings(TVX_FEATURE_INPUT_TOP_FIRST);
    settings.topfirst = 0;
    EXPECT_EQ(seen_pictures(settings, source, {0, PF_NO_FIELD_ORDER, PF_BOTTOM_FIELD_FIRST}),
              (clip{with_rows(source[0], up), source[1], source[2]}));
}

TEST(intake, fills_a_frame_without_picture_from_the_one_before)
{
    scene shot_422 = shot;
    shot_422.format = chroma::yuv422;
    const clip source = make_clip(shot_422, 7);
    mpeg_v_settings settings = small_settings();
    make_422(settings);
    set_gop(settings, 12, 4);

    // I B B B P B P: the first B frame is skipped, and nothing needs its planes.
    const uint32_t none = PF_NO_PICTURE;
    // The empty entries hold the places of frames 2, 4 and 5, which are sent without samples.
    // Their pictures in the source are never used.
    const clip given{source[0], source[1], {}, source[3], {}, {}, source[6]};
    // Rows 0 and 1 both come from row 1, rows 2 and 3 from row 3. With the top field first, the
    // odd rows are the later field, so the repeat shows the last moment of the picture before it.
    const auto second_field = [](int y, int) { return y | 1; };
    // Frame 2 is not the first B of its group, so it is filled from frame 1. Frame 4 is a P
    // picture, which later pictures predict from, and is filled from frame 3. Frame 5 is the first
    // B after it and comes back unwritten.
    EXPECT_EQ(seen_pictures(settings, given, {0, 0, none, 0, none, none, 0}),
              (clip{source[0],
                    source[1],
                    with_rows(source[1], second_field),
                    source[3],
                    with_rows(source[3], second_field),
                    {},
                    source[6]}));
}

// Before the first picture there is none to repeat: the frame is refused, codes nothing and gives
// its host frames back unwritten, and the run goes on.
TEST(intake, refuses_a_frame_without_picture_before_any_picture)
{
    const std::string refusal =
        "tarvexVideoPutFrame: PF_NO_PICTURE before any picture, which it would repeat.";
    const clip source = make_clip(shot, 2);
    for (const uint32_t features : {0u, uint32_t{TVX_FEATURE_NO_THREADS}}) {
        SCOPED_TRACE(features);
        const message_log log;
        encoder_host host(small_settings(features));
        received_frame seen(shot.width, shot.height, chroma::yuv420);
        received_frame rebuilt(shot.width, shot.height, chroma::yuv420);
        // Two receivers are lent, so a refusal that gave back just the first of them would show.
        EXPECT_EQ(host.put({}, {PF_NO_PICTURE, {{PF_OUT_FRAME, &seen}, {PF_OUT_FRAME2, &rebuilt}}}),
                  TVX_ERROR);
        EXPECT_EQ(seen.flags, TVX_RECORD_RETURNED);
        EXPECT_EQ(rebuilt.flags, TVX_RECORD_RETURNED);
        // The refused frame before this one must not count as a picture, or this call would find
        // something to repeat.
        EXPECT_EQ(host.put({}, {.flags = PF_NO_PICTURE}), TVX_ERROR);
        EXPECT_THAT(log.errors(), testing::ElementsAre(refusal, refusal));

        // Now there is a picture to repeat.
        EXPECT_EQ(host.put(source[0]), TVX_OK);
        EXPECT_EQ(host.put(source[1]), TVX_OK);
        EXPECT_EQ(host.put({}, {.flags = PF_NO_PICTURE}), TVX_OK);
        EXPECT_EQ(host.finish(), TVX_OK);
        // Two pictures and one repeat make three; the two refused frames add nothing to the stream
        // or to the reconstruction.
        EXPECT_EQ(parse_stream(host.stream.bytes).pictures.size(), 3U);
        EXPECT_EQ(host.reconstruction().size(), 3U);
        EXPECT_TRUE(decodes_to(host.stream.bytes, host.reconstruction()));
        // Still two messages: the same call after a picture is accepted without an error.
        EXPECT_THAT(log.errors(), testing::ElementsAre(refusal, refusal));
    }

    // A run of such frames alone writes nothing.
    const message_log log;
    encoder_host host(small_settings());
    EXPECT_EQ(host.put({}, {.flags = PF_NO_PICTURE}), TVX_ERROR);
    // Ending a run without pictures is no error, and not even a sequence header may be written for
    // it.
    EXPECT_EQ(host.finish(), TVX_OK);
    EXPECT_THAT(host.stream.bytes, testing::IsEmpty());
}

// A dropped frame gives its records back unwritten: the host may be waiting for them.
TEST(intake, drops_every_nth_frame_and_gives_its_records_back)
{
    const clip source = make_clip(shot, 8);
    // Where the dropping starts depends on the interval: 4 drops frames 1 and 5, while 3 drops 0,
    // 3 and 6. With 1 every frame goes, so nothing is coded at all.
    for (const auto& [interval, dropped] :
         {std::pair{4, std::vector{1, 5}}, {3, {0, 3, 6}}, {1, {0, 1, 2, 3, 4, 5, 6, 7}}}) {
        SCOPED_TRACE(interval);
        mpeg_v_settings settings = small_settings();
        settings.frame_skip_interval = interval;
        clip expected = source;
        for (const int frame : dropped)
            expected[frame] = {};
        EXPECT_EQ(seen_pictures(settings, source), expected);

        // Declared outside the block of the host, so the records outlive the encoder, and the
        // counts after the block include what is given back as late as its destruction.
        lent_records lent;
        {
            encoder_host host(settings);
            for (int frame = 0; frame < std::ssize(source); ++frame) {
                const std::vector<uint8_t> caption(3, static_cast<uint8_t>('a' + frame));
                EXPECT_EQ(
                    host.put(source[frame],
                             {.records = {{PF_OUT_FRAME, lent.frame({shot.width, shot.height})},
                                          {PF_USER_DATA, lent.user_data(caption, frame % 2)}}}),
                    TVX_OK);
                lent.collect();
            }
            EXPECT_EQ(host.finish(), TVX_OK);
            lent.collect();
#ifndef _WIN32 // the outside decoders run on Linux only
            // With interval 1 all eight frames are dropped and there is no picture for a decoder
            // to show.
            if (dropped.size() < source.size()) {
                EXPECT_TRUE(decodes_to(host.stream.bytes, host.reconstruction()));
            }
#endif
        }
        // Both counts are needed: a record that never comes back leaves the host waiting, and one
        // that comes back twice could be reused while it is already lent out again.
        EXPECT_EQ(lent.never_returned(), 0);
        EXPECT_EQ(lent.returned_twice(), 0);
    }
}

TEST(intake, smooths_the_source_only_when_asked)
{
    const clip noisy{render({.width = 64, .height = 64, .grain = 6}, 0)};
    const clip clean{render({.width = 64, .height = 64}, 0)};
    // Measures how near the picture the encoder saw is to the one without grain. Smoothing that
    // removes grain raises the value, and coding loss has no part in it.
    const auto likeness = [&](const mpeg_v_settings& settings, uint32_t flags = 0) {
        return luma_psnr(seen_pictures(settings, noisy, {flags}), clean);
    };
    mpeg_v_settings settings = small_settings();
    make_progressive(settings);
    const double untouched = luma_psnr(noisy, clean);
    // Exact equality of doubles is meant: untouched samples give the very same sum.
    EXPECT_EQ(likeness(settings), untouched);
    EXPECT_GT(likeness(settings, PF_LOW_PASS), untouched + 1);

    settings.smooth_strength = 4;
    EXPECT_GT(likeness(settings), untouched + 1);
    // Set back to 0, so that the gain below can come from the feature flag alone.
    settings.smooth_strength = 0;
    settings.feature_flags = TVX_FEATURE_ADAPTIVE_SMOOTHING;
    EXPECT_GT(likeness(settings), untouched + 1);
}

TEST(intake, smooth_strength_above_0_counts_only_its_low_four_bits)
{
    const clip noisy{render({.width = 64, .height = 64, .grain = 6}, 0)};
    mpeg_v_settings settings = small_settings();
    make_progressive(settings);
    const auto seen = [&](int strength) {
        settings.smooth_strength = strength;
        return seen_pictures(settings, noisy);
    };
    // The sign is tested before the bits are taken: the low four bits of -1 are 15, yet no
    // smoothing happens.
    EXPECT_EQ(seen(-1), noisy);
    EXPECT_EQ(seen(INT32_MIN), noisy);
    // 19 is 16 + 3, so its low bits give 3; those of INT32_MAX give 15.
    EXPECT_EQ(seen(19), seen(3));
    EXPECT_EQ(seen(INT32_MAX), seen(15));
    // 16 is the lightest strength, not none.
    const clip lightest = seen(16);
    // 16 and 32 both have low bits of 0, but they are above 0 and so still smooth. The result
    // differs from the source and from strength 1.
    EXPECT_EQ(lightest, seen(32));
    EXPECT_NE(lightest, noisy);
    EXPECT_NE(lightest, seen(1));
}

TEST(intake, smooths_the_fields_of_an_interlaced_picture_apart)
{
    // Even luma rows are 100 and odd ones 140. Each field is flat by itself, so a filter that
    // stays within a field changes nothing, while one that mixes neighbouring rows of the frame
    // must.
    picture striped(shot.width, shot.height, chroma::yuv420, 100);
    for (int y = 1; y < shot.height; y += 2)
        std::fill_n(striped.plane(0).row(y), shot.width, 140);
    mpeg_v_settings settings = small_settings();
    settings.smooth_strength = 9;
    EXPECT_EQ(seen_pictures(settings, {striped}), clip{striped});
    make_progressive(settings);
    EXPECT_NE(seen_pictures(settings, {striped}), clip{striped});
}

TEST(intake, skips_the_frames_that_their_tags_call_repeats)
{
    // I B B P B B P: a repeat of the I picture, then a whole group of repeats.
    std::array<frame_tag, 7> tags{};
    // Frame 0 carries the tag although nothing comes before it, and must still be coded. Frames 2
    // and 3 are the only ones without it.
    for (const int frame : {0, 1, 4, 5, 6})
        tags[frame].repeat = 1;
    mpeg_v_settings settings = small_settings();
    make_progressive(settings);
    const clip source = make_clip(shot, tags.size());
    const auto tagged = [&](int frame) { return frame_extras{0, {{PF_FRAME_TAG, &tags[frame]}}}; };
    const clip shown = encode(settings, source, {.extras = tagged}).reconstruction;

    // Entry i is the source frame that should be on show at time i: frame 1 repeats 0, and frames
    // 4 to 6 all hold frame 3, including the place where the next P picture would be.
    constexpr std::array shows{0, 0, 2, 3, 3, 3, 3};
    ASSERT_EQ(shown.size(), shows.size());
    for (size_t frame = 0; frame < shows.size(); ++frame)
        EXPECT_GT(psnr(shown[frame], source[shows[frame]], 0), 38) << frame;
}

TEST(intake, previews_a_picture_without_coding_it)
{
    for (const chroma format : {chroma::yuv420, chroma::yuv422}) {
        mpeg_v_settings settings = small_settings();
        if (format == chroma::yuv422)
            make_422(settings);
        // At 40 by 24 the picture is smaller than the 64 by 64 of the settings, so a preview is
        // not bound to the coded size.
        const picture small = noise_picture(40, 24, format, 1);
        received_frame exact(40, 24, format), larger(64, 64, format), unknown(40, 24, format);
        unknown.fourcc = TVX_FOURCC_ARGB;

        encoder_host host(settings);
        const auto preview = [&](host_frame& first, host_frame& second) {
            return host.put(small,
                            {PF_PREVIEW, {{PF_OUT_FRAME, &first}, {PF_OUT_FRAME2, &second}}});
        };
        EXPECT_EQ(preview(exact, larger), TVX_OK);
        EXPECT_EQ(exact.contents(), small);
        EXPECT_EQ(larger.flags, written);
        // A receiver whose format cannot be filled comes back unwritten, but does not make the
        // call fail.
        EXPECT_EQ(preview(unknown, larger), TVX_OK);
        EXPECT_EQ(unknown.flags, uint32_t{TVX_RECORD_RETURNED});
        EXPECT_EQ(host.finish(), TVX_OK);
        EXPECT_THAT(host.stream.records<bs_frame_info>(BS_INFO_FRAME), testing::IsEmpty());
    }
}

TEST(intake, takes_packed_pictures_through_all_three_calls)
{
    // 40 is not a multiple of 16. The lines in the buffer are 48 pixels apart, which is 40 rounded
    // up to whole macroblocks.
    mpeg_v_settings settings = preset(TVX_PRESET_DVD, 40, 32);
    std::vector<uint8_t> pixels(4 * 48 * 32);
    std::iota(pixels.begin(), pixels.end(), uint8_t{0});

    // Each call gets an encoder of its own, so the streams can be compared byte for byte. The
    // settings are captured by reference, so the flag added further down reaches the later run.
    const auto stream_of = [&](auto call) {
        encoder_host host(settings);
        EXPECT_EQ(call(host.instance), TVX_OK);
        EXPECT_EQ(host.finish(), TVX_OK);
        return host.stream.bytes;
    };
    const auto with_fourcc = [&](uint32_t fourcc) {
        // Without a record array the flag for a record means nothing.
        return stream_of([&](encoder_context* instance) {
            return tarvexVideoPutFrame(instance, pixels.data(), 4 * 48, 40, 32, fourcc,
                                       PF_OUT_FRAME, nullptr);
        });
    };
    // This stream is the yardstick: tarvexVideoPut gets nothing but a pointer, so equal bytes show
    // that it takes BGRA with lines of 4 * 48 bytes and the size from the settings.
    const std::vector<uint8_t> full_range = with_fourcc(TVX_FOURCC_BGRA);
    EXPECT_EQ(full_range,
              stream_of([&](auto* instance) { return tarvexVideoPut(instance, pixels.data()); }));

    // The release callback counts in the frame's reserved field, so a count of 1 after the run
    // means it was released exactly once.
    mpeg_v_frame frame{
        pixels.data(),   4 * 48, 40, 32,
        TVX_FOURCC_BGRA, 0,      0,  [](mpeg_v_frame* released) { ++released->reserved; }};
    EXPECT_EQ(full_range, stream_of([&](auto* instance) {
                  return tarvexVideoPutFrameV(instance, &frame, nullptr);
              }));
    EXPECT_EQ(frame.reserved, 1);

    const std::vector<uint8_t> studio_range = with_fourcc(TVX_FOURCC_R32C);
    EXPECT_NE(studio_range, full_range);
    // With the feature, BGRA samples are read in the range that TVX_FOURCC_R32C stands for without
    // it, so the same pixels must give the same stream.
    settings.feature_flags |= TVX_FEATURE_STUDIO_RANGE_INPUT;
    EXPECT_EQ(with_fourcc(TVX_FOURCC_BGRA), studio_range);
}

TEST(intake, refuses_a_bad_frame_and_stays_usable)
{
    const clip source = make_clip(shot, 12);
    for (const uint32_t features : {0, +TVX_FEATURE_NO_THREADS}) {
        const message_log log;
        encoder_host host(small_settings(features));
        for (const picture& frame : source) {
            received_frame receiver(shot.width, shot.height, chroma::yuv420);
            user_data_rec data{};
            optional_frame_rec optional{};
            // The array holds void pointers, so the receiver must be converted to host_frame
            // first: the library can only read it back as that type. The third record is there for
            // the calls that set PF_OPTIONAL.
            const std::array<void*, 3> records{static_cast<host_frame*>(&receiver), &data,
                                               &optional};
            const auto put = [&](const uint8_t* pixels, uint32_t fourcc, uint32_t flags) {
                // The flags are cleared before each call and checked straight after it, so the
                // records must come back within the call itself.
                receiver.flags = data.flags = 0;
                const int result =
                    tarvexVideoPutFrame(host.instance, pixels, 64, 64, 64, fourcc,
                                        flags | PF_OUT_FRAME | PF_USER_DATA, records.data());
                EXPECT_EQ(receiver.flags, uint32_t{TVX_RECORD_RETURNED});
                EXPECT_EQ(data.flags, uint32_t{TVX_RECORD_RETURNED});
                return result;
            };
            EXPECT_EQ(put(frame.samples.data(), TVX_FOURCC('N', 'V', '1', '2'), 0), TVX_ERROR);
            EXPECT_EQ(put(nullptr, TVX_FOURCC_I420, 0), TVX_ERROR);
            EXPECT_EQ(put(nullptr, TVX_FOURCC_I420, PF_OPTIONAL), TVX_OK);
            EXPECT_EQ(host.put(frame), TVX_OK);
        }
        EXPECT_EQ(host.finish(), TVX_OK);
        // The unknown format and the missing picture give one message each, 24 for 12 frames; the
        // optional frame is left out silently.
        EXPECT_EQ(log.errors().size(), 2 * source.size());
        // Equal to a run that got the good frames alone, so the refused and optional calls leave
        // no trace in the coding state.
        EXPECT_EQ(host.stream.bytes, encode(small_settings(features), source).bytes());
    }
}

TEST(intake, refuses_calls_out_of_order)
{
    const message_log log;
    const std::vector<uint8_t> pixels(4 * 64 * 64);
    mpeg_v_settings settings = small_settings();
    output_stream stream;
    encoder_context* instance =
        tarvexVideoNew(message_log::get_rc, &settings, 0, TVX_CPU_DETECT, 0, 0);

    EXPECT_EQ(tarvexVideoPut(instance, pixels.data()), TVX_ERROR);
    EXPECT_EQ(tarvexVideoInit(instance, &stream, 0, nullptr), TVX_OK);
    EXPECT_EQ(tarvexVideoInit(instance, &stream, 0, nullptr), TVX_ERROR);
    EXPECT_EQ(tarvexVideoPut(instance, pixels.data()), TVX_OK);
    EXPECT_EQ(tarvexVideoDone(instance, 0), TVX_OK);
    EXPECT_EQ(tarvexVideoPut(instance, pixels.data()), TVX_ERROR);
    // Ending twice is allowed, unlike a second tarvexVideoInit, which is refused both during the
    // run and after it.
    EXPECT_EQ(tarvexVideoDone(instance, 0), TVX_OK);
    EXPECT_EQ(tarvexVideoInit(instance, &stream, 0, nullptr), TVX_ERROR);
    tarvexVideoFree(instance);
    // Only the one put between init and done was accepted, so the stream holds a single picture.
    EXPECT_EQ(parse_stream(stream.bytes).coded_types(), "I");
}

// Pictures of changing size leave old samples around them, so even the choice of slots would show.
TEST(intake, gives_the_same_bytes_however_the_threads_run)
{
    clip source = make_clip({.width = 64, .height = 64, .grain = 3}, 140);
    // Pictures 3, 8, 13 and so on are 32 by 48 in a 64 by 64 stream, each with noise of its own
    // seed.
    for (size_t i = 3; i < source.size(); i += 5)
        source[i] = noise_picture(32, 48, chroma::yuv420, i);
    mpeg_v_settings settings = small_settings(TVX_FEATURE_THUMBNAIL_SCENE_CUTS);
    set_variable_rate(settings, 300'000, 600'000);
    rate_change_rec faster{900'000, 500'000, 0};
    vbv_target_rec target{0, 100'000, 6};
    const host_options options{.extras = [&](int frame) {
        frame_extras extras{frame % 9 == 0 ? uint32_t{PF_SKIP_FIRST_B} : 0, {}};
        if (frame == 50)
            extras.records = {{PF_RATE_CHANGE, &faster}, {PF_VBV_TARGET, &target}};
        return extras;
    }};
    const encoded_stream first = encode(settings, source, options);
    ASSERT_EQ(first.result, TVX_OK);
    // A race need not show in one run, so several are held against the first. The comparison sits
    // inside EXPECT_TRUE, which keeps a failure from printing whole streams.
    for (int run = 0; run < 5; ++run)
        EXPECT_TRUE(encode(settings, source, options).bytes() == first.bytes());
}

} // namespace
} // namespace tarvex::test
