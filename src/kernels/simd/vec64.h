// The 64-bit vector of the MMX and SSE levels. `vec128` says what each operation means.
#pragma once

#include "kernels/kernel_table.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <xmmintrin.h>

namespace tarvex::simd {

// MMX registers overlay the x87 stack, so `_mm_empty` has to run between these operations and any
// x87 floating point. No member here issues it.
template <simd_level Level>
struct vec64 {
    static constexpr simd_level level = Level;
    static constexpr int bytes = 8;
    static constexpr int words = 4;
    // Chooses at compile time between an SSE instruction and a sequence of MMX ones, in `average`,
    // `larger_bytes`, `sad` and `sad_total`.
    static constexpr bool has_sse = Level >= simd_level::sse;

    __m64 raw;

    static vec64 zero() { return {_mm_setzero_si64()}; }
    static vec64 splat(int16_t word) { return {_mm_set1_pi16(word)}; }
    static vec64 splat_byte(int byte) { return {_mm_set1_pi8(static_cast<char>(byte))}; }

    template <int Bytes = bytes>
    static vec64 load(const void* from)
    {
        // Touches just 4 bytes and clears the upper half. The copy through memcpy allows any
        // address and any type behind it.
        if constexpr (Bytes < bytes) {
            int32_t half;
            std::memcpy(&half, from, sizeof half);
            return {_mm_cvtsi32_si64(half)};
        } else {
            __m64 whole;
            std::memcpy(&whole, from, sizeof whole);
            return {whole};
        }
    }

    template <int Bytes = bytes>
    void store(void* to) const
    {
        if constexpr (Bytes < bytes) {
            const int32_t half = _mm_cvtsi64_si32(raw);
            std::memcpy(to, &half, sizeof half);
        } else {
            std::memcpy(to, &raw, sizeof raw);
        }
    }

    // MMX loads need no alignment, so this is the plain load under the name that the shared
    // kernels use.
    static vec64 load_aligned(const void* from) { return load(from); }

    // A vector covers one run here, not both: column 0 is the left run, and column 8, like any
    // other nonzero `x`, the right one.
    static vec64 load_runs(const uint8_t* left, const uint8_t* right, int x)
    {
        return load(x ? right : left);
    }

    void store_runs(uint8_t* left, uint8_t* right, int x) const { store(x ? right : left); }

    friend vec64 operator&(vec64 a, vec64 b) { return {_mm_and_si64(a.raw, b.raw)}; }
    friend vec64 operator|(vec64 a, vec64 b) { return {_mm_or_si64(a.raw, b.raw)}; }
    friend vec64 operator^(vec64 a, vec64 b) { return {_mm_xor_si64(a.raw, b.raw)}; }

    // Words.
    friend vec64 operator+(vec64 a, vec64 b) { return {_mm_add_pi16(a.raw, b.raw)}; }
    friend vec64 operator-(vec64 a, vec64 b) { return {_mm_sub_pi16(a.raw, b.raw)}; }
    friend vec64 add_sat(vec64 a, vec64 b) { return {_mm_adds_pi16(a.raw, b.raw)}; }
    friend vec64 sub_sat(vec64 a, vec64 b) { return {_mm_subs_pi16(a.raw, b.raw)}; }
    friend vec64 mul_low(vec64 a, vec64 b) { return {_mm_mullo_pi16(a.raw, b.raw)}; }
    friend vec64 mul_high(vec64 a, vec64 b) { return {_mm_mulhi_pi16(a.raw, b.raw)}; }
    friend vec64 shl(vec64 a, int bits) { return {_mm_slli_pi16(a.raw, bits)}; }
    friend vec64 shr(vec64 a, int bits) { return {_mm_srli_pi16(a.raw, bits)}; }
    friend vec64 sar(vec64 a, int bits) { return {_mm_srai_pi16(a.raw, bits)}; }
    // Where the signed product takes `a` for 65536 less than it is, it falls short by `b`.
    friend vec64 mul_high_unsigned(vec64 a, vec64 b) { return mul_high(a, b) + (sar(a, 15) & b); }
    // MMX has no minimum of words. The saturated difference is what `a` exceeds `b` by, or 0: 9
    // and 4 give 9 - 5 = 4, and 3 and 4 give 3 - 0 = 3. The comparison is unsigned, so a negative
    // word would count as large.
    friend vec64 smaller(vec64 a, vec64 b) { return a - vec64{_mm_subs_pu16(a.raw, b.raw)}; }

