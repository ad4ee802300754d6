/*
 * Checks the import of host pictures against models that compute one sample at a time. For the
 * size sweeps, check_import copies a random target, lets expect_packed or expect_planar paint the
 * expected samples onto it, adds the averaged second field where one field is taken, and then
 * demands equal memory at each kernel level. The models share the rules for centring and for
 * pairing chroma rows by frame or by field. Separate tests use two-coloured fields, known colours,
 * split planes, refused input and studio range, so that an error shared by model and import can
 * still show.
 */
#include "convert/import.h"

#include "convert/fixture.h"
#include "convert/planar.h"
#include "convert/two_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace tarvex::test {
namespace {

// A sample by its plane, row and column.
using sample_fn = std::function<int(int, int, int)>;

// Takes the upper half of a 32-bit product and rounds towards minus infinity: high(-1, 7471) is
// -1, not 0. A division by 65536 would give other results for negative colour differences.
int high(int a, int b)
{
    return a * b >> 16;
}

// The per-pixel statement of a packed layout. Rows and columns count from the clip's corner.
struct packed_formula {
    std::string_view name;
    const byte_grid& source;
    int left;
    int top;
    int width; // of the clip

    // The first letter decides: B is full-range RGB, R is RGB whose range is kept, and Y, U and V
    // are YCbCr. A new name has to fit this scheme.
    bool is_rgb() const { return name[0] == 'B' || name[0] == 'R'; }
    bool is_full_rgb() const { return name[0] == 'B'; }

    int byte(int row, int x, int index) const
    {
        return source.at(top + row, (left + x) * pixel_bytes_of(name) + index);
    }

    // A pixel past an odd width's end doubles the last one; in a two-pixel layout it brings only
    // Cr, that of the pair on the left or neutral.
    int pixel_byte(int row, int x, int index) const
    {
        if (x < width)
            return byte(row, x, index);
        // The comparison finds the luma byte, which is byte 1 in the U-first layouts and byte 0 in
        // the Y-first ones. Luma therefore repeats the last pixel.
        if (pixel_bytes_of(name) != 2 || index == (name[0] == 'U'))
            return byte(row, x - 1, index);
        // At width 3 the missing Cr of pixel 3 comes from pixel 1. At width 1 there is no pair on
        // the left, and 128 stands in.
        return x >= 3 ? byte(row, x - 2, index) : 128;
    }

    // The sum is luma in 64ths: white gives 1860 + 9580 + 4880 = 16320 = 64 * 255. Green has the
    // factor 128 because its weight at factor 64 would be 38474, beyond a signed 16-bit word. Each
    // term is cut off by itself, so merging them would change results.
    int luma_sum(int row, int x) const
    {
        return high(64 * pixel_byte(row, x, 0), 7471) + high(128 * pixel_byte(row, x, 1), 19237) +
               high(64 * pixel_byte(row, x, 2), 19597);
    }

    int clamped(int value, int limit) const
    {
        return name == "YuYv" || name == "UyVy" ? value : std::clamp(value, 16, limit);
    }

    int luma(int row, int x) const
    {
        // 528 is 16 * 32 plus half of 32. Full-range white gives (7008 + 528) >> 5 = 235 and black
        // 528 >> 5 = 16, while the R layouts keep white at (16320 + 32) >> 6 = 255.
        if (is_rgb())
            return is_full_rgb() ? (high(luma_sum(row, x), 28142) + 528) >> 5
                                 : (luma_sum(row, x) + 32) >> 6;
        return name == "VUYA" ? byte(row, x, 2) : clamped(byte(row, x, name[0] == 'U'), 235);
    }

