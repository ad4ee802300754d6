// The export kernels in plain C++. A writer is made for each pixel pair and writes its two pixels.
#include "convert/colour.h"
#include "convert/export_kernel.h"
#include "convert/plain_samples.h"

namespace tarvex {
namespace {

enum side { left, right };

// Left undefined, so a layout that meets none of the three constraints below fails to compile.
template <packed_layout Layout>
class writer;

template <packed_layout Layout>
requires true_colour<Layout>
class writer<Layout> {
public:
    // Everything that depends on chroma alone is worked out here once, as both pixels of the pair
    // share it. Dithering is for the 16-bit layouts, so the side goes unused.
    writer(uint8_t cb, uint8_t cr, side /*dithered*/)
    {
        constexpr to_rgb::chroma_shares shares = to_rgb::shares<Layout.range>;
        const int u = 128 * (cb - neutral_chroma);
        const int v = 128 * (cr - neutral_chroma);
        blue_ = 2 * high_product(u, shares.cb_to_blue);
        // The two products are subtracted before the halving, so the shift drops bits only once.
        // The SSE2 kernel keeps this order, which the bytes need to come out equal.
        green_ = (high_product(v, shares.cr_to_green) - high_product(u, shares.cb_from_green)) >> 1;
        red_ = high_product(v, shares.cr_to_red);
    }

    void write(uint8_t* pixel, uint8_t luma, side) const
    {
        using namespace to_rgb;
        const int grey = rounding + (Layout.range == sample_range::full
                                         ? high_product(128 * (luma - studio_min), luma_scale)
                                         : luma << fraction_bits);
        pixel[0] = clamp_to_byte((grey + blue_) >> fraction_bits);
        pixel[1] = clamp_to_byte((grey + green_) >> fraction_bits);
        pixel[2] = clamp_to_byte((grey + red_) >> fraction_bits);
        if constexpr (Layout.order == packing::bgra)
            pixel[3] = 255;
    }

private:
    int blue_;
    int green_;
    int red_;
};

template <packed_layout Layout>
requires high_colour<Layout>
class writer<Layout> {
public:
    writer(uint8_t cb, uint8_t cr, side dithered)
        : cb_(rgb16_cb_table.of[cb]), cr_(rgb16_cr_table.of[cr]), dithered_(dithered)
    {
    }

    void write(uint8_t* pixel, uint8_t luma, side which) const
    {
        constexpr int green_bits = rgb16_green_bits<Layout.order>;
        const rgb16_term& y = rgb16_y_table.of[luma];
        const rgb16_term dither = which == dithered_ ? rgb16_dither<Layout.order> : rgb16_term{};
        // The sum is clamped to a byte before the low bits are dropped, so an overshoot ends at
        // the brightest level and does not spill into the next field. A value of 200 in 5 bits
        // becomes 200 >> 3 = 25.
        const auto component = [&](int16_t rgb16_term::*part, int bits) {
            const int sum = y.*part + cb_.*part + cr_.*part + dither.*part;
            return clamp_to_byte(sum >> rgb16_fraction_bits) >> (8 - bits);
        };
        // With 6 green bits red starts at bit 11; with 5 it starts at bit 10 and bit 15 stays
        // clear.
        const int word = component(&rgb16_term::red, 5) << (5 + green_bits) |
                         component(&rgb16_term::green, green_bits) << 5 |
                         component(&rgb16_term::blue, 5);
        pixel[0] = static_cast<uint8_t>(word);
        pixel[1] = static_cast<uint8_t>(word >> 8);
    }

private:
    rgb16_term cb_;
    rgb16_term cr_;
    side dithered_;
};

template <packed_layout Layout>
requires packed_422<Layout>
class writer<Layout> {
public:
    writer(uint8_t cb, uint8_t cr, side /*dithered*/) : cb_(cb), cr_(cr) {}

    void write(uint8_t* pixel, uint8_t luma, side which) const
    {
        pixel[luma_byte<Layout.order>] = studio_clamp<Layout.range>(luma, studio_max_luma);
        // The left pixel carries Cb and the right one Cr, so a lone last pixel stores Cb alone.
        pixel[chroma_byte<Layout.order>] =
            studio_clamp<Layout.range>(which == left ? cb_ : cr_, studio_max_chroma);
    }

private:
    uint8_t cb_;
    uint8_t cr_;
};

template <packed_layout Layout>
struct plain_exporter {
    // `begin` has to be even, as x >> 1 picks the chroma sample and the first pixel is written as
    // a left one. With an odd `end` the last pair writes its left pixel only: for 0 to 5, x = 4
    // uses chroma sample 2 and skips pixel 5.
    static void convert(export_row row, int begin, int end)
    {
        constexpr int step = bytes_per_pixel<Layout.order>;
        const side dithered = row.dither_left ? left : right;
        for (int x = begin; x < end; x += 2) {
            const writer<Layout> pair(row.cb[x >> 1], row.cr[x >> 1], dithered);
            const int offset = x * step;
            pair.write(row.packed + offset, row.luma[x], left);
            if (x + 1 < end)
                pair.write(row.packed + offset + step, row.luma[x + 1], right);
        }
    }
};

} // namespace

const export_kernel* plain_export_kernel(uint32_t fourcc)
{
    return find_export_kernel<plain_exporter>(fourcc);
}

} // namespace tarvex
