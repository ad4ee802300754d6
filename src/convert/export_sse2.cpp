// The export kernels in SSE2. Each `write_step` writes the sixteen pixels at the start of a row.
#include "convert/colour.h"
#include "convert/export_kernel.h"
#include "convert/sse2_samples.h"

#include <cstddef>

namespace tarvex {
namespace {

using std::ptrdiff_t;

// 128 times the distance of each sample from `centre`.
__m128i centred(__m128i samples, int centre)
{
    return _mm_slli_epi16(plus(samples, -centre), 7);
}

__m128i centred_chroma(const uint8_t* samples)
{
    return centred(_mm_unpacklo_epi8(load_8(samples), _mm_setzero_si128()), neutral_chroma);
}

template <sample_range Range>
__m128i grey_terms(__m128i luma)
{
    using namespace to_rgb;
    // Must stay the same sum as `grey` in the plain writer, rounding included, for both kernels to
    // give equal bytes.
    return plus(Range == sample_range::full ? high_products(centred(luma, studio_min), luma_scale)
                                            : _mm_slli_epi16(luma, fraction_bits),
                rounding);
}

// Drops the fourth byte, which must be zero, of four pixels; the top four bytes become zero.
__m128i three_bytes_each(__m128i pixels)
{
    // Keeps the first pixel of each 64-bit half. The other one, isolated by the exclusive or,
    // moves down by a byte onto the first one's zero byte, so each half then holds six bytes and
    // two zeros.
    const __m128i left = _mm_and_si128(pixels, _mm_set_epi32(0, -1, 0, -1));
    const __m128i pairs = _mm_or_si128(left, _mm_srli_epi64(_mm_xor_si128(pixels, left), 8));
    // The upper half goes down by 8 bytes and back up by 6, which clears the lower half's bytes
    // out of the way. A single shift by 2 would leave some of them over the first six.
    return _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
}

template <packing Order>
void store_true_colour(uint8_t* to, __m128i blue, __m128i green, __m128i red)
{
    // The fourth byte is 255 for the four-byte order and zero otherwise, as three_bytes_each
    // needs.
    const __m128i fourth = _mm_set1_epi8(Order == packing::bgra ? -1 : 0);
    const __m128i low[2]{_mm_unpacklo_epi8(blue, green), _mm_unpacklo_epi8(red, fourth)};
    const __m128i high[2]{_mm_unpackhi_epi8(blue, green), _mm_unpackhi_epi8(red, fourth)};
    __m128i quads[4]{_mm_unpacklo_epi16(low[0], low[1]), _mm_unpackhi_epi16(low[0], low[1]),
                     _mm_unpacklo_epi16(high[0], high[1]), _mm_unpackhi_epi16(high[0], high[1])};
    if constexpr (Order == packing::bgra) {
        for (ptrdiff_t i = 0; i < 4; ++i)
            store_16(to + 16 * i, quads[i]);
    } else {
        for (__m128i& quad : quads)
            quad = three_bytes_each(quad);
        // Each quad now holds 12 bytes, so the 48 bytes are cut as 12 + 4, 8 + 8 and 4 + 12, and
        // no store reaches past the sixteenth pixel.
        store_16(to, _mm_or_si128(quads[0], _mm_slli_si128(quads[1], 12)));
        store_16(to + 16, _mm_or_si128(_mm_srli_si128(quads[1], 4), _mm_slli_si128(quads[2], 8)));
        store_16(to + 32, _mm_or_si128(_mm_srli_si128(quads[2], 8), _mm_slli_si128(quads[3], 4)));
    }
}

template <packed_layout Layout>
requires true_colour<Layout>
void write_step(const export_row& row)
{
    constexpr to_rgb::chroma_shares shares = to_rgb::shares<Layout.range>;
    const __m128i u = centred_chroma(row.cb);
    const __m128i v = centred_chroma(row.cr);
    const __m128i luma = load_16(row.luma);
    // Left and right pixels are kept apart, so that each of the eight chroma terms lines up with
    // both pixels that share it.
    const __m128i left = grey_terms<Layout.range>(even_bytes(luma));
    const __m128i right = grey_terms<Layout.range>(odd_bytes(luma));
    const auto component = [&](__m128i term) {
        // The packing clamps to 0..255 as the plain writer does and leaves eight left pixels below
        // eight right ones; the interleaving then restores their order in the row.
        const __m128i halves =
            _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(left, term), to_rgb::fraction_bits),
                             _mm_srai_epi16(_mm_add_epi16(right, term), to_rgb::fraction_bits));
        return _mm_unpacklo_epi8(halves, _mm_srli_si128(halves, 8));
    };
    const __m128i twice_green =
        _mm_sub_epi16(high_products(v, shares.cr_to_green), high_products(u, shares.cb_from_green));
    store_true_colour<Layout.order>(
        row.packed, component(_mm_slli_epi16(high_products(u, shares.cb_to_blue), 1)),
        component(_mm_srai_epi16(twice_green, 1)), component(high_products(v, shares.cr_to_red)));
}