    // From one row in 4:2:2, from two in 4:2:0, where `lower` may be `upper` once more.
    int chroma(bool cr, bool two_rows, int upper, int lower, int x) const
    {
        const auto pair = [&](int row, int index) {
            return pixel_byte(row, x, index) + pixel_byte(row, x + 1, index);
        };
        // VUYA has Cr in byte 0 and Cb in byte 1, hence !cr. Four samples are averaged with
        // rounding but two without: 1 and 2 give 1.
        if (name == "VUYA")
            return two_rows ? (pair(upper, !cr) + pair(lower, !cr) + 2) >> 2
                            : pair(upper, !cr) >> 1;
        // Cb sits with the even pixel and Cr with the odd one. Samples are clamped before they are
        // averaged, and the mean rounds down: 100 and 101 give 100. In 4:2:2 the caller passes the
        // same row twice, which gives the sample itself.
        if (!is_rgb())
            return (clamped(pixel_byte(upper, x + cr, name[0] == 'Y'), 240) +
                    clamped(pixel_byte(lower, x + cr, name[0] == 'Y'), 240)) >>
                   1;
        const auto sums = [&](int row) { return luma_sum(row, x) + luma_sum(row, x + 1); };
        // The index 2 * cr picks blue for Cb and red for Cr. With two rows each contributes half,
        // so the total keeps the scale of one row; moving a shift would change the rounding.
        int difference = 64 * pair(upper, 2 * cr) - sums(upper);
        if (two_rows)
            difference = (difference >> 1) + 32 * pair(lower, 2 * cr) - (sums(lower) >> 1);
        const int scale = is_full_rgb() ? (cr ? 20530 : 16244) : (cr ? 23906 : 18914);
        // 8224 is 128 * 64 plus half of 64. Full-range blue gives 64 * 510 - 2 * 1860 = 28920,
        // high() makes that 7168, and (7168 + 8224) >> 6 is 240. The clamp is needed for the R
        // layouts, where pure red at 255 reaches a Cr of 258.
        return std::clamp((high(difference, scale) + 8224) >> 6, 0, 255);
    }
};

// The result may be odd: 35 columns into 32 start at 1. The packed test rounds it down for
// two-pixel layouts, and planar chroma starts at half of it.
int left_of(const geometry& g)
{
    return (g.host_width - g.clip_width()) / 2;
}

int top_of(const geometry& g)
{
    // Even first rows keep the first field first: a surplus of 5 starts at row 2 and one of 6 at
    // row 4. Beyond a surplus of 9 at() throws, so taller hosts need a longer table.
    constexpr std::array first_row_by_surplus{0, 0, 2, 2, 2, 2, 4, 4, 4, 4};
    return first_row_by_surplus.at(g.host_height - g.clip_height());
}

// The chroma rows that the clip reaches, frame-wise or within each field, and those of them that
// the target has.
int chroma_rows_reached(const planar_grids& to, const geometry& g, bool by_fields)
{
    const int h = g.clip_height();
    if (to.format == chroma::yuv422)
        return h;
    // By fields, 4 picture rows share 2 chroma rows, and a rest of 1, 2 or 3 rows adds 1, 2 or 2.
    // Thus 6 rows reach 4 chroma rows by fields but 3 by frame.
    return by_fields ? h / 4 * 2 + std::min(h % 4, 2) : (h + 1) / 2;
}

int chroma_rows_of(const planar_grids& to, const geometry& g, bool by_fields)
{
    // An odd 4:2:0 height rounds down: a clip of 5 rows in a target of 5 reaches 3 chroma rows, of
    // which the target has 2.
    return std::min(chroma_rows_reached(to, g, by_fields),
                    to.format == chroma::yuv422 ? g.height : g.height / 2);
}

bool by_fields(import_options options)
{
    // Taking one field implies field order even where progressive is set too; check_import tries
    // that combination.
    return !options.progressive || options.one_field;
}

void expect_packed(planar_grids& to, const packed_formula& formula, const geometry& g,
                   import_options options)
{
    const int h = g.clip_height();
    const bool two_rows = to.format == chroma::yuv420;
    const int chroma_rows = chroma_rows_of(to, g, by_fields(options));
    // The loop runs over the rows reached, not over chroma_rows, because it writes luma too. The
    // last row of an odd height has luma but no chroma row in the target.
    for (int row = 0; row < chroma_rows_reached(to, g, by_fields(options)); ++row) {
        // The upper picture row and the next of the frame or field, which the last row lacks.
        int upper = row;
        int distance = 0;
        if (two_rows) {
            // Chroma rows 0, 1, 2, 3 join picture rows 0+2, 1+3, 4+6, 5+7 by fields, and 0+1, 2+3,
            // 4+5, 6+7 by frame.
            upper = by_fields(options) ? 2 * row - row % 2 : 2 * row;
            distance = by_fields(options) ? 2 : 1;
        }
        // The second field is left to expect_second_field, which overwrites the odd rows in any
        // case. In 4:2:2 they are written here first and then replaced.
        if (options.one_field && two_rows && row % 2 == 1)
            continue;
        const int lower = upper + distance < h ? upper + distance : upper;
        for (int x = 0; x < g.clip_width(); ++x) {
            to.plane[0].at(upper, x) = formula.luma(upper, x);
            to.plane[0].at(lower, x) = formula.luma(lower, x);
            // The even column stands for its pair. At an odd width the last pair reaches one pixel
            // past the clip, which pixel_byte makes up.
            if (x % 2 == 0 && row < chroma_rows)
                for (const int cr : {0, 1})
                    to.plane[1 + cr].at(row, x / 2) = formula.chroma(cr, two_rows, upper, lower, x);
        }
    }
}

// The column of 2n chroma samples that `n` samples give.
std::vector<int> doubled(const std::vector<int>& c, bool progressive)
{
    const size_t n = c.size();
    if (n <= 1)
        return std::vector<int>(2 * n, n ? c[0] : 0);
    std::vector<int> rows{c[0]};
    if (progressive) {
        // {10, 20} becomes 10, 13, 18, 20: inner rows weigh the nearer sample three to one, and
        // the outer two are copies.
        for (size_t i = 1; i < n; ++i)
            rows.insert(rows.end(),
                        {(3 * c[i - 1] + c[i] + 2) >> 2, (3 * c[i] + c[i - 1] + 2) >> 2});
        rows.push_back(c[n - 1]);
        return rows;
    }
    // Even and odd entries belong to different fields and are not mixed: {10, 100, 20, 110}
    // becomes 10, 100, 15, 105, 15, 105, 20, 110. A sample with no successor in its field is
    // averaged with itself.
    rows.push_back(c[1]);
    const auto with_next = [&](size_t i) { return mean(c[i], c[i + 2 < n ? i + 2 : i]); };
    for (size_t i = 0; i + 2 < n; i += 2)
        rows.insert(rows.end(), {with_next(i), with_next(i + 1), with_next(i), with_next(i + 1)});
    // An odd count is complete by now: 3 samples have given 2 + 4 rows.
    if (n % 2 == 0)
        rows.insert(rows.end(), {c[n - 2], c[n - 1]});
    return rows;
}

// The last of the first `rows` rows that lies in the field of `row`, or the last of all.
int last_of_field(int row, int rows, bool by_fields)
{
    if (row < rows)
        return row;
    // rows - 2 has the parity of rows, so the field is kept: of 7 rows, row 7 becomes 5 and row 8
    // becomes 6. There must be at least one row, or the result is -1.
    return by_fields && rows >= 2 ? rows - 2 + (row - rows) % 2 : rows - 1;
}

// A 4:2:0 host picture whose height is not a multiple of 4 starts its clip on a row of the first
// field whose chroma row does too.
int planar_top_of(const geometry& g, bool source_422, import_options options)
{
    // The mask turns 2 into 0 and leaves 4 as it is. From picture row 2 the chroma would start at
    // its row 1, which belongs to the second field.
    return source_422 || !by_fields(options) ? top_of(g) : top_of(g) & ~3;
}

void expect_planar(planar_grids& to, const sample_fn& source, bool source_422, const geometry& g,
                   import_options options)
{
    const int h = g.clip_height();
    const int top = planar_top_of(g, source_422, options);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < g.clip_width(); ++x)
            to.plane[0].at(row, x) = source(0, top + row, left_of(g) + x);

