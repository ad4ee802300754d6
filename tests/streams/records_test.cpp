// The information records, the report hook and the summary describe the stream that was written.
#include "support/encoder_host.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <cstdio>

namespace tarvex::test {
namespace {

constexpr scene shot{.width = 96, .height = 64, .grain = 2};
// This is 1,080,000 ticks of a 27 MHz clock for each frame at 25 frames a second.
constexpr int64_t ticks_per_frame = 27'000'000 / 25;

mpeg_v_settings small_cbr(int code = TVX_PRESET_DVD)
{
    mpeg_v_settings settings = preset(code, shot.width, shot.height);
    set_gop(settings, 6, 3);
    set_constant_rate(settings, 400'000);
    settings.vbv_buffer_size = 12;
    return settings;
}

int type_code(const parsed_picture& picture)
{
    // The leading space puts I, P and B at 1, 2 and 3. Any other letter gives npos, which becomes
    // -1.
    return static_cast<int>(std::string_view(" IPB").find(picture.type));
}

TEST(records, give_each_pictures_size_place_type_and_times)
{
    mpeg_v_settings settings = small_cbr(TVX_PRESET_SVCD);
    // The two offsets differ so that the checks can tell them apart. Picture times count both,
    // 1000 + 50, while a group's time code counts only this one and its frame number only the
    // other.
    settings.temporal_offset = 50;
    const encoded_stream coded =
        encode(settings, make_clip(shot, 16), {.frame_number_offset = 1000, .chunk_size = 700});
    const std::vector<uint8_t>& bytes = coded.bytes();
    const parsed_stream parsed = parse_stream(bytes);
    const auto records = coded.stream.records<bs_picture_info>(BS_INFO_PICTURE);
    const auto starts = coded.stream.records<bs_picture_start_info>(BS_INFO_PICTURE_START);
    ASSERT_EQ(records.size(), 16u);
    ASSERT_EQ(starts.size(), 16u);

    // The sum of the sizes so far. Each picture must begin exactly there, with no gap or overlap,
    // and the offsets within a record count from that point.
    size_t position = 0;
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const parsed_picture& picture = parsed.pictures.at(i);
        const bs_picture_info record = records[i];
        const bool is_i = picture.type == 'I';
        EXPECT_EQ(position, picture.offset);
        EXPECT_EQ(position + record.start_code_offset, picture.start_code_offset);
        EXPECT_EQ(bytes[position + record.header_end_offset + 3], is_i ? 0xB2 : 0x01);
        EXPECT_EQ(+record.picture_type, type_code(picture));
        EXPECT_EQ(+record.header_flags,
                  is_i ? TVX_HEADER_SEQUENCE | TVX_HEADER_GOP | TVX_HEADER_SCAN_INFO : 0);
        // Decoding follows coded order, and display runs one frame behind it to leave room for
        // reordering. A B picture coded at i = 2 and shown at index 1 has both times at frame
        // 1052.
        EXPECT_EQ(+record.decode_time, (1050 + i) * ticks_per_frame);
        EXPECT_EQ(+record.present_time, (1051 + picture.display_index) * ticks_per_frame);
        EXPECT_EQ(+record.i_offset, is_i ? picture.temporal_reference * ticks_per_frame : 0);
        EXPECT_EQ(+starts[i].temporal_reference, picture.temporal_reference);
        EXPECT_EQ(+starts[i].vbv_delay, picture.vbv_delay);
        position += record.size;
    }
    // The four bytes that no record counts are the length of a sequence end code.
    EXPECT_EQ(position + 4, bytes.size());

    for (const auto& note : coded.stream.notifications) {
        if (note.id <= BS_INFO_GOP_HEADER || note.id == BS_INFO_GOP) {
            // A group is announced at the sequence header that opens it, so the bytes there must
            // hold that code. The other ids carry their start code in the lowest byte.
            const uint32_t code = note.id == BS_INFO_GOP ? +BS_INFO_SEQUENCE_HEADER : note.id;
            EXPECT_THAT(std::span(bytes).subspan(note.position, 4),
                        testing::ElementsAre(0, 0, 1, code & 0xff));
        }
    }
    const auto gops = coded.stream.records<bs_gop_info>(BS_INFO_GOP);
    ASSERT_EQ(gops.size(), parsed.gops.size());
    for (size_t i = 0; i < gops.size(); ++i) {
        EXPECT_EQ(+gops[i].time_code_frame, 50 + int(parsed.gops[i].first_picture));
        EXPECT_EQ(+gops[i].frame_number, 1000 + int(parsed.gops[i].first_picture));
    }
}

TEST(records, time_pictures_by_their_pulldown_flags)
{
    for (const int pulldown :
         {TVX_PULLDOWN_32, TVX_PULLDOWN_23, TVX_PULLDOWN_32P, TVX_PULLDOWN_23P}) {
        SCOPED_TRACE(pulldown);
        mpeg_v_settings settings = small_cbr();
        make_progressive(settings);
        const bool progressive = pulldown >= TVX_PULLDOWN_32P;
        settings.progressive_sequence = progressive;
        settings.frame_rate_code = TVX_FPS_23_976;
        settings.pulldown = pulldown;
        const encoded_stream coded = encode(settings, make_clip(shot, 13));
        const parsed_stream parsed = parse_stream(coded.bytes());
        const auto records = coded.stream.records<bs_picture_info>(BS_INFO_PICTURE);
        ASSERT_EQ(records.size(), 13u);

        std::vector<int64_t> present(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            // The records come in coded order, but durations add up only in display order, so the
            // times are sorted by display index first.
            present.at(parsed.pictures[i].display_index) = records[i].present_time;
            if (parsed.pictures[i].type == 'B') {
                EXPECT_EQ(+records[i].decode_time, +records[i].present_time);
            }
        }
        // In periods of 1/59.94 s, which are fields or, in a progressive sequence, frames.
        int64_t periods = 0;
        for (const parsed_picture& picture : parsed.in_display_order()) {
            // One period is 27,000,000 * 1001 / 60,000 = 450,450 ticks. Pictures of three and two
            // periods in turn average 1,126,125 ticks, which is one picture at 23.976 a second.
            EXPECT_EQ(present[picture.display_index] - present[0], periods * 450450);
            if (!progressive) {
                // Fields must alternate. After pictures of 3, 2 and 3 fields the starts are at 0,
                // 3, 5 and 8, so the second and third pictures begin with a bottom field.
                EXPECT_EQ(picture.top_field_first, periods % 2 == 0);
            }
            // A repeated field makes a picture last three fields. In a progressive sequence
            // top_field_first tells three frames from two, which counts on repeat_first_field
            // being set.
            periods += 2 + (progressive ? picture.top_field_first : picture.repeat_first_field);
        }
    }
}

TEST(records, follow_the_buffer_that_the_checker_sees)
{
    mpeg_v_settings settings = small_cbr();
    settings.vbv_fullness_percent = INT32_MIN + 40'000;
    // Static, because the hook takes a plain function and its lambda can capture nothing. It is
    // cleared in case the test runs more than once in a process.
    static std::vector<picture_report> reports;
    reports.clear();
    picture_report_hook hook{0, {7, 9}, [](picture_report* report) { reports.push_back(*report); }};
    // Sized in advance, since the encoder is given pointers to the elements and growth would move
    // them.
    std::vector<frame_tag> tags(14);
    const encoded_stream coded =
        encode(settings, make_clip(shot, 14), {.extras = [&](int frame) {
                   tags[frame] = {{frame, 1, 2, 3}, 0};
                   return frame_extras{0, {{PF_REPORT_HOOK, &hook}, {PF_FRAME_TAG, &tags[frame]}}};
               }});
    const parsed_stream parsed = parse_stream(coded.bytes());
    const vbv_report buffer = check_vbv(parsed);
    const auto levels = coded.stream.records<bs_vbv_info>(BS_INFO_RAW_VBV);
    const auto returned = coded.stream.records<bs_frame_tag_info>(BS_INFO_FRAME_TAG);
    ASSERT_EQ(levels.size(), 14u);
    ASSERT_EQ(returned.size(), 14u);
    ASSERT_EQ(reports.size(), 14u);

    // The checker's buffer stops filling when the stream ends. The report's buffer is the checker's
    // but for the next picture's start code, as the vbv_delay values of the encoder count from its
    // first byte, and those of the checker from its last.
    constexpr int header_bits = 400;
    constexpr double start_code_bits = 32;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(+levels[i].in_bits, 1);
        EXPECT_NEAR(levels[i].start_level, buffer.fullness[i], header_bits);
        // The report for picture i gives the space left once that picture has gone and the buffer
        // has filled again, so it is compared with the level before picture i + 1.
        EXPECT_NEAR(buffer.buffer_size - reports[i].vbv_free + start_code_bits,
                    buffer.fullness[i + 1], 8);
    }
    for (int i = 0; i < 13; ++i) {
        const parsed_picture& picture = parsed.pictures[i];
        EXPECT_EQ(levels[i].start_level - levels[i].end_level, 8 * int(picture.size));
        // The tag was set from the input frame's number, so in coded order it must come back as
        // the display index.
        EXPECT_EQ(+returned[i].tag[0], picture.display_index);
        EXPECT_THAT(reports[i].user_word, testing::ElementsAre(7, 9));
        EXPECT_EQ(reports[i].picture_type, type_code(picture));
        EXPECT_EQ(reports[i].coded_count, i);
        EXPECT_EQ(reports[i].gop_start + reports[i].gop_position, picture.display_index);
        EXPECT_NEAR(reports[i].pic_bits_with_headers, 8.0 * (picture.size - picture.stuffing), 8);
    }
}

TEST(records, sum_up_the_run)
{
    const message_log log;
    encoder_host host(small_cbr());
    for (const picture& frame : make_clip(shot, 60))
        host.put(frame);
    ASSERT_EQ(host.finish(), TVX_OK);

    const auto bytes = static_cast<double>(host.stream.bytes.size());
    std::array<char, 100> line{};
    std::snprintf(line.data(), line.size(), "   Total size  = %.f bytes (%.2f KB)", bytes,
                  bytes / 1024);
    EXPECT_TRUE(log.contains(line.data()));
    // 60 frames at 25 a second last 2.4 seconds, so 120,000 bytes would print as 400000 bps.
    std::snprintf(line.data(), line.size(), "   Bitrate avg = %.0f bps, ", bytes * 8 / 60 * 25);
    EXPECT_TRUE(log.contains(line.data()));
    EXPECT_TRUE(log.contains("   Frame width/height = 96x64"));
    EXPECT_FALSE(log.contains("encoding aborted"));
    EXPECT_NEAR(tarvexVideoGetMaxBitrate(host.instance), 400'000, 20'000);

    const bs_frame_info last = host.stream.records<bs_frame_info>(BS_INFO_FRAME).back();
    EXPECT_EQ(+last.frames_in, 60);
    EXPECT_EQ(+last.frames_coded, 60);
    // The last frame's average leaves out the final four bytes, which the summary counts. They are
    // worth 13.3 bps here, far more than the tolerance.
    EXPECT_NEAR(last.average_bit_rate, (bytes - 4) * 8 / 60 * 25, 0.01);
    EXPECT_EQ(+last.psnr[0], 0);
}

} // namespace
} // namespace tarvex::test
