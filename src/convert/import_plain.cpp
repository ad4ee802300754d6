// The import kernels in plain C++, a pixel pair at a time.
#include "convert/colour.h"
#include "convert/import_kernel.h"
#include "convert/plain_samples.h"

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

template <packed_layout Layout>
requires true_colour<Layout>
struct reader<Layout> {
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
struct reader<Layout> {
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
};

template <packed_layout Layout, int RowCount>
struct plain_importer : reader<Layout> {
    using reader<Layout>::read, reader<Layout>::merge, reader<Layout>::finish;

    static void convert(import_rows rows, int begin, int end)
    {
        for (int x = begin; x < end; x += 2) {
            const int offset = x * bytes_per_pixel<Layout.order>;
            raw_chroma value = read(rows.packed[0] + offset, rows.luma[0] + x);
            if constexpr (RowCount == 2) {
                const raw_chroma lower = read(rows.packed[1] + offset, rows.luma[1] + x);
                value = {merge(value.cb, lower.cb), merge(value.cr, lower.cr)};
            }
            value = finish(value);
            rows.cb[x >> 1] = static_cast<uint8_t>(value.cb);
            rows.cr[x >> 1] = static_cast<uint8_t>(value.cr);
        }
    }
};

} // namespace

const import_kernel* plain_import_kernel(uint32_t fourcc)
{
    return find_import_kernel<plain_importer>(fourcc);
}

} // namespace tarvex
