/*
 * Runs encoders and decoders as outside programs and turns what they print into pictures that can
 * be compared. Input, output and error text pass through files in a temporary folder that lives
 * for one run. The ffmpeg decoder's output is read as YUV4MPEG2 and that of mpeg2dec as a row of
 * PGM images, both with the same reader, which takes bytes off the front. The verdict on a stream
 * asks one decoder after the other and stops at the first failure.
 */
#include "support/outside_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvex::test {
namespace {

namespace fs = std::filesystem;

class scratch_folder {
public:
    scratch_folder()
    {
        // mkdtemp replaces the six X's in place, so it needs a buffer it can write to, and the
        // name is read back from there afterwards.
        std::string name = (fs::temp_directory_path() / "tarvex-XXXXXX").string();
        if (!mkdtemp(name.data()))
            throw std::runtime_error("cannot make a temporary folder");
        path_ = name;
    }
    ~scratch_folder()
    {
        // With an error code, remove_all reports failure without throwing filesystem errors out of
        // the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

template <class Bytes>
Bytes read_file(const std::string& name)
{
    // The round brackets matter: they give as many zero bytes as the file is long, where braces
    // would make a list of two elements. A missing file makes file_size throw.
    Bytes bytes(fs::file_size(name), 0);
    std::ifstream(name, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), std::ssize(bytes));
    return bytes;
}

// Takes text and samples off the front of a program's output.
class output_reader {
public:
    explicit output_reader(std::span<const uint8_t> bytes) : rest_(bytes) {}

    bool done() const { return rest_.empty(); }

    std::string line()
    {
        std::string text(rest_.begin(), std::ranges::find(rest_, '\n'));
        // The extra byte is the newline. The last line may lack one, and then the limit keeps
        // `take` from throwing.
        take(std::min(text.size() + 1, rest_.size()));
        return text;
    }

