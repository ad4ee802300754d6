/*
 * Checks the bytes of sequence, GOP, picture and user data headers against streams written out in
 * hex, and the time codes against counted frames. The fixture holds one set of sequence and
 * picture parameters; a test alters them, has a header written, and takes the bytes gathered since
 * the last check. Changes to the parameters last for the rest of a test, so later expectations
 * build on earlier assignments. Where the host is also sent a record of a header, the tests
 * compare its values too, as they can differ from those in the stream.
 */
#include "coding/headers.h"

#include "coding/synthetic_sequence.h"
#include "coding/time_code.h"
#include "support/encoder_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace tarvex::test {
namespace {

using bytes = std::vector<uint8_t>;

// Spaces only group the digits: "2d0240 23" gives 2d 02 40 23. Each group needs an even number of
// digits, since a lone last digit would become a byte of its own.
bytes from_hex(std::string_view text)
{
    bytes result;
    std::istringstream words{std::string(text)};
    for (std::string word; words >> word;) {
        for (size_t at = 0; at < word.size(); at += 2)
            result.push_back(static_cast<uint8_t>(std::stoi(word.substr(at, 2), nullptr, 16)));
    }
    return result;
}

class headers : public testing::Test {
protected:
    headers()
    {
        seq.level = TVX_LEVEL_MAIN;
        seq.aspect_ratio = 2;
        EXPECT_TRUE(out.bits.open(host));
    }

    // Since the last call.
    bytes written()
    {
        // The picture is ended before the bytes are taken, and the exchange leaves the host empty,
        // so that each check sees only what was written since the one before.
        out.bits.end_picture({});
        return std::exchange(host.bytes, {});
    }

    bytes sequence_header()
    {
        put_sequence_hdr(out, seq, seq.matrices);
        return written();
    }

