// The optional and the extreme parts of the syntax, through the public interface.
#include "support/encoder_host.h"
#include "support/message_log.h"
#include "support/outside_decoder.h"
#include "support/standard_output.h"
#include "support/stream_parser.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace tarvex::test {
namespace {

using bytes = std::vector<uint8_t>;

// Every clip and preset here shares this size of 6 by 4 macroblocks, except in the tests of shapes
// and sizes. The display extension test also takes `height` as the value that a display size of 0
// must turn into.
constexpr int width = 96;
constexpr int height = 64;

// The clip has the size that `small` sets, so the two go together in one `encode`. A test that
// calls `make_422` has to ask for the same format here.
clip short_clip(int frames, chroma format = chroma::yuv420)
{
    return make_clip(
        {.width = width, .height = height, .format = format, .grain = 4, .interlaced = true},
        frames);
}

// Groups of 6 with a reference every 3 frames, and a sequence header with each group. A clip of 7
// frames therefore reaches a second group and a second header, which the tests with
// `short_clip(7)` count on.
mpeg_v_settings small(int code = TVX_PRESET_MPEG2)
{
    mpeg_v_settings settings = preset(code, width, height);
    set_gop(settings, 6, 3);
    set_constant_quantiser(settings, 3);
    settings.write_sequence_header = 1;
    return settings;
}

// The 4:2:2 profile and the unlimited level let the tests ask for up to 4160 columns or lines, so
// that the syntax sets the limit and not a level.
mpeg_v_settings unlimited_mpeg2(int columns, int lines)
{
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, columns, lines);
    settings.profile = TVX_PROFILE_422;
    settings.level = TVX_LEVEL_UNLIMITED;
    set_constant_quantiser(settings, 6);
    return settings;
}

// The record points into `data` and copies nothing, so the bytes must outlive the `encode` call
// that is given the record. A temporary would leave it dangling.
user_data_rec record_of(const bytes& data)
{
    return {0, nullptr, static_cast<int32_t>(data.size()), data.data()};
}

// A failed run is reported as such before its bytes are decoded. Otherwise the decoded pictures
// have to match the reconstruction that the library handed back, so this does not work on a run
// with `reconstruct` off.
testing::AssertionResult plays(const encoded_stream& encoded)
{
    if (encoded.result != TVX_OK)
        return testing::AssertionFailure() << "the encoder failed";
    return decodes_to(encoded.bytes(), encoded.reconstruction);
}

TEST(syntax, does_not_depend_on_the_chunk_size)
{
    // Stuffing, user data, matrices and skipped pictures all cross the ends of chunks.
    mpeg_v_settings settings = small();
    // Takes the place of the constant quantiser from `small`, because stuffing needs a rate to be
    // kept.
    set_constant_rate(settings, 2'000'000);
    settings.feature_flags |= TVX_FEATURE_TIME_CODE_DATA;
    settings.load_intra_matrix = TVX_LOAD_LUMA_MATRIX;
    std::fill_n(settings.intra_matrix, 64, 20);
    const bytes text(100, 'x');
    const clip source = short_clip(8);

    // Each run builds its own record and extras, so that nothing a run might leave in them reaches
    // the next one. The inner lambda holds them by reference, which is sound because `encode`
    // returns before they go. `extras` has one entry per frame of the clip and must grow with it.
    const auto run = [&](uint32_t chunk_size) {
        user_data_rec data = record_of(text);
        std::array<frame_extras, 8> extras;
        extras[1].records[PF_USER_DATA] = &data;
        extras[6].flags = PF_SKIP_ALL_B;
        return encode(settings, source, {.chunk_size = chunk_size, .extras = [&](int frame) {
                                             return extras[frame];
                                         }});
    };
    // Eight pictures at 2 Mbit/s and 25 per second come to about 80,000 bytes, so a chunk of
    // 1,048,576 holds the whole stream and no chunk ends within it.
    const encoded_stream whole = run(1 << 20);
    ASSERT_EQ(whole.result, TVX_OK);
    // As 17 and 255 are odd, the ends of their chunks fall at changing offsets within a word,
    // while 16 and 2048 keep them aligned.
    for (const uint32_t chunk_size : {16, 17, 255, 2048}) {
        const encoded_stream chunked = run(chunk_size);
        EXPECT_EQ(chunked.bytes(), whole.bytes()) << chunk_size;
        for (const auto& note : chunked.stream.notifications) {
            // Up to this id a notification's number is also the last byte of the start code that
            // it announces. Its position counts from the start of the stream and not of the chunk,
            // so it can index the bytes of the unchunked run.
            if (note.id <= BS_INFO_GOP_HEADER) {
                const bytes code{0, 0, 1, static_cast<uint8_t>(note.id)};
                ASSERT_TRUE(std::equal(code.begin(), code.end(), &whole.bytes()[note.position]));
            }
        }
    }
    // One byte below the minimum must fail the run rather than be rounded up.
    EXPECT_EQ(run(TVX_MIN_CHUNK_SIZE - 1).result, TVX_ERROR);
}