    const bool fields = by_fields(options);
    // Counts what the host's chroma holds from the clip's corner on. Halves round down, so a host
    // of 17 columns has 8 chroma columns for a clip that needs 9.
    const int source_rows =
        (source_422 ? g.host_height : g.host_height / 2) - (source_422 ? top : top / 2);
    const int source_columns = g.host_width / 2 - left_of(g) / 2;
    const int rows = chroma_rows_of(to, g, fields);
    // A host picture of one row (4:2:0) or one column has no chroma: the target's stays as it was.
    // Where the host's chroma ends before the clip, its last row of the same field and its last
    // column stand in for the missing ones; a lone row serves both fields.
    if (source_rows <= 0 || source_columns <= 0)
        return;
    for (int plane = 1; plane < 3; ++plane) {
        for (int x = 0; x < (g.clip_width() + 1) / 2; ++x) {
            const auto c = [&](int row) {
                return source(plane, (source_422 ? top : top / 2) + row,
                              left_of(g) / 2 + std::min(x, source_columns - 1));
            };
            std::vector<int> column;
            // A 4:2:0 host of 15 rows has 7 chroma rows while its clip reaches 8. Row 7 then
            // repeats row 5 by fields and row 6 by frame.
            if (source_422 == (to.format == chroma::yuv422)) {
                for (int row = 0; row < rows; ++row)
                    column.push_back(c(last_of_field(row, source_rows, fields)));
            } else if (source_422) {
                // These are the row pairs of expect_packed, but mean() rounds up where the
                // two-byte packed layouts round down.
                for (int row = 0; row < rows; ++row) {
                    const int upper = fields ? 2 * row - row % 2 : 2 * row;
                    const int lower = upper + 1 + fields < h ? upper + 1 + fields : upper;
                    column.push_back(mean(c(upper), c(lower)));
                }
            } else {
                // Doubled from the rows that the clip reaches, one more standing in past the end.
                const int count =
                    std::min(fields ? h / 4 * 2 + std::min(h % 4, 2) : (h + 1) / 2, source_rows);
                // A host of 3 rows has one chroma row, which alone would double to 2 rows, and
                // resize() would add a 0. With the extra sample 4 rows come out, and the last is
                // cut off.
                for (int row = 0; row <= count; ++row)
                    column.push_back(c(last_of_field(row, count, fields)));
                column = doubled(column, !fields);
                column.resize(h);
            }
            for (int row = 0; row < rows; ++row)
                to.plane[plane].at(row, x) = column[row];
        }
    }
}