// The unclamped components of one pixel pair. Only the last sum can leave 16 bits, and saturates.
__m128i rgb16_pair(const export_row& row, ptrdiff_t pair, __m128i dither)
{
    // Loads a whole table entry at a time, so the components of a pixel are summed together, with
    // blue in the lowest word.
    const __m128i colour = _mm_add_epi16(load_8(&rgb16_cb_table.of[row.cb[pair]]),
                                         load_8(&rgb16_cr_table.of[row.cr[pair]]));
    const __m128i grey = _mm_unpacklo_epi64(load_8(&rgb16_y_table.of[row.luma[2 * pair]]),
                                            load_8(&rgb16_y_table.of[row.luma[2 * pair + 1]]));
    const __m128i dithered = _mm_add_epi16(_mm_unpacklo_epi64(colour, colour), dither);
    return _mm_srai_epi16(_mm_adds_epi16(dithered, grey), rgb16_fraction_bits);
}

// The words of four pixels, sign-extended so that a signed packing keeps them.
template <int GreenBits>
__m128i rgb16_quad(const export_row& row, ptrdiff_t first_pair, __m128i dither)
{
    const __m128i pixels = _mm_packus_epi16(rgb16_pair(row, first_pair, dither),
                                            rgb16_pair(row, first_pair + 1, dither));
    const auto field = [&](int byte, int bits, int position) {
        // Brings the top bits of one colour byte to their place in the word. For green with 6 bits
        // at position 5 the shift is 8 + 8 - 6 - 5 = 5, which takes bits 10 to 15 to bits 5 to 10.
        const __m128i moved = _mm_srli_epi32(pixels, 8 * byte + 8 - bits - position);
        return _mm_and_si128(moved, _mm_set1_epi32(((1 << bits) - 1) << position));
    };
    const __m128i words = _mm_or_si128(_mm_or_si128(field(0, 5, 0), field(1, GreenBits, 5)),
                                       field(2, 5, 5 + GreenBits));
    // White in 5-6-5 is 65535, which becomes -1 here and packs to the same 16 bits; without this
    // the packing would cap it at 32767.
    return _mm_srai_epi32(_mm_slli_epi32(words, 16), 16);
}

template <packed_layout Layout>
requires high_colour<Layout>
void write_step(const export_row& row)
{
    constexpr int green_bits = rgb16_green_bits<Layout.order>;
    const __m128i on_left = load_8(&rgb16_dither<Layout.order>);
    // A pair has its left pixel in the low eight bytes and its right one in the high eight, so the
    // shift moves the dither to the right pixel.
    const __m128i dither = row.dither_left ? on_left : _mm_slli_si128(on_left, 8);
    for (ptrdiff_t pair = 0; pair < vector_pixels / 2; pair += 4)
        store_16(row.packed + 4 * pair,
                 _mm_packs_epi32(rgb16_quad<green_bits>(row, pair, dither),
                                 rgb16_quad<green_bits>(row, pair + 2, dither)));
}

template <packed_layout Layout>
requires packed_422<Layout>
void write_step(const export_row& row)
{
    const __m128i luma = load_16(row.luma);
    const __m128i cb_cr = _mm_unpacklo_epi8(load_8(row.cb), load_8(row.cr));
    const __m128i even = Layout.order == packing::yuyv ? luma : cb_cr;
    const __m128i odd = Layout.order == packing::yuyv ? cb_cr : luma;
    store_16(row.packed, studio_clamp<Layout>(_mm_unpacklo_epi8(even, odd)));
    store_16(row.packed + 16, studio_clamp<Layout>(_mm_unpackhi_epi8(even, odd)));
}

template <packed_layout Layout>
struct sse2_exporter {
    // The range has to be whole steps, as a step writes sixteen pixels even when fewer are left.
    // An empty range, as for rows narrower than one step, writes nothing.
    static void convert(export_row row, int begin, int end)
    {
        for (ptrdiff_t x = begin; x < end; x += vector_pixels)
            write_step<Layout>({row.packed + x * bytes_per_pixel<Layout.order>, row.luma + x,
                                row.cb + (x >> 1), row.cr + (x >> 1), row.dither_left});
    }
};

} // namespace

const export_kernel* sse2_export_kernel(uint32_t fourcc)
{
    return find_export_kernel<sse2_exporter>(fourcc);
}

} // namespace tarvex
