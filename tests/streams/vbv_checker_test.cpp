// The stream parser and the VBV checker judge our streams, so they are proved on others'.
#include "support/vbv_checker.h"

#include "support/outside_decoder.h"

#include <gmock/gmock.h>

#include <cmath>
#include <numeric>

namespace tarvex::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

std::vector<uint8_t> ffmpeg_stream(const clip& pictures, const std::string& codec,
                                   const std::string& options)
{
    return run_ffmpeg_on(pictures, "-c:v " + codec + " " + options + " -f " + codec).output;
}

// Still pictures, which need stuffing, and then busy ones.
clip uneven_clip()
{
    clip pictures(20, render({}, 0));
    for (const picture& frame : make_clip({.seed = 2, .grain = 12}, 30))
        pictures.push_back(frame);
    return pictures;
}

clip noise_clip()
{
    clip pictures;
    for (uint32_t seed = 0; seed < 20; ++seed)
        pictures.push_back(noise_picture(176, 144, chroma::yuv420, seed));
    return pictures;
}

// The buffer of 163840 bits is 10 units of 16384, the unit in which a sequence header counts.
// Equal lowest and highest rates force a constant rate; the variable setting has no lowest rate
// and aims at 300k under the same cap.
const std::string constant_rate = "-bf 2 -b:v 400k -minrate 400k -maxrate 400k -bufsize 163840";
const std::string variable_rate = "-bf 2 -b:v 300k -maxrate 400k -bufsize 163840";

TEST(stream_parser, reads_what_another_encoder_was_told_to_write)
{
    // Values 8 to 71, all different, so that a matrix read in the wrong scan order can't equal the
    // ramp below.
    std::string matrix = "8";
    for (int i = 1; i < 64; ++i)
        matrix.append(",").append(std::to_string(8 + i));
    const std::vector<uint8_t> bytes = ffmpeg_stream(
        make_clip({}, 10), "mpeg2video",
        variable_rate + " -g 6 -flags +ildct -top 1 -alternate_scan 1 -dc 10 -aspect 16:9" +
            " -timecode 01:02:03:04 -colorspace bt709 -intra_matrix " + matrix);
    const parsed_stream stream = parse_stream(bytes);

    ASSERT_EQ(stream.coded_types(), "IPBBIBBPBB");
    EXPECT_EQ(stream.displayed_types(), "IBBPBBIBBP");
    const parsed_sequence& seq = stream.sequences.front();
    EXPECT_EQ(std::tuple(seq.horizontal_size, seq.vertical_size, seq.aspect_ratio, seq.frame_rate),
              std::tuple(176, 144, 3, 25.0));
    EXPECT_EQ(std::tuple(seq.bit_rate, seq.vbv_buffer_size, seq.progressive_sequence),
              std::tuple(400000, 10, false));
    EXPECT_EQ(seq.display.value().matrix_coefficients, 1);
    std::array<uint8_t, 64> ramp{};
    std::iota(ramp.begin(), ramp.end(), 8);
    EXPECT_EQ(seq.intra_matrix, ramp);
    EXPECT_FALSE(seq.non_intra_matrix);

    ASSERT_EQ(stream.gops.size(), 2U);
    EXPECT_EQ(stream.gops[1].time, (time_code{1, 2, 3, 8}));
    EXPECT_TRUE(stream.gops[0].closed && !stream.gops[1].closed);
    EXPECT_EQ(stream.pictures[4].offset, stream.sequences.at(1).offset);

    size_t covered = 0;
    for (const parsed_picture& pic : stream.pictures) {
        // The exchange returns the old total while adding this picture's size, so pictures must
        // follow one another with no gap or overlap.
        EXPECT_EQ(pic.offset, std::exchange(covered, covered + pic.size));
        EXPECT_EQ(pic.display_index, stream.gops[pic.gop].first_picture + pic.temporal_reference);
        EXPECT_TRUE(pic.top_field_first && pic.alternate_scan && !pic.repeat_first_field);
        // 10 bits of DC precision are coded as 2, since 8 bits are 0. An interlaced sequence pads
        // 144 lines to a multiple of 32, which is 160, or 10 macroblock rows with a slice for
        // each.
        EXPECT_EQ(std::tuple(pic.intra_dc_precision, pic.slice_count), std::tuple(2, 10));
    }
    EXPECT_EQ(covered, bytes.size());
}

