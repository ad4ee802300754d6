// The import kernels in SSE2: eight pixel pairs at a time, one in each 16-bit lane.
#include "convert/colour.h"
#include "convert/import_kernel.h"
#include "convert/sse2_samples.h"

namespace tarvex {
namespace {

// Eight pixel pairs of three or four bytes a pixel, transposed.
template <int PixelBytes>
class pixel_pairs {
public:
    // Reads exactly 16 pixels, so a whole vector step must be there. After the two rounds of
    // transposing, words_[n] holds word n of pairs 0 to 7 in order.
    explicit pixel_pairs(const uint8_t* pixels)
    {
        __m128i first[2];
        __m128i second[2];
        transpose_four(first, two_pairs<0>(pixels), two_pairs<1>(pixels));
        transpose_four(second, two_pairs<2>(pixels), two_pairs<3>(pixels));
        words_[0] = _mm_unpacklo_epi64(first[0], second[0]);
        words_[1] = _mm_unpackhi_epi64(first[0], second[0]);
        words_[2] = _mm_unpacklo_epi64(first[1], second[1]);
        words_[3] = _mm_unpackhi_epi64(first[1], second[1]);
    }

    // One byte of the left (0) or right (1) pixel of each pair.
    template <int Pixel, int Byte>
    __m128i component() const
    {
        constexpr int index = Pixel * PixelBytes + Byte;
        return index % 2 ? odd_bytes(words_[index / 2]) : even_bytes(words_[index / 2]);
    }

private:
    // A pair in each half of the result.
    template <int Index>
    static __m128i two_pairs(const uint8_t* pixels)
    {
        if constexpr (PixelBytes == 4)
            return load_16(pixels + 16 * Index);
        // The last load starts early, so as not to pass the last pixel.
        constexpr int lead = Index == 3 ? 4 : 0;
        // For Index 3 the load covers bytes 32 to 47, the end of 16 three-byte pixels, instead of
        // starting at 36; the shift drops the 4 surplus bytes in front.
        const __m128i bytes = _mm_srli_si128(load_16(pixels + 12 * Index - lead), lead);
        // Bytes 6 and 7 of each half are not part of its pair, so words_[3] holds leftovers here.
        // Nothing reads them: the highest index in component is 5, which lies in words_[2].
        return _mm_unpacklo_epi64(bytes, _mm_srli_si128(bytes, 6));
    }

    static void transpose_four(__m128i (&result)[2], __m128i a, __m128i b)
    {
        // With pairs 0 and 1 in a, 2 and 3 in b, this interleaves 0 with 2 and 1 with 3, so that
        // the second unpacking gives the order 0, 1, 2, 3.
        const __m128i even_pairs = _mm_unpacklo_epi16(a, b);
        const __m128i odd_pairs = _mm_unpackhi_epi16(a, b);
        result[0] = _mm_unpacklo_epi16(even_pairs, odd_pairs);
        result[1] = _mm_unpackhi_epi16(even_pairs, odd_pairs);
    }

    __m128i words_[4]; // the nth word of every pair
};

// Each lane must lie within 0 to 255, since a larger left value would spill into the right pixel's
// byte.
void store_luma(uint8_t* to, __m128i left, __m128i right)
{
    store_16(to, _mm_or_si128(left, _mm_slli_epi16(right, 8)));
}

// Chroma before its last rounding, in a unit that the reader chooses.
struct chroma_lanes {
    __m128i cb;
    __m128i cr;
};

// The counterparts of the plain kernels' readers. `finish` leaves the clamp to the final packing.
template <packed_layout Layout>
struct lane_reader;

template <packed_layout Layout>
requires true_colour<Layout>
struct lane_reader<Layout> {
    using pairs = pixel_pairs<bytes_per_pixel<Layout.order>>;

    struct weighed {
        __m128i luma;
        chroma_lanes difference;
    };

    template <int Pixel>
    static weighed weigh(const pairs& pixels)
    {
        using namespace from_rgb;
        // The scaled samples just fit the signed lanes that the high product needs: 255 * 64 is
        // 16320 and 255 * 128 is 32640. One more bit for green would make it negative.
        const __m128i blue = _mm_slli_epi16(pixels.template component<Pixel, 0>(), 6);
        const __m128i green = _mm_slli_epi16(pixels.template component<Pixel, 1>(), 7);
        const __m128i red = _mm_slli_epi16(pixels.template component<Pixel, 2>(), 6);
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(high_products(blue, blue_weight), high_products(green, green_weight)),
            high_products(red, red_weight));
        const __m128i luma =
            Layout.range == sample_range::full
                ? _mm_srli_epi16(plus(high_products(sum, luma_scale), luma_offset), 5)
                : _mm_srli_epi16(plus(sum, 32), 6);
        return {luma, {_mm_sub_epi16(blue, sum), _mm_sub_epi16(red, sum)}};
    }