// The first field must be in place before this runs. It reads even rows and writes odd ones, so it
// can work in place, and a last odd row with none below copies the one above. Where a one-column
// planar host brought no chroma, the odd chroma rows still become means of the target's old even
// ones.
void expect_second_field(planar_grids& to, const geometry& g)
{
    for (int plane = 0; plane < 3; ++plane) {
        byte_grid& grid = to.plane[plane];
        const int rows = plane == 0 ? g.clip_height() : chroma_rows_of(to, g, true);
        for (int row = 1; row < rows; row += 2)
            for (int x = 0; x < (plane == 0 ? g.clip_width() : (g.clip_width() + 1) / 2); ++x)
                grid.at(row, x) =
                    mean(grid.at(row - 1, x), grid.at(row + 1 < rows ? row + 1 : row - 1, x));
    }
}

// Besides the shared sizes: host pictures a few rows taller than an encoder's picture whose height
// is or is not a multiple of 4, of odd and even widths, and a smaller one that ends mid-group.
std::vector<geometry> import_geometries()
{
    std::vector<geometry> all = geometries();
    // A surplus of 9 is the last that top_of can look up.
    for (int surplus = 2; surplus <= 9; ++surplus) {
        all.push_back({19, 12 + surplus, 20, 12, surplus % 3, surplus % 2 == 0});
        all.push_back({35 + surplus % 2, 14 + surplus, 34, 14, 1, surplus > 5});
    }
    all.push_back({23, 18, 32, 20});
    all.push_back({4147, 10, 4147, 10, 2, true});
    return all;
}

// Imports into every kind of target with every kernel level, and compares all the target's memory.
template <class Expect>
void check_import(const host_picture& source, const geometry& g, std::minstd_rand& random,
                  Expect expect)
{
    for (const chroma format : {chroma::yuv420, chroma::yuv422}) {
        // The expected picture starts as a copy of this one, so bytes that the import must leave
        // alone, padding included, are compared too.
        const planar_grids before(g.width, g.height, format, g.padding, random);
        for (int mode = 0; mode < 4; ++mode) {
            // Modes 0 to 3 stand for neither option, progressive, one_field, and both.
            const import_options options{.progressive = mode % 2 == 1, .one_field = mode >= 2};
            planar_grids expected = before;
            expect(expected, options);
            if (options.one_field)
                expect_second_field(expected, g);
            for (const uint32_t cpu_flags : kernel_levels) {
                planar_grids target = before;
                ASSERT_TRUE(import_picture_centred(target.picture(), source, options, cpu_flags));
                ASSERT_TRUE(target == expected)
                    << g.name() << ", chroma_format " << static_cast<int>(format)
                    << ", progressive " << options.progressive << ", one_field "
                    << options.one_field << ", cpu_flags " << cpu_flags;
            }
        }
    }
}