// Seven frames give two sequence headers. The first carries the text under both options, the
// second only under the one that repeats it.
TEST(syntax, carries_sequence_user_data_once_or_always)
{
    const bytes text{'t', 'a', 'p', 'e', ' ', '7'};
    for (const uint32_t option : {TVX_INIT_USER_DATA_ONCE, TVX_INIT_USER_DATA_ALWAYS}) {
        user_data_rec data = record_of(text);
        const encoded_stream encoded =
            encode(small(), short_clip(7), {.init_options = option, .init_list = {&data}});
        EXPECT_TRUE(plays(encoded));

        const auto sequences = parse_stream(encoded.bytes()).sequences;
        ASSERT_EQ(sequences.size(), 2u);
        EXPECT_EQ(sequences[0].user_data, parsed_user_data{text});
        EXPECT_EQ(sequences[1].user_data.size(), option == TVX_INIT_USER_DATA_ALWAYS ? 1u : 0u);
    }
}

TEST(syntax, leaves_out_sequence_user_data_with_a_start_code_and_says_so)
{
    const message_log log;
    // 0, 0, 1, 0xb3 is the start code of a sequence header, so a decoder would take the middle of
    // this text for a new header.
    const bytes text{'a', 0, 0, 1, 0xb3, 'b'};
    user_data_rec data = record_of(text);
    const encoded_stream encoded = encode(
        small(), short_clip(7), {.init_options = TVX_INIT_USER_DATA_ALWAYS, .init_list = {&data}});
    EXPECT_TRUE(plays(encoded));
    for (const parsed_sequence& sequence : parse_stream(encoded.bytes()).sequences)
        EXPECT_TRUE(sequence.user_data.empty());
    // `ElementsAre` with one matcher asks for exactly one warning, although there are two headers
    // at which the data would have been written.
    EXPECT_THAT(log.warnings(), testing::ElementsAre(testing::HasSubstr("holds a start code")));
}

// A fresh stream starts with its sequence header, whatever number its time code starts from.
TEST(syntax, a_fresh_stream_starts_with_a_sequence_header)
{
    for (const int offset : {0, 7, 100}) {
        // `int{...}` gives both entries the type of the plain 0. Without it the braced list has
        // two types and the loop does not compile.
        for (const uint32_t features : {0, int{TVX_FEATURE_LEADING_B_AT_START}}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", features " << features);
            mpeg_v_settings settings = small();
            // With the repeated headers off, the only one left is that of the stream's start,
            // hence the single sequence below.
            settings.write_sequence_header = 0;
            settings.temporal_offset = offset;
            settings.feature_flags |= features;
            const encoded_stream encoded = encode(settings, short_clip(13));
            EXPECT_TRUE(plays(encoded));
            const parsed_stream parsed = parse_stream(encoded.bytes());
            ASSERT_EQ(parsed.sequences.size(), 1u);
            EXPECT_EQ(parsed.sequences[0].offset, 0u);
            // At 25 pictures per second an offset of 7 starts at picture 7, and one of 100 is four
            // whole seconds and starts at picture 0.
            EXPECT_EQ(parsed.gops.at(0).time.pictures, offset % 25);
        }
    }
}