    friend vec64 with_first(vec64 a, int16_t word)
    {
        // The arguments run from the highest word to the lowest, so the 0 clears the first word.
        const vec64 others{_mm_set_pi16(-1, -1, -1, 0)};
        // Without the cast to unsigned, a negative `word` would be sign-extended and set the bits
        // of the second word too.
        return (a & others) | vec64{_mm_cvtsi32_si64(static_cast<uint16_t>(word))};
    }

    friend vec64 xor_into_last(vec64 a)
    {
        // Two folds gather all four words in word 0. The final shift moves that one to the top and
        // drops the partial results above it.
        a = a ^ vec64 { _mm_srli_si64(a.raw, 32) };
        a = a ^ vec64 { _mm_srli_si64(a.raw, 16) };
        return {_mm_slli_si64(a.raw, 48)};
    }

    friend unsigned nonzero_words(vec64 a, vec64 b)
    {
        // Packing saturates with sign, so a nonzero word stays a nonzero byte: 256 becomes 127,
        // not 0.
        const __m64 zeros = _mm_cmpeq_pi8(_mm_packs_pi16(a.raw, b.raw), zero().raw);
        // Each nonzero byte keeps a weight of its own, in place of a byte mask instruction, which
        // MMX lacks.
        const __m64 bits = _mm_andnot_si64(zeros, _mm_setr_pi8(1, 2, 4, 8, 16, 32, 64, -128));
        // Adds the two halves bytewise without a carry, as the largest byte is 8 + 128. Words 0
        // and 5 leave weights 1 and 32, hence 0x2001, and the multiplication sums these bytes to
        // 0x21. Unsigned, so that the shift brings in zeros.
        const auto four = static_cast<unsigned>(total32(vec64{bits}));
        return four * 0x01010101 >> 24; // the sum of its bytes
    }

    // Unsigned bytes.
    friend vec64 low_words(vec64 a) { return {_mm_unpacklo_pi8(a.raw, zero().raw)}; }
    friend vec64 high_words(vec64 a) { return {_mm_unpackhi_pi8(a.raw, zero().raw)}; }
    friend vec64 clip_to_bytes(vec64 a) { return {_mm_packs_pu16(a.raw, a.raw)}; }
    friend vec64 sub_bytes_sat(vec64 a, vec64 b) { return {_mm_subs_pu8(a.raw, b.raw)}; }

    // Rounds up, as the SSE instruction does: 5 and 8 give 13 - 6 = 7. The shift works on words,
    // so the mask removes the bit that comes in from the neighbouring byte. No byte borrows, since
    // a | b is at least the amount subtracted.
    friend vec64 average(vec64 a, vec64 b)
    {
        if constexpr (has_sse)
            return {_mm_avg_pu8(a.raw, b.raw)};
        else
            return (a | b) - (shr(a ^ b, 1) & splat_byte(0x7f));
    }

    // Without SSE, `b` plus what `a` exceeds it by. Each byte sum is the larger of the two, so the
    // addition of words carries nothing across.
    friend vec64 larger_bytes(vec64 a, vec64 b)
    {
        if constexpr (has_sse)
            return {_mm_max_pu8(a.raw, b.raw)};
        else
            return b + sub_bytes_sat(a, b);
    }

    friend int largest_byte(vec64 a)
    {
        a = larger_bytes(a, {_mm_srli_si64(a.raw, 32)});
        a = larger_bytes(a, {_mm_srli_si64(a.raw, 16)});
        // The last fold is within words, and just the lowest byte is then meaningful.
        return _mm_cvtsi64_si32(larger_bytes(a, shr(a, 8)).raw) & 0xff;
    }