TEST(picture_import, packed_layouts_follow_their_formulas_at_every_size)
{
    // The generator keeps its default seed, so a failure comes back with the same bytes on the
    // next run.
    std::minstd_rand random;
    for (const std::string_view name :
         {"BGRA", "BGR4", "R32C", "BGR3", "R24C", "VUYA", "YUY2", "YUYV", "YuYv", "UYVY", "UyVy"}) {
        SCOPED_TRACE(name);
        for (const geometry& g : import_geometries()) {
            const int row_bytes = g.host_width * pixel_bytes_of(name);
            byte_grid source(row_bytes, g.host_height, g.host_stride(row_bytes), random);
            // Two pixels share one Cb and one Cr, so the clip has to start on an even column: 3
            // becomes 2.
            const int left = pixel_bytes_of(name) == 2 ? left_of(g) & ~1 : left_of(g);
            ASSERT_NO_FATAL_FAILURE(check_import(
                {source.top(), source.stride(), g.host_width, g.host_height, fourcc_of(name)}, g,
                random, [&](planar_grids& to, import_options options) {
                    expect_packed(to, {name, source, left, top_of(g), g.clip_width()}, g, options);
                }));
        }
    }
}

TEST(picture_import, planar_layouts_follow_their_formulas_at_every_size)
{
    std::minstd_rand random;
    for (const std::string_view name : {"I420", "YV12", "YV16"}) {
        SCOPED_TRACE(name);
        for (const geometry& g : import_geometries()) {
            const int stride = g.host_stride(g.host_width);
            const int chroma_rows = name == "YV16" ? g.host_height : g.host_height / 2;
            const auto offset = [&](int plane, int row, int x) {
                if (plane == 0)
                    return row * stride + x;
                // I420 stores Cb first, the other two names Cr first. Both follow the luma at half
                // its stride, where the shift takes an odd negative stride away from zero: -17
                // gives -9.
                const bool second = (plane == 2) == (name == "I420");
                return g.host_height * stride + (second * chroma_rows + row) * (stride >> 1) + x;
            };
            const int span = std::abs(g.host_height * stride + 2 * chroma_rows * (stride >> 1));
            const int top = g.bottom_up ? span : 0;
            // One long row holds all three planes. Bottom-up, the top row starts at span and needs
            // host_width bytes more: I420 of 2x3 at stride -2 has span 8, luma rows at 8, 6 and 4,
            // Cb at 2 and Cr at 1.
            byte_grid block(g.bottom_up ? span + g.host_width : span, 1, 0, random);
            const auto sample = [&](int plane, int row, int x) -> int {
                return block.at(0, top + offset(plane, row, x));
            };
            ASSERT_NO_FATAL_FAILURE(check_import(
                {block.top() + top, stride, g.host_width, g.host_height, fourcc_of(name)}, g,
                random, [&](planar_grids& to, import_options options) {
                    expect_planar(to, sample, name == "YV16", g, options);
                }));
        }
    }
}

host_picture source_of(const two_field_picture& picture)
{
    return {picture.data(), picture.stride(), picture.width(), picture.height(), picture.fourcc()};
}

// The samples that a picture of one field's colour alone gives.
std::array<int, 3> samples_of_field(const two_field_picture& picture, int field)
{
    const field_colour& colour = field_colours.at(field);
    if (picture.fourcc() == TVX_FOURCC_I420 || picture.fourcc() == TVX_FOURCC_YV12 ||
        picture.fourcc() == TVX_FOURCC_YV16)
        return {colour.y, colour.cb, colour.cr};
    // A packed layout gets its reference from an import with no CPU flags, of a 16x1 picture in
    // this colour alone. The 4:2:2 target has one row, so no fields can mix, and with a single row
    // the stride of 0 does not matter.
    const std::vector<uint8_t> pair = picture.pair_of(colour);
    std::vector<uint8_t> row;
    for (int x = 0; x < 8; ++x)
        row.insert(row.end(), pair.begin(), pair.end());
    std::minstd_rand random;
    planar_grids target(16, 1, chroma::yuv422, 0, random);
    EXPECT_TRUE(
        import_picture_centred(target.picture(), {row.data(), 0, 16, 1, picture.fourcc()}, {}, 0));
    return {target.plane[0].at(0, 0), target.plane[1].at(0, 0), target.plane[2].at(0, 0)};
}

using field_samples = std::array<std::array<int, 3>, 2>;

