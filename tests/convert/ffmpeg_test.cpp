// The ffmpeg program's idea of each layout, which would expose exchanged planes and wrong ranges.
#include "convert/export.h"
#include "convert/import.h"

#include "convert/fixture.h"
#include "support/clip.h"
#include "support/outside_decoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvex::test {
namespace {

// Both are even, so the 4:2:0 planes below halve them without a remainder. Rows are packed without
// padding, which is how raw video passes to and from the program.
constexpr int width = 200;
constexpr int height = 120;
// In dB, for each plane. Layouts that keep fewer bits per component set a lower limit of their
// own.
constexpr double least_psnr = 42;

// Slow waves that differ from plane to plane and stay inside the RGB gamut.
picture smooth_picture(chroma format)
{
    picture result(width, height, format);
    for (int i = 0; i < 3; ++i) {
        const plane_desc plane = result.plane(i);
        for (int row = 0; row < plane.height; ++row) {
            for (int x = 0; x < plane.width; ++x) {
                // Measured in fractions of the plane, so a chroma plane shows the same waves in
                // 4:2:0 and 4:2:2. That lets a picture converted between the formats be compared
                // with one drawn directly in the target format.
                const double phase =
                    (5.0 + 2 * i) * x / plane.width + (6.0 - 4 * i) * row / plane.height;
                // Luma swings from 66 to 186 and chroma from 102 to 150.
                plane.row(row)[x] = std::lround(126 + (i == 0 ? 60 : 24) * std::sin(phase + i));
            }
        }
    }
    return result;
}

struct outside_layout {
    std::string_view name;
    std::string pixel_format;
    double psnr = least_psnr;

    // Tells the formats apart by spelling: yuv420p and yuv422p end in p, while the packed ones
    // used here, such as bgr24 and rgb565le, do not.
    bool is_planar() const { return pixel_format.ends_with('p'); }
    // In bytes: 200 for the luma plane of a planar layout and 800 for BGRA.
    int stride() const { return is_planar() ? width : width * pixel_bytes_of(name); }

    // The program's planar formats have Cb first.
    std::string filter() const { return name.starts_with("YV") ? " -vf swapuv" : ""; }
};

void expect_alike(const picture& actual, const picture& source, const outside_layout& layout)
{
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_GE(psnr(actual, source, plane), layout.psnr)
            << layout.name << ", chroma_format " << static_cast<int>(source.format) << ", plane "
            << plane;
}

TEST(conversion_against_ffmpeg, its_pictures_import_back_to_their_source)
{
    const outside_layout layouts[]{{"BGRA", "bgra"},    {"BGR3", "bgr24"},   {"YUY2", "yuyv422"},
                                   {"UYVY", "uyvy422"}, {"YV12", "yuv420p"}, {"YV16", "yuv422p"}};
    for (const outside_layout& layout : layouts) {
        // The program always starts from 4:2:2, and both imports below read the same converted
        // bytes.
        const program_result converted =
            run_ffmpeg_on({smooth_picture(chroma::yuv422)},
                          layout.filter() + " -f rawvideo -pix_fmt " + layout.pixel_format);
        // Stops here if the program failed, since its output would then be no frame to import.
        ASSERT_EQ(converted.status, 0) << converted.errors;
        for (const chroma format : {chroma::yuv420, chroma::yuv422}) {
            const picture imported(width, height, format);
            ASSERT_TRUE(import_picture_centred(
                view_of(imported),
                {converted.output.data(), layout.stride(), width, height, fourcc_of(layout.name)},
                {}, cpu_flag::sse2));
            // The reference is drawn in the format of the import, so for 4:2:0 this also judges
            // how chroma rows are reduced.
            expect_alike(imported, smooth_picture(format), layout);
        }
    }
}

TEST(conversion_against_ffmpeg, it_reads_exported_frames_back_to_their_source)
{
    // The two-byte RGB layouts keep five or six bits of a component and dither besides, hence
    // their limits of 38 and 36.
    const outside_layout layouts[]{{"BGRA", "bgra"},         {"BGR3", "bgr24"},
                                   {"YUY2", "yuyv422"},      {"UYVY", "uyvy422"},
                                   {"YV12", "yuv420p"},      {"I420", "yuv420p"},
                                   {"R565", "rgb565le", 38}, {"R555", "rgb555le", 36}};
    constexpr ptrdiff_t area = ptrdiff_t{width} * height;
    for (const outside_layout& layout : layouts) {
        for (const chroma format : {chroma::yuv420, chroma::yuv422}) {
            // A planar frame takes 24000 bytes of luma and 6000 for each chroma plane, 36000 in
            // all.
            std::vector<uint8_t> bytes(layout.is_planar() ? area * 3 / 2
                                                          : layout.stride() * height);
            // The second plane starts at 24000 and the third at 30000. For YV12 the second is Cr,
            // which the swapuv filter puts right when the program reads the frame.
            const host_frame frame{width,
                                   height,
                                   fourcc_of(layout.name),
                                   0,
                                   {bytes.data(), bytes.data() + area, bytes.data() + area * 5 / 4},
                                   {layout.stride(), width / 2, width / 2}};
            const picture source = smooth_picture(format);
            ASSERT_TRUE(
                export_picture(frame, view_of(source), line_mode::progressive, cpu_flag::sse2));

            // The frame goes in through standard input, so the size and pixel format have to be
            // spelled out; raw video carries no header. Output is in the format of the source,
            // ready for comparison.
            const program_result read =
                run_program("ffmpeg -v error -f rawvideo -pix_fmt " + layout.pixel_format + " -s " +
                                std::to_string(width) + "x" + std::to_string(height) + " -i -" +
                                layout.filter() + " -f rawvideo -pix_fmt " +
                                (format == chroma::yuv420 ? "yuv420p -" : "yuv422p -"),
                            bytes);
            picture actual(width, height, format);
            // Checked before the samples are replaced, because the planes of `actual` are found by
            // offsets into them. A failed run ends here too, with the program's messages.
            ASSERT_EQ(read.output.size(), actual.samples.size()) << read.errors;
            actual.samples = read.output;
            expect_alike(actual, source, layout);
        }
    }
}

} // namespace
} // namespace tarvex::test