    // The layout depends on the level: one sum in the lowest word with SSE, four partial sums
    // without. Results may be added as words, but have to be read through `sad_total`.
    friend vec64 sad(vec64 a, vec64 b)
    {
        if constexpr (has_sse) {
            return {_mm_sad_pu8(a.raw, b.raw)};
        } else {
            // One of the two differences saturates to 0, so their union is the absolute
            // difference.
            const vec64 distance = sub_bytes_sat(a, b) | sub_bytes_sat(b, a);
            return low_words(distance) + high_words(distance);
        }
    }

    friend int sad_total(vec64 a)
    {
        // The four partial sums are widened by a signed multiplication by 1. Over 256 bytes each
        // reaches at most 64 * 255 = 16320, which stays positive.
        if constexpr (has_sse)
            return _mm_cvtsi64_si32(a.raw);
        else
            return total32(mul_add_pairs(a, splat(1)));
    }

    // 32-bit lanes.
    friend vec64 mul_add_pairs(vec64 a, vec64 b) { return {_mm_madd_pi16(a.raw, b.raw)}; }
    friend vec64 add32(vec64 a, vec64 b) { return {_mm_add_pi32(a.raw, b.raw)}; }
    friend vec64 sub32(vec64 a, vec64 b) { return {_mm_sub_pi32(a.raw, b.raw)}; }
    friend vec64 sar32(vec64 a, int bits) { return {_mm_srai_pi32(a.raw, bits)}; }
    friend int32_t total32(vec64 a)
    {
        return _mm_cvtsi64_si32(_mm_add_pi32(a.raw, _mm_srli_si64(a.raw, 32)));
    }

    static std::array<vec64, 4> spread_pairs(const int16_t* row)
    {
        // Interleaving gives the words 0, 4, 1, 5 here and 2, 6, 3, 7 below. Each 32-bit pair is
        // then doubled to fill a vector.
        const __m64 first = _mm_unpacklo_pi16(load(row).raw, load(row + 4).raw);
        const __m64 second = _mm_unpackhi_pi16(load(row).raw, load(row + 4).raw);
        return {{{_mm_unpacklo_pi32(first, first)},
                 {_mm_unpackhi_pi32(first, first)},
                 {_mm_unpacklo_pi32(second, second)},
                 {_mm_unpackhi_pi32(second, second)}}};
    }

    static void store_mirrored(int16_t* row, const vec64* front, const vec64* back)
    {
        // Takes two vectors from each side. With the lanes of `back` numbered 0 to 3, this packs
        // 2, 3, 0, 1, and swapping the words of each 32-bit half by shifts gives 3, 2, 1, 0.
        const __m64 pairs = _mm_packs_pi32(back[1].raw, back[0].raw);
        vec64{_mm_packs_pi32(front[0].raw, front[1].raw)}.store(row);
        vec64{_mm_or_si64(_mm_slli_pi32(pairs, 16), _mm_srli_pi32(pairs, 16))}.store(row + 4);
    }

    // Works in place on 4 vectors, so an 8-vector row pass calls it twice. All four rows are read
    // into the interleaved halves before the first is overwritten.
    [[gnu::always_inline]] static void transpose(vec64* rows)
    {
        const __m64 low01 = _mm_unpacklo_pi16(rows[0].raw, rows[1].raw);
        const __m64 high01 = _mm_unpackhi_pi16(rows[0].raw, rows[1].raw);
        const __m64 low23 = _mm_unpacklo_pi16(rows[2].raw, rows[3].raw);
        const __m64 high23 = _mm_unpackhi_pi16(rows[2].raw, rows[3].raw);
        rows[0] = {_mm_unpacklo_pi32(low01, low23)};
        rows[1] = {_mm_unpackhi_pi32(low01, low23)};
        rows[2] = {_mm_unpacklo_pi32(high01, high23)};
        rows[3] = {_mm_unpackhi_pi32(high01, high23)};
    }
};

} // namespace tarvex::simd