// Every sample of the clip's rows and columns, and every 4:2:0 chroma row that one of its rows
// uses (rows 2r - r % 2 and two below), holds the colour of its field.
testing::AssertionResult holds_the_fields(const planar_grids& target, const field_samples& field,
                                          int width, int height, bool one_field)
{
    for (int plane = 0; plane < 3; ++plane) {
        const bool halved = plane > 0 && target.format == chroma::yuv420;
        for (int row = 0; row < (halved ? target.height / 2 : height); ++row) {
            // With a clip of 6 rows, chroma rows 0 to 3 start at picture rows 0, 1, 4 and 5. Row 4
            // would start at 8, outside the clip, and holds no field's colour.
            if (halved && 2 * row - row % 2 >= height)
                continue;
            // With one_field the second field is made from the first, so odd rows show the first
            // field's colour as well.
            const int expected = field[one_field ? 0 : row % 2][plane];
            for (int x = 0; x < (plane > 0 ? (width + 1) / 2 : width); ++x)
                if (target.plane[plane].at(row, x) != expected)
                    return testing::AssertionFailure()
                           << "plane " << plane << " row " << row << " column " << x << ": "
                           << target.plane[plane].at(row, x) << " instead of " << expected;
        }
    }
    return testing::AssertionSuccess();
}

// Independent of the per-pixel statements above: every displayed sample of each field, to the last
// row and column, carries that field's colour, whatever rows the centring crops.
TEST(picture_import, each_field_keeps_its_own_colour_to_the_last_row_and_column)
{
    std::vector<std::pair<extent, extent>> sizes; // host, encoder
    for (const int width : {16, 17, 33})
        for (int surplus = 0; surplus <= 7; ++surplus)
            for (const int height : {16, 14})
                sizes.push_back({{width, height + surplus}, {32, height}});
    for (const int height : {4, 5, 6, 7, 9, 10, 13, 15})
        sizes.push_back({{19, height}, {32, 16}});

    std::minstd_rand random;
    for (const std::string_view name : {"I420", "YV12", "YV16", "VUYA", "YUY2", "YuYv", "UYVY",
                                        "UyVy", "BGRA", "R32C", "BGR3", "R24C"}) {
        for (const auto& [host, encoder] : sizes) {
            const two_field_picture picture(name, host.width, host.height);
            const field_samples field{samples_of_field(picture, 0), samples_of_field(picture, 1)};
            for (const chroma format : {chroma::yuv420, chroma::yuv422}) {
                // Progressive is set together with one_field, where field order must still hold.
                // Progressive alone is not tried, because 4:2:0 chroma would then average rows of
                // both fields.
                for (const bool one_field : {false, true}) {
                    for (const uint32_t cpu_flags : kernel_levels) {
                        planar_grids target(encoder.width, encoder.height, format, 0, random);
                        ASSERT_TRUE(import_picture_centred(
                            target.picture(), source_of(picture),
                            {.progressive = one_field, .one_field = one_field}, cpu_flags));
                        EXPECT_TRUE(
                            holds_the_fields(target, field, std::min(host.width, encoder.width),
                                             std::min(host.height, encoder.height), one_field))
                            << name << " " << host.width << "x" << host.height << " into "
                            << encoder.height << " rows, chroma_format " << static_cast<int>(format)
                            << ", one_field " << one_field << ", cpu_flags " << cpu_flags;
                    }
                }
            }
        }
    }
}

TEST(picture_import, a_host_frame_may_keep_its_planes_apart)
{
    std::minstd_rand random;
    planar_grids source(32, 8, chroma::yuv420, 0, random);
    planar_grids target(32, 8, chroma::yuv420, 0, random);
    auto& [y, cb, cr] = source.plane;
    // YV12 puts Cr before Cb, so the plane pointers follow that order. The planes are separate
    // allocations, and deriving the chroma address from the luma pointer would miss them.
    const host_frame frame{32, 8, TVX_FOURCC_YV12, 0, {y.top(), cr.top(), cb.top()}, {32, 16, 16}};
    ASSERT_TRUE(import_host_frame(target.picture(), frame, true, 0));
    EXPECT_TRUE(target == source);
}