// Field pictures are not coded. The host hears of it once, and not in its own standard output.
TEST(syntax, other_picture_structures_are_coded_as_frame_pictures)
{
    for (const int fieldpic : {1, 2, 3, -1}) {
        SCOPED_TRACE(fieldpic);
        const message_log log;
        mpeg_v_settings settings = small();
        settings.fieldpic = fieldpic;
        const clip source = short_clip(8);
        // Declared outside the lambda, because `standard_output_of` returns only what was printed
        // while the encoder ran.
        encoded_stream encoded;
        EXPECT_EQ(standard_output_of([&] { encoded = encode(settings, source); }), "");
        EXPECT_TRUE(plays(encoded));

        const parsed_stream parsed = parse_stream(encoded.bytes());
        EXPECT_EQ(parsed.pictures.size(), source.size());
        // In the picture coding extension 3 stands for a frame picture, 1 and 2 for a top and a
        // bottom field.
        for (const parsed_picture& coded : parsed.pictures)
            EXPECT_EQ(coded.picture_structure, 3);
        // The warning has to come once for the run and not once for each of the 8 pictures. A
        // `fieldpic` of 1 is accepted without one.
        const auto announced = std::ranges::count(log.warnings(), "FIELD_PICTURE : UNSUPPORTED");
        EXPECT_EQ(announced, fieldpic == 1 ? 0 : 1);
    }
}

// ISO/IEC 13818-2 forbids a bit_rate of 0. Without a rate of its own a stream names its level's.
TEST(syntax, a_stream_without_a_rate_names_that_of_its_level)
{
    const struct {
        int profile, level;
        int64_t bit_rate;
    } cases[]{{TVX_PROFILE_MAIN, TVX_LEVEL_MAIN, 15'000'000},
              {TVX_PROFILE_MAIN, TVX_LEVEL_HIGH, 80'000'000},
              {TVX_PROFILE_422, TVX_LEVEL_UNLIMITED, 300'000'000}};
    for (const auto& [profile, level, bit_rate] : cases) {
        SCOPED_TRACE(testing::Message() << profile << '@' << level);
        mpeg_v_settings settings = small();
        settings.profile = profile;
        settings.level = level;
        set_constant_quantiser(settings, 5, TVX_RATE_CQT);
        // The rates are cleared after the helpers have run, so that none which a helper or the
        // preset has set is left to be written.
        settings.bit_rate = settings.avg_bit_rate = settings.max_bit_rate = 0;
        settings.min_bit_rate = 0;
        const encoded_stream encoded = encode(settings, short_clip(7));
        EXPECT_TRUE(plays(encoded));
        // The second header, at frame 6, must name the same rate as the first.
        for (const parsed_sequence& sequence : parse_stream(encoded.bytes()).sequences)
            EXPECT_EQ(sequence.bit_rate, bit_rate);
    }
}

TEST(syntax, keeps_user_data_and_time_codes_with_their_frames)
{
    mpeg_v_settings settings = small(TVX_PRESET_SVCD);
    settings.feature_flags |= TVX_FEATURE_TIME_CODE_DATA;
    // The first record is plain. The second holds a start code prefix in its middle and is left
    // out whole. The third ends in zeros and is still carried. The last begins with the user data
    // start code itself, and is carried from the byte after it. `carried` gives the first byte to
    // expect, or nothing where no block is written.
    const std::array<bytes, 4> given{bytes{'I'}, {'B', 0, 0, 1}, {'b', 0, 0}, {0, 0, 1, 0xb2, 'P'}};
    const std::array<bytes, 4> carried{bytes{'I'}, {}, {'b'}, {'P'}};
    std::array<user_data_rec, 4> records;
    std::ranges::transform(given, records.begin(), record_of);

    const encoded_stream encoded = encode(
        settings, short_clip(4), {.frame_number_offset = 12, .extras = [&](int frame) {
                                      return frame_extras{0, {{PF_USER_DATA, &records[frame]}}};
                                  }});
    EXPECT_TRUE(plays(encoded));

    // The pictures are coded in the order 0, 3, 1, 2, so they have to be sorted for display before
    // the index can stand for the frame that the host gave.
    const auto pictures = parse_stream(encoded.bytes()).in_display_order();
    for (size_t frame = 0; frame < 4; ++frame) {
        const parsed_user_data& blocks = pictures.at(frame).user_data;
        const bool has_scan_information = frame == 0;
        // The blocks come as time code, scan information and host data. That makes 3 for frame 0,
        // 1 for frame 1, whose record is left out, and 2 each for frames 2 and 3.
        ASSERT_EQ(blocks.size(), 1u + has_scan_information + !carried[frame].empty()) << frame;
        // The digits are BCD. An offset of 12 gives 0x12 for frame 0 and 0x15 for frame 3, and
        // four frames never carry into the tens, so plain addition will do.
        EXPECT_EQ(blocks[0].at(3), 0x12 + frame);
        if (has_scan_information) {
            EXPECT_EQ(blocks[1].size(), 14u);
        }
        if (!carried[frame].empty()) {
            EXPECT_EQ(blocks.back().at(0), carried[frame][0]);
        }
    }
    for (const auto& record : encoded.stream.records<bs_picture_info>(BS_INFO_PICTURE)) {
        // The time code counts as user data, so the flag is set even for the frame whose own
        // record is left out.
        EXPECT_TRUE(record.header_flags & TVX_HEADER_PICTURE_USER_DATA);
        EXPECT_EQ((record.header_flags & TVX_HEADER_SCAN_INFO) != 0,
                  record.picture_type == TVX_PICTURE_I);
    }
}