    sequence_params seq = synthetic_sequence(true, 45, 36);
    picture_params pic;
    output_stream host;
    tarvex::output_stream out;
};

TEST_F(headers, sequence_header_and_its_extensions)
{
    // The sizes 720 and 576 are 2d0 and 240 in twelve bits each. The rate field counts units of
    // 400 bits a second: 8,000,000 / 400 = 20000, or 4e20 in the first 18 bits of 13882380.
    EXPECT_EQ(sequence_header(), from_hex("000001b3 2d0240 23 13882380  000001b5 148200010000"));
    EXPECT_EQ(out.marks.header_flags, TVX_HEADER_SEQUENCE);

    // Every field that continues in the extension, and an escaped profile.
    seq.horizontal_size = 0x1010;
    // The header keeps the low bits and the extension the rest: 0x2020 splits into 020 and 2, and
    // the VBV size 0xc01 into 1 in ten bits and 3.
    seq.vertical_size = 0x2020;
    seq.rc_mode = rc_kind::vbr;
    // One bit above a multiple of 400 must round up, to 0x80003 units: 3 in the low 18 bits and 2
    // in the extension. With VBR it is the maximum rate that is written.
    seq.rates.max_bit_rate = 400 * 0x80002 + 1;
    seq.vbv_buffer_size = 0xc01;
    seq.profile = TVX_PROFILE_422;
    seq.chroma_format = chroma::yuv422;
    seq.write_sequence_display_extension = true;
    seq.video_format = 1;
    seq.color_primaries = 4;
    seq.transfer_characteristics = 5;
    seq.matrix_coefficients = 6;
    seq.display_horizontal_size = 720;
    seq.display_vertical_size = 576;
    EXPECT_EQ(sequence_header(), from_hex("000001b3 010020 23 0000e008  000001b5 1854c0050300"
                                          " 000001b5 23 040506 0b421200"));

    // The record has the rates in bits a second, without the rounding to units of 400.
    const bs_sequence_info record = host.records<bs_sequence_info>(BS_INFO_SEQUENCE_HEADER).at(1);
    EXPECT_EQ(record.bit_rate, 8'000'000);
    EXPECT_EQ(record.max_bit_rate, 400 * 0x80002 + 1);

    seq = synthetic_sequence(false, 22, 18);
    seq.constrained_parameters = true;
    seq.rates.bit_rate = 1'150'000;
    // MPEG-1 has no extension after the header. The rate is 1,150,000 / 400 = 2875 units, and the
    // 4 in the last digit is the constrained parameters flag.
    EXPECT_EQ(sequence_header(), from_hex("000001b3 160120 13 02cee384"));
    seq.rc_mode = rc_kind::cqt;
    // A constant quantiser has no rate to state, so all 18 bits of the field are set, which in
    // MPEG-1 means a variable rate.
    EXPECT_EQ(sequence_header(), from_hex("000001b3 160120 13 ffffe384"));
}

TEST_F(headers, pulldown_announces_the_rate_of_display)
{
    struct {
        int pulldown, coded;
        bool progressive;
        int announced;
    } const cases[] = {{TVX_PULLDOWN_32, TVX_FPS_23_976, false, TVX_FPS_29_97},
                       {TVX_PULLDOWN_23, TVX_FPS_24, false, TVX_FPS_30},
                       {TVX_PULLDOWN_32P, TVX_FPS_23_976, true, TVX_FPS_59_94},
                       {TVX_PULLDOWN_23P, TVX_FPS_24, true, TVX_FPS_60},
                       {TVX_PULLDOWN_22P, TVX_FPS_25, true, TVX_FPS_50}};
    for (const auto& c : cases) {
        seq.pulldown = c.pulldown;
        seq.frame_rate_code = c.coded;
        seq.progressive_sequence = c.progressive;
        // Byte 7 follows the four bytes of start code and three of size; its low half is the frame
        // rate code. The stream gives the rate after pulldown, such as 24 * 5/4 = 30, while the
        // record keeps the coded rate.
        EXPECT_EQ(sequence_header().at(7) & 15, c.announced);
        EXPECT_EQ(host.records<bs_sequence_info>(BS_INFO_SEQUENCE_HEADER).back().frame_rate_code,
                  c.coded);
    }
}

TEST_F(headers, gop_and_picture_headers)
{
    seq.i_frame_distance = 15;
    seq.fixed_vbv_delay = false;
    seq.dc_precision = 2;
    pic.picture_type = pic_type::b;
    // The field has ten bits, so 1029 is written as 5.
    pic.temporal_reference = 1024 + 5;
    pic.f_code = {{{1, 2}, {3, 4}}};
    pic.top_field_first = pic.q_scale_type = pic.alternate_scan = pic.progressive_frame = true;

    put_gop_hdr(out, seq, ((1 * 60 + 2) * 60 + 3) * 25 + 4, true);
    // The delay is rounded to the nearest whole number, so 0x1233 and a half is written as 0x1234.
    put_picture_hdr(out, seq, pic, 0x1233 + 0.5);
    EXPECT_EQ(written(), from_hex("000001b8 04286240  000001 00 015891a3b8  000001b5 81234b9580"));
    EXPECT_EQ(out.marks.picture_start, 8);
    EXPECT_EQ(host.records<bs_gop_header_info>(BS_INFO_GOP_HEADER).at(0).i_frame_distance, 15);

    seq.mpeg2 = false;
    seq.fixed_vbv_delay = true;
    // A fixed delay is written as ffff, while the record still tells the host the 99 passed in.
    // MPEG-1 has one f_code for each direction, and these are the first of each pair, 1 and 3.
    put_picture_hdr(out, seq, pic, 99);
    EXPECT_EQ(written(), from_hex("00000100 015ffff898"));
    EXPECT_EQ(host.records<bs_picture_start_info>(BS_INFO_PICTURE_START).back().vbv_delay, 99);
}

TEST_F(headers, one_frame_centre_offset_for_each_field_or_frame_shown)
{
    seq.write_sequence_display_extension = seq.frame_centre_offsets = true;
    seq.frame_centre_horizontal_offset = -2;
    seq.frame_centre_vertical_offset = 3;
    pic.picture_type = pic_type::i;
    const char* const expected[] = {"7fffe8001c", "7fffe8001ffffa0007",
                                    "7fffe8001ffffa0007fffe8001c0"};
    // A progressive sequence shows a frame once, twice with `repeat`, or three times with
    // `top_first` as well. Otherwise the count is of fields, two or three.
    struct {
        bool progressive, repeat, top_first;
        int offsets;
    } const cases[] = {{true, false, false, 1},
                       {true, true, false, 2},
                       {true, true, true, 3},
                       {false, false, true, 2},
                       {false, true, false, 3}};
    for (const auto& c : cases) {
        seq.progressive_sequence = c.progressive;
        pic.repeat_first_field = c.repeat;
        pic.top_field_first = c.top_first;
        put_picture_hdr(out, seq, pic, 0);
        const bytes header = written();
        EXPECT_EQ(bytes(header.begin() + 21, header.end()), from_hex(expected[c.offsets - 1]));
    }
}

TEST_F(headers, user_data_cannot_break_the_stream)
{
    // One start code is put in front whether the data brings none or several. Any other start code
    // inside, or a prefix at the end that the next byte written would complete, rejects the whole
    // of the data and nothing is written.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"41", "000001b2 41"},
        {"4142 0000", "000001b2 4142 0000"},
        {"000001b2 000001b2 41", "000001b2 41"},
        {"41 000001b2 42", "000001b2 41 000001b2 42"},
        {"41 000001b3 4243444546", ""},
        {"4142 000001b3", ""},
        {"00000100", ""},
        {"4142 000001", ""},
    };
    for (const auto& [given, expected] : cases) {
        put_user_data(out, from_hex(given));
        EXPECT_EQ(written(), from_hex(expected)) << given;
    }
}

