/*
 * Checks export_picture() against per-pixel formulas written out again in plain arithmetic.
 * for_each_picture() supplies random pictures in each size, chroma format and line mode; the two
 * layout tests fill frames with random bytes, write the expected pixels into a copy and compare
 * the two, so a stray write shows up as well as a wrong value. For packed layouts, pixel_at()
 * chooses the samples and pixel_bytes() turns them into bytes. The remaining tests pin down fixed
 * colours and the frames that must be refused.
 */
#include "convert/export.h"

#include "convert/fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvex::test {
namespace {

using bytes = std::vector<int>;

constexpr std::array line_modes{line_mode::progressive, line_mode::interlaced,
                                line_mode::single_field};

// The samples behind one output pixel. `dithered` matters to the two-byte RGB layouts alone.
struct pixel {
    int y;
    int cb;
    int cr;
    bool dithered = false;
};

bytes true_colour_bytes(std::string_view name, pixel p)
{
    const bool full = name != "R32C";
    const int u = p.cb - 128;
    const int v = p.cr - 128;
    // In 32nds of a level, with 16 added to round. Full range stretches 16..235 to 0..255: luma
    // 235 gives 8160 + 16, which is 255 after the shift by 5. R32C keeps the range of the source.
    const int luma = full ? ((p.y - 16) * 19079 >> 9) + 16 : 32 * p.y + 16;
    // Blue, green, red. Every product is shifted down before it is added or halved, and the lost
    // fractions can change the last bit, so the terms must not be merged. Samples 81, 90, 240 give
    // red 2438 + 5720 = 8158, hence 254 and not 255.
    bytes result{2 * (u * (full ? 16525 : 14192) >> 9),
                 ((v * (full ? -26639 : -22878) >> 9) - (u * (full ? 12836 : 11025) >> 9)) >> 1,
                 v * (full ? 26150 : 22458) >> 9};
    for (int& component : result)
        component = std::clamp((luma + component) >> 5, 0, 255);
    // Adds the fourth byte, 255, to the four-byte layouts and nothing to BGR3.
    result.resize(pixel_bytes_of(name), 255);
    return result;
}

bytes high_colour_bytes(bool six_bit_green, pixel p)
{
    const double y = p.y - 16;
    const double u = p.cb - 128;
    const double v = p.cr - 128;
    // The sum is in 64ths of a level. Luma 21 with neutral chroma makes blue 404: undithered that
    // is 6, whose top five bits are 0; with 127 added it is 8, whose top five bits are 1.
    const auto top_bits = [&](double sum, int bits) {
        const int dither = !p.dithered ? 0 : bits == 6 ? 63 : 127;
        return std::clamp((static_cast<int>(sum) + dither) >> 6, 0, 255) >> (8 - bits);
    };
    const int green_bits = six_bit_green ? 6 : 5;
    // Each term loses its fraction before the sum. Blue and red truncate and round with 32, while
    // green floors and rounds with 31, so negative terms come out differently.
    const int b = top_bits(std::trunc(74.52103 * y - 0.075) + std::trunc(129.1116 * u) + 32, 5);
    const int r = top_bits(std::trunc(74.52078 * y - 0.0625) + std::trunc(102.15165 * v) + 32, 5);
    const int g = top_bits(std::floor(74.52078 * y - 0.0625) + std::floor(-25.07237 * u) +
                               std::floor(-52.02993 * v) + 31,
                           green_bits);
    // Red starts at bit 11 with six bits of green and at bit 10 with five, which leaves the top
    // bit clear. The low byte is stored first.
    const int word = (r << green_bits | g) << 5 | b;
    return {word & 0xff, word >> 8};
}

bytes pixel_bytes(std::string_view name, pixel p, int x)
{
    // This comes before the test for a leading R, because R32C begins with one too but has four
    // bytes.
    if (pixel_bytes_of(name) > 2)
        return true_colour_bytes(name, p);
    if (name[0] == 'R')
        return high_colour_bytes(name == "R565", p);
    // Two pixels share a chroma pair: the even one carries Cb and the odd one Cr.
    const int colour = x % 2 ? p.cr : p.cb;
    if (name == "YuYv")
        return {p.y, colour};
    // YuYv has returned its samples untouched by now; the others are limited to the video range,
    // so UYVY turns 10, 250 into 240, 16.
    const bytes clamped{std::clamp(p.y, 16, 235), std::clamp(colour, 16, 240)};
    return name == "UYVY" ? bytes{clamped[1], clamped[0]} : clamped;
}

// A sample of the first field, or one interpolated from it.
int from_first_field(const byte_grid& plane, int row, int rows, int x)
{
    // The first field is the even rows. An odd row is the mean of its neighbours, or of the row
    // above taken twice if none follows: with 8 rows, row 7 comes from row 6.
    if (row % 2 == 0)
        return plane.at(row, x);
    return mean(plane.at(row - 1, x), plane.at(row + 1 < rows ? row + 1 : row - 1, x));
}

// A row past the `rows` that a plane holds stands for the last one of the frame or of its field.
int held_row(int row, int rows, bool by_fields)
{
    if (row < rows)
        return row;
    if (!by_fields || rows == 1)
        return rows - 1;
    // Keeps the parity of the row asked for. Of 5 held rows, row 5 maps to 3 and row 6 to 4.
    return (rows - 1) % 2 == row % 2 ? rows - 1 : rows - 2;
}

pixel pixel_at(const planar_grids& picture, line_mode mode, int row, int rows, int x)
{
    const auto& [y, cb, cr] = picture.plane;
    // `phase` shifts the dithering from row to row; with a constant phase the dithered pixels form
    // columns.
    const auto with_chroma_row = [&](int i, int phase) {
        const auto& plane = picture.plane;
        return pixel{plane[0].at(row, x), plane[1].at(i, x / 2), plane[2].at(i, x / 2),
                     (x + phase) % 2 == 1};
    };
    if (picture.format == chroma::yuv422)
        return with_chroma_row(row, 0);
    const int chroma_rows = picture.height / 2;
    // The limit matters when the height is odd: the last luma row then has no chroma row of its
    // own and shares the one before.
    if (mode == line_mode::progressive)
        return with_chroma_row(std::min(row / 2, chroma_rows - 1), row);
    // Rows 0 and 2 share chroma row 0, rows 1 and 3 share row 1, and rows 4 and 6 share row 2, so
    // that no field borrows the chroma of the other.
    if (mode == line_mode::interlaced)
        return with_chroma_row(held_row(row / 4 * 2 + row % 2, chroma_rows, true), row / 2);
    // Chroma is interpolated as a field of its own: with 8 rows, luma rows 2 and 3 both use chroma
    // row 1, the mean of chroma rows 0 and 2.
    return {from_first_field(y, row, rows, x), from_first_field(cb, row / 2, rows / 2, x / 2),
            from_first_field(cr, row / 2, rows / 2, x / 2), (x + row) % 2 == 1};
}

// A 4:2:0 picture of one row has no chroma to write.
bool has_chroma(const planar_grids& picture)
{
    return picture.format == chroma::yuv422 || picture.height > 1;
}

// Returns whether there is any row to write.
bool expect_packed(byte_grid& frame, std::string_view name, const planar_grids& picture,
                   line_mode mode, const geometry& g)
{
    if (!has_chroma(picture))
        return false;
    // Only the single-field mode leaves out the rows after its last whole group.
    const int group = picture.format == chroma::yuv420 && mode == line_mode::single_field ? 4 : 1;
    // A clip of 10 rows in groups of 4 writes 8, and one of 3 writes none.
    const int rows = g.clip_height() / group * group;
    for (int row = 0; row < rows; ++row)
        for (int x = 0, at = 0; x < g.clip_width(); ++x)
            for (const int byte : pixel_bytes(name, pixel_at(picture, mode, row, rows, x), x))
                frame.at(row, at++) = byte;
    return rows > 0;
}

// A chroma plane of the frame has (width + 1) / 2 samples and (height + 1) / 2 rows; those past the
// picture's last row repeat the last one of the frame or of their field.
void expect_plane(byte_grid& to, const planar_grids& picture, int plane, line_mode mode,
                  const geometry& g)
{
    const byte_grid& from = picture.plane[plane];
    const bool chroma = plane > 0;
    // The frame's chroma has half the rows of a 4:2:2 picture's, so rows are dropped instead of
    // interpolated or repeated.
    const bool thinned = chroma && picture.format == chroma::yuv422;
    const bool single_field = mode == line_mode::single_field;
    const int held = chroma && !thinned ? picture.height / 2 : picture.height;
    // Single-field output comes in pairs of rows, so 5 become 4. Thinned chroma is exempt.
    const int rows = (chroma ? (g.clip_height() + 1) / 2 : g.clip_height()) &
                     (single_field && !thinned ? ~1 : ~0);
    const auto source_row = [&](int row) {
        // Interlaced thinning keeps rows 0, 1, 4, 5 and so on, one from each field in turn; the
        // other modes keep 0, 2, 4.
        if (thinned)
            return mode == line_mode::interlaced ? row / 2 * 4 + row % 2 : 2 * row;
        return held_row(row, held, mode == line_mode::interlaced);
    };
    for (int row = 0; row < rows; ++row)
        for (int x = 0; x < (chroma ? (g.clip_width() + 1) / 2 : g.clip_width()); ++x)
            to.at(row, x) = single_field && !thinned ? from_first_field(from, row, rows, x)
                                                     : from.at(source_row(row), x);
}

// Runs `check` on a picture of each size and chroma format in each line mode, until one fails.
template <class Check>
void for_each_picture(Check check)
{
    // Default-seeded, so a failure repeats with the same pictures and frames.
    std::minstd_rand random;
    for (const geometry& g : geometries()) {
        for (const chroma format : {chroma::yuv420, chroma::yuv422}) {
            planar_grids picture(g.width, g.height, format, g.padding, random);
            for (const line_mode mode : line_modes) {
                SCOPED_TRACE(testing::Message()
                             << g.name() << ", chroma_format " << static_cast<int>(format)
                             << ", line mode " << static_cast<int>(mode));
                // Leaves the loops at the first fatal failure, while the trace above still names
                // the case.
                ASSERT_NO_FATAL_FAILURE(check(picture, mode, g, random));
            }
        }
    }
}

host_frame packed_frame(std::string_view name, byte_grid& grid, int width, int height)
{
    // Points into the grid without copying, so the grid has to outlive the frame.
    return {width, height, fourcc_of(name), 0, {grid.top()}, {grid.stride()}};
}

TEST(picture_export, packed_layouts_follow_their_formulas_at_every_size)
{
    for_each_picture([](planar_grids& picture, line_mode mode, const geometry& g, auto& random) {
        for (const std::string_view name :
             {"BGRA", "BGR4", "R32C", "BGR3", "R565", "R555", "YUY2", "YUYV", "YuYv", "UYVY"}) {
            const int row_bytes = g.host_width * pixel_bytes_of(name);
            // Both the expected frame and each kernel's frame start from this random fill, so
            // bytes outside the written rows and pixels must keep their values.
            const byte_grid before(row_bytes, g.host_height, g.host_stride(row_bytes), random);
            byte_grid expected = before;
            const bool written = expect_packed(expected, name, picture, mode, g);
            for (const uint32_t cpu_flags : kernel_levels) {
                byte_grid grid = before;
                ASSERT_EQ(export_picture(packed_frame(name, grid, g.host_width, g.host_height),
                                         picture.picture(), mode, cpu_flags),
                          written);
                ASSERT_TRUE(grid == expected) << name << ", cpu_flags " << cpu_flags;
            }
        }
    });
}

TEST(picture_export, planar_layouts_follow_their_formulas_at_every_size)
{
    for_each_picture([](planar_grids& picture, line_mode mode, const geometry& g, auto& random) {
        const int w = g.host_width;
        const int h = g.host_height;
        for (const std::string_view name : {"I420", "YV12"}) {
            const int cw = (w + 1) / 2;
            const int ch = (h + 1) / 2;
            std::array grids{byte_grid(w, h, g.host_stride(w), random),
                             byte_grid(cw, ch, g.host_stride(cw), random),
                             byte_grid(cw, ch, cw + 5, random)};
            auto expected = grids;
            // In single-field mode a clip of one row holds no whole pair, and nothing is written.
            const bool written =
                has_chroma(picture) && (g.clip_height() > 1 || mode != line_mode::single_field);
            host_frame frame{w, h, fourcc_of(name), 0, {}, {}};
            for (int i = 0; i < 3; ++i) {
                // YV12 stores Cr before Cb: (3 - i) % 3 maps planes 0, 1, 2 to 0, 2, 1.
                if (written)
                    expect_plane(expected[i], picture, name == "I420" ? i : (3 - i) % 3, mode, g);
                frame.plane[i] = grids[i].top();
                frame.stride[i] = grids[i].stride();
            }
            ASSERT_EQ(export_picture(frame, picture.picture(), mode, 0), written);
            ASSERT_TRUE(grids == expected) << name;
        }
    });
}

TEST(picture_export, known_samples_land_on_their_colours)
{
    // Only the leading bytes are compared. The R565 and R555 cases with four bytes cover two
    // pixels, the second of them dithered.
    const struct {
        std::string_view name;
        pixel samples;
        bytes first_bytes;
    } cases[]{{"BGRA", {235, 128, 128}, {255, 255, 255, 255}},
              {"BGRA", {81, 90, 240}, {0, 0, 254, 255}},
              {"BGR3", {240, 253, 11}, {255, 255, 74}},
              {"R32C", {81, 90, 240}, {15, 16, 235, 255}},
              {"R32C", {210, 16, 146}, {16, 235, 235, 255}},
              {"UYVY", {10, 250, 5}, {240, 16, 16, 16}},
              {"R565", {145, 54, 34}, {0xe0, 0x07}},
              {"R565", {21, 128, 128}, {0x20, 0x00, 0x21, 0x08}},
              {"R565", {0, 255, 0}, {0x3d, 0x01, 0x3e, 0x01}},
              {"R565", {255, 255, 128}, {0x3f, 0xff, 0x3f, 0xff}}, // blue passes 16 bits
              {"R555", {21, 128, 128}, {0x00, 0x00, 0x21, 0x04}},
              {"R555", {81, 90, 240}, {0x00, 0x7c}}};
    std::minstd_rand random;
    for (const auto& [name, samples, first_bytes] : cases) {
        // One row is enough in 4:2:2; in 4:2:0 it would have no chroma and the export would be
        // refused.
        planar_grids picture(16, 1, chroma::yuv422, 0, random);
        picture.plane[0].fill(samples.y);
        picture.plane[1].fill(samples.cb);
        picture.plane[2].fill(samples.cr);
        for (const uint32_t cpu_flags : kernel_levels) {
            byte_grid grid(64, 1, 64, random);
            ASSERT_TRUE(export_picture(packed_frame(name, grid, 16, 1), picture.picture(),
                                       line_mode::progressive, cpu_flags));
            EXPECT_EQ(bytes(grid.top(), grid.top() + first_bytes.size()), first_bytes) << name;
        }
    }
}

TEST(picture_export, a_frame_that_cannot_be_written_is_reported_and_left_alone)
{
    std::minstd_rand random;
    planar_grids grids(16, 8, chroma::yuv420, 0, random);
    byte_grid grid(64, 8, 64, random);
    const byte_grid before = grid;
    const auto exports = [](const host_frame& frame, const planar_picture& picture) {
        return export_picture(frame, picture, line_mode::progressive, cpu_flag::sse2);
    };

    // Codes are case-sensitive: UyVy is refused although UYVY is written.
    for (const std::string_view name : {"UyVy", "R24C", "VUYA", "YV16", "ARGB", "argb", "NV12"})
        EXPECT_FALSE(exports(packed_frame(name, grid, 16, 8), grids.picture())) << name;
    for (const int size : {0, -1, INT32_MIN}) {
        EXPECT_FALSE(exports(packed_frame("BGRA", grid, size, 8), grids.picture()));
        EXPECT_FALSE(exports(packed_frame("BGRA", grid, 16, size), grids.picture()));
    }
    // Takes away one plane pointer at a time, so each has to be checked by itself.
    for (int missing = 0; missing < 3; ++missing) {
        host_frame frame{16, 8, TVX_FOURCC_I420, 0, {grid.top(), grid.top(), grid.top()}, {}};
        frame.plane[missing] = nullptr;
        EXPECT_FALSE(exports(frame, grids.picture())) << missing;
    }
    // The planes stay as they were; the format alone has to cause the refusal.
    planar_picture full_chroma = grids.picture();
    full_chroma.format = chroma::yuv444;
    EXPECT_FALSE(exports(packed_frame("BGRA", grid, 16, 8), full_chroma));
    EXPECT_FALSE(exports(packed_frame("BGRA", grid, 16, 8), {{}, 16, 16, 8}));
    // All the refused frames point into this one grid, so a single comparison at the end covers
    // them.
    EXPECT_TRUE(grid == before);
}

} // namespace
} // namespace tarvex::test