// The frame digits count the pictures of a second as they are shown, in pairs above 30 per second.
TEST(syntax, time_code_digits_count_at_the_rate_shown)
{
    const struct {
        int pulldown;
        bool progressive_sequence;
        int digits; // that a second has
    } cases[]{{TVX_PULLDOWN_NONE, false, 25}, {TVX_PULLDOWN_32, false, 30},
              {TVX_PULLDOWN_23P, true, 30},   {TVX_PULLDOWN_22P, true, 25},
              {TVX_PULLDOWN_22, false, 25},   {TVX_PULLDOWN_22P, false, 25}};
    for (const auto& [pulldown, progressive_sequence, digits] : cases) {
        SCOPED_TRACE(testing::Message() << "pulldown " << pulldown << ", progressive sequence "
                                        << progressive_sequence);
        mpeg_v_settings settings = small();
        settings.feature_flags |= TVX_FEATURE_TIME_CODE_DATA;
        if (pulldown != TVX_PULLDOWN_NONE)
            add_pulldown(settings, pulldown, progressive_sequence);
        // 60 frames last more than two seconds at 25 per second, so the digits pass through their
        // whole range at least once.
        const encoded_stream encoded = encode(settings, short_clip(60));
        EXPECT_TRUE(plays(encoded));

        int highest = 0;
        for (const parsed_picture& coded : parse_stream(encoded.bytes()).pictures) {
            // The low six bits hold the digits, two bits for the tens and four for the units: 0x24
            // reads as 2 * 10 + 4 = 24. The upper two bits are no part of the number and would
            // spoil it.
            const uint8_t bcd = coded.user_data.at(0).at(3) & 0x3f;
            highest = std::max(highest, (bcd >> 4) * 10 + (bcd & 0xf));
        }
        // Under 3:2 pulldown some frames that are shown begin no picture, and their digits are
        // missing.
        EXPECT_LT(highest, digits);
        // With 30 digits the highest seen must be 28 or 29. Counting at 25 would stop at 24 and
        // fail here, just as counting at 30 fails the check above where 25 are due.
        EXPECT_GE(highest, digits - 2);
    }
}