TEST(picture_import, known_colours_land_on_their_bt601_values)
{
    using triple = std::array<int, 3>;
    // R24C values are taken as they are: 235, 16, 16 gives the same result as 255, 0, 0 in
    // full-range BGR3. The last two cases leave the studio range, and their Cr is clamped to 255
    // and 0.
    const struct {
        uint32_t fourcc;
        triple rgb;
        triple ycbcr;
    } cases[]{{TVX_FOURCC_BGR3, {255, 255, 255}, {235, 128, 128}},
              {TVX_FOURCC_BGR3, {0, 0, 0}, {16, 128, 128}},
              {TVX_FOURCC_BGR3, {255, 0, 0}, {81, 90, 240}},
              {TVX_FOURCC_BGR3, {0, 0, 255}, {41, 240, 110}},
              {TVX_FOURCC_BGR3, {255, 255, 0}, {210, 16, 146}},
              {TVX_FOURCC_R24C, {235, 16, 16}, {81, 90, 240}},
              {TVX_FOURCC_R24C, {255, 0, 0}, {76, 84, 255}},
              {TVX_FOURCC_R24C, {0, 255, 255}, {179, 172, 0}}};
    std::minstd_rand random;
    for (const auto& [fourcc, rgb, ycbcr] : cases) {
        std::array<uint8_t, 16 * 3> row{};
        // The bytes of a pixel run blue, green, red, so the triple is read backwards.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = rgb[2 - i % 3];
        for (const uint32_t cpu_flags : kernel_levels) {
            planar_grids target(16, 2, chroma::yuv420, 0, random);
            // A stride of 0 lets the one row serve as both rows of the picture.
            ASSERT_TRUE(import_picture_centred(target.picture(), {row.data(), 0, 16, 2, fourcc}, {},
                                               cpu_flags));
            const auto& [y, cb, cr] = std::as_const(target.plane);
            EXPECT_EQ((triple{y.at(1, 15), cb.at(0, 7), cr.at(0, 7)}), ycbcr);
        }
    }
}

TEST(picture_import, a_refusal_leaves_the_target_untouched)
{
    std::minstd_rand random;
    byte_grid bytes(64, 8, 64, random);
    planar_grids target(16, 8, chroma::yuv422, 0, random);
    const planar_grids before = target;
    const auto imports = [&](const planar_picture& picture, const host_picture& source) {
        return import_picture_centred(picture, source, {.one_field = true}, cpu_flag::sse2);
    };

    for (const std::string_view name : {"ARGB", "argb", "R565", "R555", "yuy2", "NV12"})
        EXPECT_FALSE(imports(target.picture(), {bytes.top(), 64, 16, 8, fourcc_of(name)})) << name;
    for (const uint32_t fourcc : {TVX_FOURCC_I420, TVX_FOURCC_BGRA}) {
        EXPECT_FALSE(imports(target.picture(), {nullptr, 64, 16, 8, fourcc}));
        // INT32_MIN has no positive counterpart in an int, so a size test that negates its
        // argument would overflow.
        for (const int size : {0, -1, INT32_MIN}) {
            EXPECT_FALSE(imports(target.picture(), {bytes.top(), 64, size, 8, fourcc}));
            EXPECT_FALSE(imports(target.picture(), {bytes.top(), 64, 16, size, fourcc}));
        }
        // The planes are still those of the 4:2:2 target and too narrow for 4:4:4 chroma, so the
        // refusal has to come before any write.
        planar_picture full_chroma = target.picture();
        full_chroma.format = chroma::yuv444;
        EXPECT_FALSE(imports(full_chroma, {bytes.top(), 64, 16, 8, fourcc}));
    }
    EXPECT_TRUE(target == before);
}

TEST(picture_import, studio_range_input_is_neither_scaled_nor_clamped)
{
    std::minstd_rand random;
    byte_grid bytes(64, 2, 64, random);
    // 250 lies above both clamp limits. By packed_formula, full-range scaling would turn this grey
    // into 231 and the YUY2 clamp into 235. Equal bytes also make it harmless that packed rows
    // overlap at the stride of 16 used below.
    bytes.fill(250);
    for (const std::string_view name : {"BGRA", "BGR4", "BGR3", "YUY2", "YUYV", "UYVY", "I420"}) {
        planar_grids target(16, 2, chroma::yuv420, 0, random);
        ASSERT_TRUE(import_picture_centred(
            target.picture(), {bytes.top(), 16, 16, 2, studio_range_alias(fourcc_of(name))}, {},
            0));
        EXPECT_EQ(target.plane[0].at(0, 0), 250) << name;
    }
}

} // namespace
} // namespace tarvex::test