TEST(vbv_checker, passes_conforming_streams_and_fails_them_on_another_channel)
{
    for (const char* codec : {"mpeg1video", "mpeg2video"}) {
        SCOPED_TRACE(codec);
        const parsed_stream stream =
            parse_stream(ffmpeg_stream(uneven_clip(), codec, constant_rate));
        const vbv_report report = check_vbv(stream);
        EXPECT_TRUE(report.constant_rate && report.conforms()) << report;
        EXPECT_LT(report.worst_delay_error, 2);
        EXPECT_GT(report.greatest_fullness, 0.9 * report.buffer_size);

        // At half the rate the same bytes arrive too late. At a tenth more they pile up, by 1600
        // bits a picture at 25 pictures a second.
        EXPECT_THAT(check_vbv(stream, 200e3).underflows, Not(IsEmpty()));
        EXPECT_THAT(check_vbv(stream, 440e3).overflows, Not(IsEmpty()));
    }

    const parsed_stream stream =
        parse_stream(ffmpeg_stream(uneven_clip(), "mpeg2video", variable_rate));
    EXPECT_FALSE(check_vbv(stream).constant_rate);
    EXPECT_TRUE(check_vbv(stream).conforms());
    EXPECT_THAT(check_vbv(stream, 100e3).underflows, Not(IsEmpty()));
}

TEST(vbv_checker, fails_pictures_that_are_too_large_for_their_rate)
{
    for (const std::string& rate : {constant_rate, variable_rate}) {
        // Noise hardly compresses, and the limit on the quantiser keeps the encoder from
        // coarsening it until it fits.
        const std::vector<uint8_t> bytes =
            ffmpeg_stream(noise_clip(), "mpeg2video", rate + " -qmax 20");
        EXPECT_THAT(check_vbv(parse_stream(bytes)).underflows, Not(IsEmpty())) << rate;
        EXPECT_FALSE(obeys_vbv(bytes));
    }
}

// Empty pictures, so that the buffer gains 1000 bits in each field period, before a last one that
// is too large to end the stream early. `frames` holds types, each followed by r to repeat a field,
// by R to do so with the top field first, or by f to be coded as two fields.
std::vector<int> field_periods(std::string_view frames, bool progressive_sequence)
{
    parsed_stream stream;
    parsed_sequence& seq = stream.sequences.emplace_back();
    seq.frame_rate = 25;
    seq.progressive_sequence = progressive_sequence;
    // The letters r, R and f change the last picture added, so a type must come before them.
    for (const char letter : frames) {
        if (letter == 'r' || letter == 'R') {
            stream.pictures.back().repeat_first_field = true;
            stream.pictures.back().top_field_first = letter == 'R';
        } else if (letter == 'f') {
            stream.pictures.back().picture_structure = 1;
            stream.pictures.push_back(stream.pictures.back());
            stream.pictures.back().second_field = true;
        } else {
            stream.pictures.emplace_back().type = letter;
        }
    }
    stream.pictures.emplace_back().size = 1'000'000;

    // 50000 bits a second spread over 50 fields a second make the 1000 bits per field.
    const std::vector<double> fullness = check_vbv(stream, 50'000).fullness;
    std::vector<int> periods;
    for (size_t n = 1; n < fullness.size(); ++n)
        periods.push_back(static_cast<int>(std::lround((fullness[n] - fullness[n - 1]) / 1000)));
    return periods;
}

TEST(vbv_checker, removes_pictures_at_the_pace_of_the_frames_on_display)
{
    EXPECT_THAT(field_periods("IrPBBrPrBP", false), ElementsAre(2, 3, 2, 3, 2, 2, 3));
    // In a progressive sequence whole frames repeat: r shows a frame twice, for 4 periods, and R
    // three times, for 6.
    EXPECT_THAT(field_periods("IRPrBRBrP", true), ElementsAre(2, 6, 6, 4, 4));
    // The first field of P takes 1 period and the second what is left of the 3 that Ir lasts,
    // which is 2.
    EXPECT_THAT(field_periods("IrPfBfP", false), ElementsAre(2, 1, 2, 1, 1, 2));
}

} // namespace
} // namespace tarvex::test