// The offsets have 16 bits where they are written, and are neither written nor checked elsewhere.
TEST(syntax, writes_frame_centre_offsets_that_fit_and_refuses_the_others)
{
    const struct {
        int preset;
        bool display_extension;
        int horizontal, vertical;
        const char* refusal; // or null, when the stream carries what `written` says
        bool written;
    } cases[]{
        {TVX_PRESET_MPEG2, true, 32767, -32768, nullptr, true},
        {TVX_PRESET_MPEG2, true, -32768, 32767, nullptr, true},
        {TVX_PRESET_MPEG2, true, 32768, 0,
         "V306:Invalid video frame centre horizontal offset (32768), range is -32768 .. 32767",
         false},
        {TVX_PRESET_MPEG2, true, 0, -40000,
         "V307:Invalid video frame centre vertical offset (-40000), range is -32768 .. 32767",
         false},
        {TVX_PRESET_MPEG2, true, -32769, 65536,
         "V306:Invalid video frame centre horizontal offset (-32769), range is -32768 .. 32767",
         false},
        {TVX_PRESET_MPEG2, false, 40000, -40000, nullptr, false},
        {TVX_PRESET_MPEG1, true, 40000, -40000, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "preset " << c.preset << ", display extension " << c.display_extension
                     << ", offsets " << c.horizontal << " " << c.vertical);
        mpeg_v_settings settings = small(c.preset);
        settings.frame_centre_offsets = 1;
        settings.write_sequence_display_extension = c.display_extension;
        settings.frame_centre_horizontal_offset = c.horizontal;
        settings.frame_centre_vertical_offset = c.vertical;
        // A new log for each case, so that the error of an earlier one is not counted again.
        const message_log log;
        const int result =
            tarvexVideoChkSettings(message_log::get_rc, &settings, CHK_OPT_SYNTAX_ONLY, nullptr);
        if (c.refusal) {
            EXPECT_EQ(result, CHK_SYNTAX + 0x43);
            // Exactly one error is expected. With both offsets out of range, as in the case of
            // -32769 and 65536, the check names the horizontal one and goes no further.
            EXPECT_THAT(log.errors(), testing::ElementsAre(c.refusal));
            // Creating an encoder has to refuse the same settings, for a host that skips the
            // check.
            EXPECT_EQ(tarvexVideoNew(message_log::get_rc, &settings, 0, TVX_CPU_DETECT, 0, 0),
                      nullptr);
            continue;
        }
        EXPECT_EQ(result, 0);
        const encoded_stream encoded = encode(settings, short_clip(4));
        EXPECT_TRUE(plays(encoded));
        // An interlaced frame picture without a repeated field carries one pair of offsets for
        // each of its two fields. Where nothing is written the list is empty, not a pair of zeros.
        const std::vector<std::array<int, 2>> expected(
            c.written ? 2 : 0, std::array<int, 2>{c.horizontal, c.vertical});
        for (const parsed_picture& coded : parse_stream(encoded.bytes()).pictures)
            EXPECT_EQ(coded.frame_centre_offsets, expected);
    }
}

TEST(syntax, carries_the_display_extensions)
{
    mpeg_v_settings settings = small();
    settings.write_sequence_display_extension = settings.frame_centre_offsets = 1;
    settings.display_horizontal_size = 72;
    settings.display_vertical_size = 0; // the whole height
    // The unit is a sixteenth of a sample, so -192 is 12 samples to one side. That is half of the
    // 24 columns by which the 72 shown fall short of 96.
    settings.frame_centre_horizontal_offset = -192;
    settings.frame_centre_vertical_offset = 5;
    const encoded_stream encoded = encode(settings, short_clip(4));
    EXPECT_TRUE(plays(encoded));

    const parsed_stream parsed = parse_stream(encoded.bytes());
    const parsed_display_extension shown = parsed.sequences.at(0).display.value();
    EXPECT_EQ(shown.horizontal_size, 72);
    EXPECT_EQ(shown.vertical_size, height);
    for (const parsed_picture& coded : parsed.pictures)
        EXPECT_EQ(coded.frame_centre_offsets, (std::vector<std::array<int, 2>>(2, {-192, 5})));
}

