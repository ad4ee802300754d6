// The example host, run as its users run it.
#include "support/clip.h"
#include "support/outside_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvex::test {
namespace {

using bytes = std::vector<uint8_t>;

// The leading "-o -" sends the coded stream to standard output, where run_program collects it. It
// stands before `arguments` so that a case can name another output later on the line, as those
// with /dev/full do.
program_result run_example(const std::string& arguments, const bytes& input = {})
{
    return run_program("'" EXAMPLE_PROGRAM "' -o - " + arguments, input);
}

// Without pictures the result is a bare header, a clip that ends before its first frame. Samples
// are appended as they lie in each picture, so `tags` must state the same size and chroma format.
bytes y4m(const std::string& tags, const clip& pictures = {})
{
    std::string file = "YUV4MPEG2 " + tags + "\n";
    for (const picture& frame : pictures)
        file.append("FRAME\n").append(frame.samples.begin(), frame.samples.end());
    return {file.begin(), file.end()};
}

// How ffmpeg describes the stream, in the words of a YUV4MPEG2 header.
std::string header_of(const bytes& stream)
{
    // One frame is enough, since only the text before the first newline is kept. If ffmpeg writes
    // nothing, the result is an empty string.
    const bytes file =
        run_program("ffmpeg -v error -i - -frames:v 1 -f yuv4mpegpipe -", stream).output;
    return {file.begin(), std::ranges::find(file, '\n')};
}

TEST(example, encodes_a_moving_test_picture_without_input)
{
    const program_result run = run_example("-p vcd");
    ASSERT_EQ(run.status, 0) << run.errors;
    const decoded_stream decoded = decode_with_ffmpeg(run.output);
    EXPECT_EQ(decoded.complaints, "");
    ASSERT_EQ(decoded.pictures.size(), 100u);
    // Pictures that stood still would be nearly alike, with a ratio far above 25 dB.
    EXPECT_LT(psnr(decoded.pictures[0], decoded.pictures[10], 0), 25);
}

TEST(example, takes_the_format_of_a_piped_clip_from_its_header)
{
    const struct {
        std::string options;
        std::string tags;
        scene shot;
    } cases[]{{"-p mpeg1 -b 1.5M", "W176 H144 F24000:1001 Ip A1:1 C420jpeg", {}},
              {"-l 0", "W176 H144 F30000:1001 It A1:1 C420mpeg2", {.interlaced = true}},
              {"-b 3000k",
               "W176 H144 F25:1 Ib A1:1 C422",
               {.format = chroma::yuv422, .interlaced = true, .top_first = false}},
              {"", "W800 H64 F50:1 Ip A1:1 C420mpeg2", {.width = 800, .height = 64}}};
    for (const auto& [options, tags, shot] : cases) {
        SCOPED_TRACE(tags);
        const clip source = make_clip(shot, 5);
        const program_result run = run_example(options + " -", y4m(tags, source));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(decodes_to(run.output, source, 32));
        // The sizeof is 10: nine letters and the terminating zero, which makes up for the space
        // after the word. Comparing just tags.size() characters ignores any tags that ffmpeg adds
        // behind them.
        EXPECT_EQ(header_of(run.output).substr(sizeof "YUV4MPEG2", tags.size()), tags);
    }
}

TEST(example, explains_bad_input_and_failed_writes_and_exits_with_an_error)
{
    const std::string tags = "W176 H144 F25:1";
    const bytes good = y4m(tags, make_clip({}, 2));
    // A header alone fails at frame 1. `good` has two frames, so without its last byte it fails at
    // frame 2.
    const struct {
        std::string arguments;
        bytes input;
        std::string message;
    } cases[]{{"-", {'R', 'I', 'F', 'F'}, "not YUV4MPEG2"},
              {"-", y4m(tags + " C420p10"), "not 420p10"},
              {"-", y4m("W175 H144 F25:1"), "must be even"},
              {"-", y4m("W176 H144 F15:1"), "frame rate"},
              {"-", y4m("W4000 H144 F25:1"), "V029"},
              {"-", y4m(tags), "frame 1 of the input"},
              {"-", {good.begin(), good.end() - 1}, "frame 2 of the input"},
              {"/no/such/file", {}, "cannot open"},
              {"-p laserdisc", {}, "no preset laserdisc"},
              {"-b 4x", {}, "not a bit rate"},
              {"-l 32", {}, "from 0 to 31"},
              {"-o /dev/full -", good, "cannot write"},
              {"-o /dev/full -p vcd", {}, "cannot write"}};
    for (const auto& [arguments, input, message] : cases) {
        const program_result run = run_example(arguments, input);
        // A wait status holds the exit code in its second byte, so exit code 1 reads as 256, while
        // a signal would show in the low bits.
        EXPECT_EQ(run.status, 1 << 8) << message; // an exit, not a crash
        EXPECT_NE(run.errors.find(message), std::string::npos) << run.errors;
    }
}

} // namespace
} // namespace tarvex::test
