#include "convert/import.h"

#include "convert/fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace tarvex::test {
namespace {

// A sample by its plane, row and column.
using sample_fn = std::function<int(int, int, int)>;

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

    bool is_rgb() const { return name[0] == 'B' || name[0] == 'R'; }
    bool is_full_rgb() const { return name[0] == 'B'; }

    int byte(int row, int x, int index) const
    {
        return source.at(top + row, (left + x) * pixel_bytes_of(name) + index);
    }

    int luma_sum(int row, int x) const
    {
        return high(64 * byte(row, x, 0), 7471) + high(128 * byte(row, x, 1), 19237) +
               high(64 * byte(row, x, 2), 19597);
    }

    int clamped(int value, int limit) const
    {
        return name == "YuYv" || name == "UyVy" ? value : std::clamp(value, 16, limit);
    }

    int luma(int row, int x) const
    {
        if (is_rgb())
            return is_full_rgb() ? (high(luma_sum(row, x), 28142) + 528) >> 5
                                 : (luma_sum(row, x) + 32) >> 6;
        return name == "VUYA" ? byte(row, x, 2) : clamped(byte(row, x, name[0] == 'U'), 235);
    }

    // `upper` equals `lower` in 4:2:2.
    int chroma(bool cr, int upper, int lower, int x) const
    {
        const auto pair = [&](int row, int index) {
            return byte(row, x, index) + byte(row, x + 1, index);
        };
        if (name == "VUYA")
            return upper == lower ? pair(upper, !cr) >> 1
                                  : (pair(upper, !cr) + pair(lower, !cr) + 2) >> 2;
        if (!is_rgb())
            return (clamped(byte(upper, x + cr, name[0] == 'Y'), 240) +
                    clamped(byte(lower, x + cr, name[0] == 'Y'), 240)) >>
                   1;
        const auto sums = [&](int row) { return luma_sum(row, x) + luma_sum(row, x + 1); };
        int difference = 64 * pair(upper, 2 * cr) - sums(upper);
        if (upper != lower)
            difference = (difference >> 1) + 32 * pair(lower, 2 * cr) - (sums(lower) >> 1);
        const int scale = is_full_rgb() ? (cr ? 20530 : 16244) : (cr ? 23906 : 18914);
        return std::clamp((high(difference, scale) + 8224) >> 6, 0, 255);
    }
};

int left_of(const geometry& g)
{
    return (g.host_width - g.clip_width()) / 2;
}

int top_of(const geometry& g)
{
    constexpr std::array first_row_by_surplus{0, 0, 2, 2, 2, 2, 4, 4};
    return first_row_by_surplus.at(g.host_height - g.clip_height());
}

void expect_packed(planar_grids& to, const packed_formula& formula, const geometry& g,
                   import_options options)
{
    const auto step = [&](int chroma_row, int upper, int lower) {
        for (int x = 0; x < g.clip_width() / 2 * 2; ++x) {
            to.plane[0].at(upper, x) = formula.luma(upper, x);
            to.plane[0].at(lower, x) = formula.luma(lower, x);
            to.plane[1 + x % 2].at(chroma_row, x / 2) = formula.chroma(x % 2, upper, lower, x & ~1);
        }
    };
    const int h = g.clip_height();
    if (to.format == chroma::yuv422) {
        for (int row = 0; row < h; ++row)
            step(row, row, row);
    } else if (options.progressive && !options.one_field) {
        for (int pair = 0; pair < h / 2; ++pair)
            step(pair, 2 * pair, 2 * pair + 1);
    } else {
        for (int group = 0; group < h / 4; ++group)
            for (int field = 0; field < (options.one_field ? 1 : 2); ++field)
                step(2 * group + field, 4 * group + field, 4 * group + field + 2);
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
        for (size_t i = 1; i < n; ++i)
            rows.insert(rows.end(),
                        {(3 * c[i - 1] + c[i] + 2) >> 2, (3 * c[i] + c[i - 1] + 2) >> 2});
        rows.push_back(c[n - 1]);
        return rows;
    }
    rows.push_back(c[1]);
    const auto with_next = [&](size_t i) { return mean(c[i], c[i + 2 < n ? i + 2 : i]); };
    for (size_t i = 0; i + 2 < n; i += 2)
        rows.insert(rows.end(), {with_next(i), with_next(i + 1), with_next(i), with_next(i + 1)});
    if (n % 2 == 0)
        rows.insert(rows.end(), {c[n - 2], c[n - 1]});
    return rows;
}