    [[gnu::always_inline]] static chroma_lanes read(const uint8_t* from, uint8_t* luma)
    {
        const pairs pixels(from);
        const weighed left = weigh<0>(pixels);
        const weighed right = weigh<1>(pixels);
        store_luma(luma, left.luma, right.luma);
        return {_mm_add_epi16(left.difference.cb, right.difference.cb),
                _mm_add_epi16(left.difference.cr, right.difference.cr)};
    }

    static __m128i merge(__m128i upper, __m128i lower)
    {
        // Halving before adding keeps the sum in 16 bits, and the arithmetic shift keeps the sign.
        // Only the lower row rounds up, as in the plain kernel: 5 above 4 gives 2 + 2, but 4 above
        // 5 gives 2 + 3.
        return _mm_add_epi16(_mm_srai_epi16(upper, 1), _mm_srai_epi16(plus(lower, 1), 1));
    }

    static chroma_lanes finish(const chroma_lanes& difference)
    {
        using namespace from_rgb;
        const auto samples = [](__m128i values, int scale) {
            // The shift must be arithmetic: a negative value has to stay negative for the packing
            // in convert to make it 0, as clamp_to_byte does.
            return _mm_srai_epi16(plus(high_products(values, scale), chroma_offset), 6);
        };
        return {samples(difference.cb, cb_scale<Layout.range>),
                samples(difference.cr, cr_scale<Layout.range>)};
    }
};

template <packed_layout Layout>
requires packed_444<Layout>
struct lane_reader<Layout> {
    static chroma_lanes read(const uint8_t* from, uint8_t* luma)
    {
        const pixel_pairs<4> pixels(from);
        store_luma(luma, pixels.component<0, 2>(), pixels.component<1, 2>());
        return {_mm_add_epi16(pixels.component<0, 1>(), pixels.component<1, 1>()),
                _mm_add_epi16(pixels.component<0, 0>(), pixels.component<1, 0>())};
    }

    static __m128i merge(__m128i upper, __m128i lower)
    {
        // The average adds 1 by itself, so this is (upper + lower + 2) >> 1. Pair sums of 3 and 4
        // give 4, which finish halves to 2, the rounded mean of the four samples.
        return _mm_avg_epu16(upper, plus(lower, 1));
    }

    static chroma_lanes finish(const chroma_lanes& sum)
    {
        return {_mm_srli_epi16(sum.cb, 1), _mm_srli_epi16(sum.cr, 1)};
    }
};

template <packed_layout Layout>
requires packed_422<Layout>
struct lane_reader<Layout> {
    static chroma_lanes read(const uint8_t* from, uint8_t* luma)
    {
        const __m128i first = studio_clamp<Layout>(load_16(from));
        const __m128i second = studio_clamp<Layout>(load_16(from + 16));
        // Each lane holds a single byte, so packing loses nothing. It leaves 16 luma samples in
        // one register and Cb alternating with Cr in the other.
        const __m128i even = _mm_packus_epi16(even_bytes(first), even_bytes(second));
        const __m128i odd = _mm_packus_epi16(odd_bytes(first), odd_bytes(second));
        const __m128i cb_cr = Layout.order == packing::yuyv ? odd : even;
        store_16(luma, Layout.order == packing::yuyv ? even : odd);
        return {even_bytes(cb_cr), odd_bytes(cb_cr)};
    }

    static __m128i merge(__m128i upper, __m128i lower)
    {
        // Rounds down like the plain kernel, 10 and 11 giving 10; _mm_avg_epu16 would give 11 and
        // break the match.
        return _mm_srli_epi16(_mm_add_epi16(upper, lower), 1);
    }

    static chroma_lanes finish(const chroma_lanes& samples) { return samples; }
};

template <packed_layout Layout, int RowCount>
struct sse2_importer : lane_reader<Layout> {
    using lane_reader<Layout>::read, lane_reader<Layout>::merge, lane_reader<Layout>::finish;

    // The span must be a multiple of vector_pixels, because the last step would otherwise read and
    // write past end. An even begin keeps x >> 1 on the pair's own chroma sample.
    static void convert(import_rows rows, int begin, int end)
    {
        for (int x = begin; x < end; x += vector_pixels) {
            const int offset = x * bytes_per_pixel<Layout.order>;
            chroma_lanes value = read(rows.packed[0] + offset, rows.luma[0] + x);
            if constexpr (RowCount == 2) {
                const chroma_lanes lower = read(rows.packed[1] + offset, rows.luma[1] + x);
                value = {merge(value.cb, lower.cb), merge(value.cr, lower.cr)};
            }
            value = finish(value);
            // The saturation is the clamp that finish left out. The lower 8 bytes are Cb and the
            // upper 8 Cr, one of each for every pixel pair.
            const __m128i cb_cr = _mm_packus_epi16(value.cb, value.cr);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.cb + (x >> 1)), cb_cr);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.cr + (x >> 1)),
                             _mm_unpackhi_epi64(cb_cr, cb_cr));
        }
    }
};

} // namespace

// A layout added to the shared switch needs a lane_reader here as well as a plain reader, or the
// build fails.
const import_kernel* sse2_import_kernel(uint32_t fourcc)
{
    return find_import_kernel<sse2_importer>(fourcc);
}

} // namespace tarvex