    const uint8_t* take(size_t count)
    {
        if (count > rest_.size())
            throw std::runtime_error("the decoder's output ends in mid-picture");
        // Returns the start of the bytes just removed. They belong to the buffer the reader was
        // made from, which must outlive the pointer.
        return std::exchange(rest_, rest_.subspan(count)).data();
    }

private:
    std::span<const uint8_t> rest_;
};

const char* format_name(chroma format)
{
    return format == chroma::yuv420 ? "420" : format == chroma::yuv422 ? "422" : "444";
}

// A blank picture of the shape that a YUV4MPEG2 header announces.
picture announced_picture(const std::string& header)
{
    int width = 0, height = 0;
    chroma format = chroma::yuv420;
    std::istringstream words(header);
    for (std::string word; words >> word;) {
        // "W720 H576 C422" gives 720x576 in 4:2:2. Words that match nothing here are passed over,
        // so C420mpeg2 or no C word at all leaves 4:2:0.
        if (word[0] == 'W')
            width = std::stoi(word.substr(1));
        else if (word[0] == 'H')
            height = std::stoi(word.substr(1));
        else if (word == "C422" || word == "C444")
            format = word == "C422" ? chroma::yuv422 : chroma::yuv444;
    }
    return {width, height, format};
}

// Likewise for the first sequence header of a stream, with its extension.
picture announced_picture(std::span<const uint8_t> stream)
{
    const auto behind = [&](uint8_t code) -> const uint8_t* {
        const std::array<uint8_t, 4> start{0, 0, 1, code};
        const auto found = std::search(stream.begin(), stream.end(), start.begin(), start.end());
        // Null unless three bytes follow the start code, as many as the code below reads. If the
        // code is not found, the distance to the end is 0 and the test fails as well.
        return stream.end() - found >= std::ssize(start) + 3 ? &found[start.size()] : nullptr;
    };
    const uint8_t* header = behind(0xB3);
    if (!header)
        return {};
    // Width and height are 12 bits each, packed into three bytes: 2D 02 40 gives 0x2D0 = 720 and
    // 0x240 = 576.
    int width = header[0] << 4 | header[1] >> 4;
    int height = (header[1] & 15) << 8 | header[2];
    chroma format = chroma::yuv420;
    // Start code B5 serves several extensions, and an identifier of 1 marks the sequence
    // extension. It adds bits 12 and 13 to each dimension. MPEG-1 streams have none and stay at
    // 4:2:0. The cast relies on `chroma` having the standard's values for the format.
    if (const uint8_t* extension = behind(0xB5); extension && extension[0] >> 4 == 1) {
        format = static_cast<chroma>(extension[1] >> 1 & 3);
        width |= ((extension[1] & 1) << 1 | extension[2] >> 7) << 12;
        height |= (extension[2] >> 5 & 3) << 12;
    }
    return {width, height, format};
}

// mpeg2dec stacks the luma plane, at its coded size, on rows that hold Cb and Cr side by side.
size_t stacked_luma_rows(chroma format, size_t height)
{
    // In 4:2:0 the chroma rows add half the luma height, so 864 rows hold 576 of luma. In 4:2:2
    // they add as many again, so 1152 rows hold 576.
    return format == chroma::yuv420 ? height / 3 * 2 : height / 2;
}

void unstack(picture& result, const uint8_t* image, size_t width, size_t height)
{
    const uint8_t* chroma_rows = image + stacked_luma_rows(result.format, height) * width;
    // All three planes step by the full image width: at 720, each chroma row has Cb from byte 0
    // and Cr from byte 360. Just the size of `result` is copied, which leaves out padding when the
    // image is larger.
    const std::array corners{image, chroma_rows, chroma_rows + width / 2};
    for (int i = 0; i < 3; ++i) {
        const plane_desc plane = result.plane(i);
        for (int y = 0; y < plane.height; ++y)
            std::memcpy(plane.row(y), corners[i] + y * width, plane.width);
    }
}

testing::AssertionResult shows(const char* decoder, const decoded_stream& decoded,
                               const clip& expected, double least_psnr)
{
    if (!decoded.complaints.empty())
        return testing::AssertionFailure() << decoder << " complains: " << decoded.complaints;
    // Has to come before the comparison, which uses the same index for both clips.
    if (decoded.pictures.size() != expected.size()) {
        return testing::AssertionFailure() << decoder << " shows " << decoded.pictures.size()
                                           << " pictures instead of " << expected.size();
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        for (int plane = 0; plane < 3; ++plane) {
            const double measured = psnr(decoded.pictures[i], expected[i], plane);
            if (measured < least_psnr) {
                return testing::AssertionFailure()
                       << decoder << " shows plane " << plane << " of picture " << i << " at "
                       << measured << " dB";
            }
        }
    }
    return testing::AssertionSuccess();
}

} // namespace

program_result run_program(const std::string& command, std::span<const uint8_t> input)
{
    const scratch_folder folder;
    const std::string in = folder.file("in"), out = folder.file("out"), err = folder.file("err");
    // The stream is a temporary and closes at the end of this statement, so the command finds the
    // input complete.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), std::ssize(input));
    // The brackets make the redirections hold for the whole command, even if it is a pipeline or a
    // list.
    const std::string line = "(" + command + ") <'" + in + "' >'" + out + "' 2>'" + err + "'";
    // On POSIX systems this is a wait status, not the bare exit code: a program that exits with 1
    // gives 256. Callers here just compare it with 0.
    const int status = std::system(line.c_str());
    return {read_file<std::vector<uint8_t>>(out), read_file<std::string>(err), status};
}

program_result run_ffmpeg_on(const clip& pictures, const std::string& arguments, int fps)
{
    std::vector<uint8_t> input;
    for (const picture& frame : pictures)
        input.insert(input.end(), frame.samples.begin(), frame.samples.end());
    // The first picture speaks for the whole clip: the clip must not be empty, and all its
    // pictures must share one shape. Raw video has no headers that could say otherwise.
    const picture& first = pictures.front();
    std::ostringstream command;
    command << "ffmpeg -v warning -f rawvideo -pix_fmt yuv" << format_name(first.format) << "p -s "
            << first.width << 'x' << first.height << " -r " << fps << " -i - " << arguments << " -";
    return run_program(command.str(), input);
}

program_result run_mpeg2enc_on(const clip& pictures, const mpeg2enc_recipe& recipe)
{
    const picture& first = pictures.front();
    std::ostringstream header;
    // The colour tag is fixed, so the clip has to be 4:2:0.
    header << "YUV4MPEG2 W" << first.width << " H" << first.height
           << (recipe.soft_pulldown ? " F24000:1001" : " F25:1")
           << (recipe.interlaced ? " It" : " Ip") << " A1:1 C420mpeg2\n";
    const std::string text = header.str();
    std::vector<uint8_t> input(text.begin(), text.end());
    constexpr std::string_view frame_header = "FRAME\n";
    for (const picture& frame : pictures) {
        input.insert(input.end(), frame_header.begin(), frame_header.end());
        input.insert(input.end(), frame.samples.begin(), frame.samples.end());
    }

    // Generic MPEG-1 or MPEG-2 at a quantiser of 4, with GOPs of a fixed length; NTSC is the
    // norm that film is pulled down to.
    std::ostringstream command;
    command << "mpeg2enc -v 0 -f " << (recipe.mpeg2 ? 3 : 0) << " -q 4 -b 5000 -V 230 -a 1"
            << " -g " << recipe.gop << " -G " << recipe.gop << " -R " << recipe.b_pictures << " -I "
            << (recipe.interlaced ? 1 : 0);
    if (recipe.soft_pulldown)
        command << " -n n -p";
    if (recipe.matrices_once)
        command << " -K kvcd";
    command << ' ' << recipe.arguments << " -o /dev/stdout";
    return run_program(command.str(), input);
}

clip read_y4m(std::span<const uint8_t> file)
{
    output_reader reader(file);
    picture frame = announced_picture(reader.line());
    clip pictures;
    while (!reader.done()) {
        // Drops the FRAME line ahead of the samples. One picture serves as the buffer for all
        // frames, and the clip keeps a copy of each.
        reader.line();
        std::copy_n(reader.take(frame.samples.size()), frame.samples.size(), frame.samples.begin());
        pictures.push_back(frame);
    }
    return pictures;
}

decoded_stream decode_with_ffmpeg(std::span<const uint8_t> stream)
{
    // Pictures are renumbered, so that only the decoder has anything to say about them. Stricter
    // error detection would take stuffing bytes and the sequence end code for damage.
    const program_result run =
        run_program("ffmpeg -v warning -threads 1 -err_detect +buffer+careful -fpsprobesize 0 "
                    "-f mpegvideo -r 25 -i - -fps_mode passthrough -f yuv4mpegpipe -",
                    stream);
    // Any warning on standard error counts as a complaint, even if the program ends well.
    decoded_stream decoded{read_y4m(run.output), run.errors};
    if (run.status != 0)
        decoded.complaints += "exit status " + std::to_string(run.status);
    return decoded;
}

namespace {

decoded_stream run_mpeg2dec(std::span<const uint8_t> stream, bool whole_macroblocks)
{
    // Only a sequence_end_code makes it show the last pictures.
    std::vector<uint8_t> ended(stream.begin(), stream.end());
    constexpr std::array<uint8_t, 4> end_code{0, 0, 1, 0xB7};
    // The size is tested first because last(4) needs four bytes. A stream that already ends in the
    // code is left as it is.
    if (ended.size() < 4 || !std::ranges::equal(stream.last(4), end_code))
        std::ranges::copy(end_code, std::back_inserter(ended));

    const program_result run = run_program("mpeg2dec -c -o pgmpipe", ended);
    decoded_stream decoded;
    // Unlike with ffmpeg, the error text is kept only when the program fails.
    if (run.status != 0)
        decoded.complaints = run.errors + "exit status " + std::to_string(run.status);

    output_reader reader(run.output);
    picture frame = announced_picture(stream);
    while (!reader.done()) {
        size_t width = 0, height = 0;
        // Each image opens with three lines: the format's mark, the size and the greatest value. A
        // 720x576 picture in 4:2:0 announces 720 864, and 720 * 864 bytes follow.
        reader.line();
        std::istringstream(reader.line()) >> width >> height;
        reader.line();
        // Otherwise the frame keeps the size from the sequence header. With a height of 280 coded
        // as 288, the image has 432 rows: this branch yields 288 rows of luma, the other one 280.
        if (whole_macroblocks)
            frame =
                picture(static_cast<int>(width),
                        static_cast<int>(stacked_luma_rows(frame.format, height)), frame.format);
        unstack(frame, reader.take(width * height), width, height);
        decoded.pictures.push_back(frame);
    }
    return decoded;
}

} // namespace

decoded_stream decode_with_mpeg2dec(std::span<const uint8_t> stream)
{
    return run_mpeg2dec(stream, false);
}

decoded_stream decode_whole_macroblocks_with_mpeg2dec(std::span<const uint8_t> stream)
{
    return run_mpeg2dec(stream, true);
}

testing::AssertionResult decodes_to(std::span<const uint8_t> stream, const clip& expected,
                                    double least_psnr)
{
    testing::AssertionResult verdict =
        shows("ffmpeg", decode_with_ffmpeg(stream), expected, least_psnr);
    // The second decoder runs only if the first is satisfied, so a failure message names one
    // program.
    return verdict ? shows("mpeg2dec", decode_with_mpeg2dec(stream), expected, least_psnr)
                   : verdict;
}

} // namespace tarvex::test