void expect_planar(planar_grids& to, const sample_fn& source, bool source_422, const geometry& g,
                   bool progressive)
{
    const int h = g.clip_height();
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < g.clip_width(); ++x)
            to.plane[0].at(row, x) = source(0, top_of(g) + row, left_of(g) + x);
    for (int plane = 1; plane < 3; ++plane) {
        for (int x = 0; x < g.clip_width() / 2; ++x) {
            std::vector<int> column(source_422 ? h : h / 2);
            for (int row = 0; int& sample : column)
                sample =
                    source(plane, top_of(g) / (source_422 ? 1 : 2) + row++, left_of(g) / 2 + x);
            if (!source_422 && to.format == chroma::yuv422)
                column = doubled(column, progressive);
            const bool halved = source_422 && to.format == chroma::yuv420;
            for (int row = 0; row < static_cast<int>(column.size()) >> halved; ++row)
                to.plane[plane].at(row, x) =
                    halved ? mean(column[2 * row], column[2 * row + 1]) : column[row];
        }
    }
}

void expect_second_field(planar_grids& to, const geometry& g)
{
    for (int plane = 0; plane < 3; ++plane) {
        byte_grid& grid = to.plane[plane];
        const int pairs = g.clip_height() / (plane > 0 && to.format == chroma::yuv420 ? 4 : 2);
        for (int j = 0; j < pairs; ++j)
            for (int x = 0; x < g.clip_width() >> (plane > 0); ++x)
                grid.at(2 * j + 1, x) =
                    mean(grid.at(2 * j, x), grid.at(j + 1 < pairs ? 2 * j + 2 : 2 * j, x));
    }
}

// Imports into every kind of target with every kernel level, and compares all the target's memory.
template <class Expect>
void check_import(const host_picture& source, const geometry& g, std::minstd_rand& random,
                  Expect expect)
{
    for (const chroma format : {chroma::yuv420, chroma::yuv422}) {
        const planar_grids before(g.width, g.height, format, g.padding, random);
        for (int mode = 0; mode < 4; ++mode) {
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
    std::minstd_rand random;
    for (const std::string_view name :
         {"BGRA", "BGR4", "R32C", "BGR3", "R24C", "VUYA", "YUY2", "YUYV", "YuYv", "UYVY", "UyVy"}) {
        SCOPED_TRACE(name);
        for (const geometry& g : geometries()) {
            const int row_bytes = g.host_width * pixel_bytes_of(name);
            byte_grid source(row_bytes, g.host_height, g.host_stride(row_bytes), random);
            const int left = pixel_bytes_of(name) == 2 ? left_of(g) & ~1 : left_of(g);
            ASSERT_NO_FATAL_FAILURE(check_import(
                {source.top(), source.stride(), g.host_width, g.host_height, fourcc_of(name)}, g,
                random, [&](planar_grids& to, import_options options) {
                    expect_packed(to, {name, source, left, top_of(g)}, g, options);
                }));
        }
    }
}

TEST(picture_import, planar_layouts_follow_their_formulas_at_every_size)
{
    std::minstd_rand random;
    for (const std::string_view name : {"I420", "YV12", "YV16"}) {
        SCOPED_TRACE(name);
        for (const geometry& g : geometries()) {
            const int stride = g.host_stride(g.host_width);
            const int chroma_rows = name == "YV16" ? g.host_height : g.host_height / 2;
            const auto offset = [&](int plane, int row, int x) {
                if (plane == 0)
                    return row * stride + x;
                const bool second = (plane == 2) == (name == "I420");
                return g.host_height * stride + (second * chroma_rows + row) * (stride >> 1) + x;
            };
            const int span = std::abs(g.host_height * stride + 2 * chroma_rows * (stride >> 1));
            const int top = g.bottom_up ? span : 0;
            byte_grid block(g.bottom_up ? span + g.host_width : span, 1, 0, random);
            const auto sample = [&](int plane, int row, int x) -> int {
                return block.at(0, top + offset(plane, row, x));
            };
            ASSERT_NO_FATAL_FAILURE(check_import(
                {block.top() + top, stride, g.host_width, g.host_height, fourcc_of(name)}, g,
                random, [&](planar_grids& to, import_options options) {
                    expect_planar(to, sample, name == "YV16", g, options.progressive);
                }));
        }
    }
}

TEST(picture_import, a_host_frame_may_keep_its_planes_apart)
{
    std::minstd_rand random;
    planar_grids source(32, 8, chroma::yuv420, 0, random);
    planar_grids target(32, 8, chroma::yuv420, 0, random);
    auto& [y, cb, cr] = source.plane;
    const host_frame frame{32, 8, TVX_FOURCC_YV12, 0, {y.top(), cr.top(), cb.top()}, {32, 16, 16}};
    ASSERT_TRUE(import_host_frame(target.picture(), frame, true, 0));
    EXPECT_TRUE(target == source);
}

TEST(picture_import, known_colours_land_on_their_bt601_values)
{
    using triple = std::array<int, 3>;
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
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = rgb[2 - i % 3];
        for (const uint32_t cpu_flags : kernel_levels) {
            planar_grids target(16, 2, chroma::yuv420, 0, random);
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
        for (const int size : {0, -1, INT32_MIN}) {
            EXPECT_FALSE(imports(target.picture(), {bytes.top(), 64, size, 8, fourcc}));
            EXPECT_FALSE(imports(target.picture(), {bytes.top(), 64, 16, size, fourcc}));
        }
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
