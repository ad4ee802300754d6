// The import kernels in plain C++, a pixel pair at a time.
#include "convert/colour.h"
#include "convert/import_kernel.h"
#include "convert/plain_samples.h"

#include <algorithm>
#include <array>

namespace tarvex {
namespace {

// Chroma before its last rounding, in a unit that the reader chooses.
struct raw_chroma {
    int cb;
    int cr;
};

// A reader's `read` stores the luma of a pixel pair and returns its chroma, `merge` makes one raw
// value of an upper and a lower one, and `finish` makes samples of them.
template <packed_layout Layout>
struct reader;

// Two copies of one pixel.
template <int PixelBytes>
struct doubled_pixel {
    static void pair_of(const uint8_t* pixel, bool /*has_left_pair*/, uint8_t* pair)
    {
        std::copy_n(pixel, PixelBytes, pair);
        std::copy_n(pixel, PixelBytes, pair + PixelBytes);
    }
};

template <packed_layout Layout>
requires true_colour<Layout>
struct reader<Layout> : doubled_pixel<bytes_per_pixel<Layout.order>> {
    static raw_chroma read(const uint8_t* pixel, uint8_t* luma)
    {
        using namespace from_rgb;
        raw_chroma difference{};
        for (int i = 0; i < 2; ++i, pixel += bytes_per_pixel<Layout.order>) {
            const int blue = 64 * pixel[0];
            const int red = 64 * pixel[2];
            const int sum = high_product(blue, blue_weight) +
                            high_product(128 * pixel[1], green_weight) +
                            high_product(red, red_weight);
            luma[i] = static_cast<uint8_t>(Layout.range == sample_range::full
                                               ? (high_product(sum, luma_scale) + luma_offset) >> 5
                                               : (sum + 32) >> 6);
            difference.cb += blue - sum;
            difference.cr += red - sum;
        }
        return difference;
    }

    static int merge(int upper, int lower) { return (upper >> 1) + ((lower + 1) >> 1); }

    static raw_chroma finish(raw_chroma difference)
    {
        using namespace from_rgb;
        const auto sample = [](int value, int scale) {
            return clamp_to_byte((high_product(value, scale) + chroma_offset) >> 6);
        };
        return {sample(difference.cb, cb_scale<Layout.range>),
                sample(difference.cr, cr_scale<Layout.range>)};
    }
};

template <packed_layout Layout>
requires packed_444<Layout>
struct reader<Layout> : doubled_pixel<4> {
    static raw_chroma read(const uint8_t* pair, uint8_t* luma)
    {
        luma[0] = pair[2];
        luma[1] = pair[6];
        return {pair[1] + pair[5], pair[0] + pair[4]};
    }

    // With the halving in `finish`, four samples are rounded to nearest and two are rounded down.
    static int merge(int upper, int lower) { return (upper + lower + 2) >> 1; }
    static raw_chroma finish(raw_chroma sum) { return {sum.cb >> 1, sum.cr >> 1}; }
};

template <packed_layout Layout>
requires packed_422<Layout>
struct reader<Layout> {
    static raw_chroma read(const uint8_t* pair, uint8_t* luma)
    {
        const uint8_t* y = pair + luma_byte<Layout.order>;
        const uint8_t* c = pair + chroma_byte<Layout.order>;
        luma[0] = studio_clamp<Layout.range>(y[0], studio_max_luma);
        luma[1] = studio_clamp<Layout.range>(y[2], studio_max_luma);
        return {studio_clamp<Layout.range>(c[0], studio_max_chroma),
                studio_clamp<Layout.range>(c[2], studio_max_chroma)};
    }

    static int merge(int upper, int lower) { return (upper + lower) >> 1; }
    static raw_chroma finish(raw_chroma samples) { return samples; }

    // A row of odd width ends in the half of a pair that carries its luma and Cb. Cr is that of the
    // pair on the left, or neutral when there is none.
    static void pair_of(const uint8_t* pixel, bool has_left_pair, uint8_t* pair)
    {
        constexpr int y = luma_byte<Layout.order>;
        constexpr int c = chroma_byte<Layout.order>;
        pair[y] = pair[y + 2] = pixel[y];
        pair[c] = pixel[c];
        pair[c + 2] = has_left_pair ? pixel[c - 2] : neutral_chroma;
    }
};

template <packed_layout Layout, int RowCount>
struct plain_importer : reader<Layout> {
    using reader<Layout>::read, reader<Layout>::merge, reader<Layout>::finish,
        reader<Layout>::pair_of;

    static void convert(import_rows rows, int begin, int end)
    {
        int x = begin;
        for (; x + 1 < end; x += 2) {
            const int offset = x * bytes_per_pixel<Layout.order>;
            convert_pair({rows.packed[0] + offset, rows.packed[1] + offset},
                         {rows.luma[0] + x, rows.luma[1] + x}, rows.cb + (x >> 1),
                         rows.cr + (x >> 1));
        }
        if (x == end)
            return;
        const int offset = x * bytes_per_pixel<Layout.order>;
        uint8_t pairs[2][2 * 4];
        uint8_t luma[2][2];
        for (int i = 0; i < RowCount; ++i)
            pair_of(rows.packed[i] + offset, x > 0, pairs[i]);
        convert_pair({pairs[0], pairs[RowCount - 1]}, {luma[0], luma[RowCount - 1]},
                     rows.cb + (x >> 1), rows.cr + (x >> 1));
        for (int i = 0; i < RowCount; ++i)
            rows.luma[i][x] = luma[i][0];
    }

private:
    static void convert_pair(const std::array<const uint8_t*, 2>& packed,
                             const std::array<uint8_t*, 2>& luma, uint8_t* cb, uint8_t* cr)
    {
        raw_chroma value = read(packed[0], luma[0]);
        if constexpr (RowCount == 2) {
            const raw_chroma lower = read(packed[1], luma[1]);
            value = {merge(value.cb, lower.cb), merge(value.cr, lower.cr)};
        }
        value = finish(value);
        *cb = static_cast<uint8_t>(value.cb);
        *cr = static_cast<uint8_t>(value.cr);
    }
};

} // namespace

const import_kernel* plain_import_kernel(uint32_t fourcc)
{
    return find_import_kernel<plain_importer>(fourcc);
}

} // namespace tarvex