TEST_F(headers, time_code_user_data)
{
    seq.frame_rate_code = TVX_FPS_29_97;
    seq.drop_frame = true;
    // Ten minutes of drop-frame time have 18000 - 18 = 17982 frames, and 75 such spans make 12:30.
    // Adding the picture's own 1:45;26 gives 12:31:45;26, seen as 66 (26 with the drop flag) and
    // 45 in the expected bytes.
    seq.frame_number_offset = 17982 * (6 * 12 + 3); // 12:30:00;00
    pic.display_number = 1800 + 45 * 30 + 24;       // 00:01:45;26
    put_time_code_data(out, seq, pic);
    EXPECT_EQ(written(), from_hex("000001b2 000103 6645 98894000200010"));

    seq.frame_rate_code = TVX_FPS_50;
    seq.frame_rate_value = 50;
    seq.frame_number_offset = 0;
    // At 50 pictures a second the number written is halved, 49 to 24, and the drop flag stays
    // clear though `drop_frame` is still set.
    pic.display_number = 49;
    put_time_code_data(out, seq, pic);
    EXPECT_EQ(written(), from_hex("000001b2 000103 2400 80004000200010"));
}

std::string time_of(int frame_rate_code, int pulldown, bool progressive, bool drop, int64_t frame)
{
    sequence_params seq;
    seq.frame_rate_code = frame_rate_code;
    seq.frame_rate_value = frame_rate_of(frame_rate_code);
    seq.pulldown = pulldown;
    seq.progressive_sequence = progressive;
    seq.drop_frame = drop;
    const auto time = make_time_code(seq, frame);
    char text[64];
    // The separator comes from the result and not from the request, so a rate that cannot drop
    // frames shows a colon even when `drop` is true.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", time.hours, time.minutes, time.seconds,
                  time.drop_frame ? ';' : ':', time.pictures);
    return text;
}

TEST(time_code, counts_at_the_rate_of_display)
{
    constexpr int none = TVX_PULLDOWN_NONE;
    EXPECT_EQ(time_of(TVX_FPS_25, none, false, true, 90000), "01:00:00:00");
    EXPECT_EQ(time_of(TVX_FPS_25, none, false, false, 24 * 90000 + 1), "00:00:00:01");
    EXPECT_EQ(time_of(TVX_FPS_23_976, none, true, true, 47), "00:00:01:23");
    EXPECT_EQ(time_of(TVX_FPS_29_97, none, false, false, 1800), "00:01:00:00");
    // Pulldown scales the frame number first: 27 * 5/4 is 33 whole frames, one second and 3 at 30
    // a second. The progressive case below has 27 * 5/2 = 67, one second and 7 at 60.
    EXPECT_EQ(time_of(TVX_FPS_24, TVX_PULLDOWN_32, false, true, 27), "00:00:01:03");
    EXPECT_EQ(time_of(TVX_FPS_24, TVX_PULLDOWN_32P, true, false, 27), "00:00:01:07");
    EXPECT_EQ(time_of(TVX_FPS_23_976, TVX_PULLDOWN_32, false, true, 1440), "00:01:00;02");
}

TEST(time_code, drops_two_numbers_a_minute_but_every_tenth)
{
    sequence_params seq;
    seq.frame_rate_code = TVX_FPS_29_97;
    seq.drop_frame = true;
    int64_t frame = 0;
    // Walks the numbers of an hour and a minute, while `frame` advances only on those in use:
    // frame 1799 has number 1799, and frame 1800 has number 1802.
    for (int number = 0; number < 61 * 1800; ++number) {
        if (number % 1800 < 2 && number / 1800 % 10 != 0)
            continue;
        const auto time = make_time_code(seq, frame++);
        ASSERT_EQ(((time.hours * 60 + time.minutes) * 60 + time.seconds) * 30 + time.pictures,
                  number);
    }
}

} // namespace
} // namespace tarvex::test