// Four matrices that differ everywhere, so that a decoder with a wrong one drifts at once.
TEST(syntax, every_choice_of_matrices_reaches_the_decoders)
{
    constexpr int luma = TVX_LOAD_LUMA_MATRIX, chroma_only = TVX_LOAD_CHROMA_MATRIX;
    // The cases load the luma and chroma matrices together, singly and crossed between intra and
    // non-intra. A decoder that is sent only one of them must still agree with the encoder on what
    // the other one is.
    struct {
        int preset_code;
        chroma format;
        int intra, non_intra;
    } const cases[] = {{TVX_PRESET_MPEG1, chroma::yuv420, luma, luma},
                       {TVX_PRESET_MPEG2, chroma::yuv420, luma | chroma_only, 0},
                       {TVX_PRESET_MPEG2, chroma::yuv422, luma, chroma_only},
                       {TVX_PRESET_MPEG2, chroma::yuv422, chroma_only, luma},
                       {TVX_PRESET_MPEG2, chroma::yuv422, luma | chroma_only, luma | chroma_only}};
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        mpeg_v_settings settings = small(c.preset_code);
        if (c.format == chroma::yuv422)
            make_422(settings);
        settings.load_intra_matrix = c.intra;
        settings.load_non_intra_matrix = c.non_intra;
        // The four run from 5 to 68 along the index, from 6 to 27 across each row, from 40 down to
        // 9, and from 3 to 213 down the rows. All values stay within 1 to 255, so the casts lose
        // nothing and no entry is 0.
        for (int i = 0; i < 64; ++i) {
            settings.intra_matrix[i] = static_cast<uint8_t>(5 + i);
            settings.non_intra_matrix[i] = static_cast<uint8_t>(6 + i % 8 * 3);
            settings.chroma_intra_matrix[i] = static_cast<uint8_t>(40 - i / 2);
            settings.chroma_non_intra_matrix[i] = static_cast<uint8_t>(3 + i / 8 * 30);
        }
        const clip source = short_clip(7, c.format);
        const encoded_stream encoded = encode(settings, source);
        EXPECT_TRUE(plays(encoded));
        // Playing shows only that encoder and decoders agree. This bound also fails a run in which
        // they agree on a poor picture.
        EXPECT_GT(worst_psnr(encoded.reconstruction, source), 32);
    }
}

TEST(syntax, pictures_of_extreme_shape_play)
{
    // The heights lie around the 175 macroblock rows that a slice start code can number: 2784
    // lines are 174 rows, 2800 are 175, and 2816 need the slice extension. 4080 is the widest
    // multiple of 16 that fits in 12 bits, and 4160 needs the size extension.
    const mpeg_v_settings cases[] = {
        preset(TVX_PRESET_MPEG1, 16, 16),   preset(TVX_PRESET_MPEG1, 16, 160),
        preset(TVX_PRESET_MPEG2, 16, 160),  preset(TVX_PRESET_MPEG1, 4080, 16),
        preset(TVX_PRESET_MPEG1, 48, 2800), unlimited_mpeg2(48, 2784),
        unlimited_mpeg2(48, 2816),          unlimited_mpeg2(48, 4160),
        unlimited_mpeg2(4160, 32)};
    // Copied, because the array is constant and the flag below has to be changed.
    for (mpeg_v_settings settings : cases) {
        const int columns = settings.horizontal_size, lines = settings.vertical_size;
        settings.constrained_parameters = 0;
        EXPECT_TRUE(plays(encode(settings, make_clip({.width = columns, .height = lines}, 4))))
            << columns << 'x' << lines;
    }
}

// 16384 needs 15 bits. 4096 and 8192 leave 0 in the low 12 bits, which the sequence header must
// not hold. 2800 lines of interlaced video are rounded up to a multiple of 32, which makes 2816
// lines or 176 rows, yet the slice extension comes only with a height above 2800.
TEST(syntax, sizes_without_a_valid_stream_are_refused)
{
    // Beyond 14 bits, a size value of 0 in the low 12, and a 176th row without the extension.
    for (const auto& [columns, lines] :
         {std::pair{16, 2800}, {16384, 32}, {4096, 32}, {16, 8192}, {4096, 2160}}) {
        const message_log log;
        EXPECT_EQ(encoder_host(unlimited_mpeg2(columns, lines)).init_result, TVX_ERROR)
            << columns << 'x' << lines;
        EXPECT_TRUE(log.contains("cannot express")) << columns << 'x' << lines;
    }
    const message_log log;
    // 16 columns beyond the refused 4096 the low 12 bits hold 16, and the width can be written
    // again.
    EXPECT_EQ(encoder_host(unlimited_mpeg2(4112, 32)).init_result, TVX_OK);
    EXPECT_TRUE(log.errors().empty());
}

} // namespace
} // namespace tarvex::test
