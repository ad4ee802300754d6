// The 128-bit vector of the SSE2 and SSE3 levels.
#pragma once

#include "kernels/kernel_table.h"

#include <array>
#include <cstdint>

#include <pmmintrin.h>

namespace tarvex::simd {

// The kernels are written once, over this type and `vec64`. Lanes are 16-bit words unless a name
// says otherwise. The level is part of the type, so that no code compiled for one level has the
// same symbol as code compiled for another.
template <simd_level Level>
struct vec128 {
    static constexpr simd_level level = Level;
    static constexpr int bytes = 16;
    static constexpr int words = 8;

    __m128i raw;

    static vec128 zero() { return {_mm_setzero_si128()}; }
    static vec128 splat(int16_t word) { return {_mm_set1_epi16(word)}; }
    static vec128 splat_byte(int byte) { return {_mm_set1_epi8(static_cast<char>(byte))}; }

    // Of the whole vector or its low half, at any address.
    template <int Bytes = bytes>
    static vec128 load(const void* from)
    {
        if constexpr (Bytes < bytes)
            return {_mm_loadl_epi64(static_cast<const __m128i_u*>(from))};
        else if constexpr (Level >= simd_level::sse3)
            return {_mm_lddqu_si128(static_cast<const __m128i*>(from))};
        else
            return pinned(_mm_loadu_si128(static_cast<const __m128i_u*>(from)));
    }

    template <int Bytes = bytes>
    void store(void* to) const
    {
        if constexpr (Bytes < bytes)
            _mm_storel_epi64(static_cast<__m128i_u*>(to), raw);
        else
            _mm_storeu_si128(static_cast<__m128i_u*>(to), raw);
    }

    static vec128 load_aligned(const void* from)
    {
        return {_mm_load_si128(static_cast<const __m128i*>(from))};
    }

    // Two runs of 8 bytes make a row of 16, and these move the vector at column `x` of that row.
    static vec128 load_runs(const uint8_t* left, const uint8_t* right, int /*x*/)
    {
        return {_mm_unpacklo_epi64(load<8>(left).raw, load<8>(right).raw)};
    }

    void store_runs(uint8_t* left, uint8_t* right, int /*x*/) const
    {
        store<8>(left);
        vec128{_mm_unpackhi_epi64(raw, raw)}.store<8>(right);
    }

    friend vec128 operator&(vec128 a, vec128 b) { return {_mm_and_si128(a.raw, b.raw)}; }
    friend vec128 operator|(vec128 a, vec128 b) { return {_mm_or_si128(a.raw, b.raw)}; }
    friend vec128 operator^(vec128 a, vec128 b) { return {_mm_xor_si128(a.raw, b.raw)}; }

    // Words.
    friend vec128 operator+(vec128 a, vec128 b) { return {_mm_add_epi16(a.raw, b.raw)}; }
    friend vec128 operator-(vec128 a, vec128 b) { return {_mm_sub_epi16(a.raw, b.raw)}; }
    friend vec128 add_sat(vec128 a, vec128 b) { return {_mm_adds_epi16(a.raw, b.raw)}; }
    friend vec128 sub_sat(vec128 a, vec128 b) { return {_mm_subs_epi16(a.raw, b.raw)}; }
    friend vec128 mul_low(vec128 a, vec128 b) { return {_mm_mullo_epi16(a.raw, b.raw)}; }
    friend vec128 mul_high(vec128 a, vec128 b) { return {_mm_mulhi_epi16(a.raw, b.raw)}; }
    friend vec128 shl(vec128 a, int bits) { return {_mm_slli_epi16(a.raw, bits)}; }
    friend vec128 shr(vec128 a, int bits) { return {_mm_srli_epi16(a.raw, bits)}; }
    friend vec128 sar(vec128 a, int bits) { return {_mm_srai_epi16(a.raw, bits)}; }
    // `a` is unsigned, and `b` not negative.
    friend vec128 mul_high_unsigned(vec128 a, vec128 b) { return {_mm_mulhi_epu16(a.raw, b.raw)}; }
    // Neither is negative.
    friend vec128 smaller(vec128 a, vec128 b) { return {_mm_min_epi16(a.raw, b.raw)}; }
    friend vec128 with_first(vec128 a, int16_t word) { return {_mm_insert_epi16(a.raw, word, 0)}; }

    // The exclusive or of all words in the last one, and zeros before it.
    friend vec128 xor_into_last(vec128 a)
    {
        a = a ^ vec128 { _mm_srli_si128(a.raw, 8) };
        a = a ^ vec128 { _mm_srli_epi64(a.raw, 32) };
        a = a ^ vec128 { _mm_srli_epi64(a.raw, 16) };
        return {_mm_slli_si128(a.raw, 14)};
    }

    // Bit n tells whether word n of `a`, and then of `b`, is other than 0.
    friend unsigned nonzero_words(vec128 a, vec128 b)
    {
        const __m128i zeros = _mm_cmpeq_epi8(_mm_packs_epi16(a.raw, b.raw), zero().raw);
        return _mm_movemask_epi8(zeros) ^ 0xffff;
    }

    // Unsigned bytes.
    friend vec128 low_words(vec128 a) { return {_mm_unpacklo_epi8(a.raw, zero().raw)}; }
    friend vec128 high_words(vec128 a) { return {_mm_unpackhi_epi8(a.raw, zero().raw)}; }
    friend vec128 clip_to_bytes(vec128 a) { return {_mm_packus_epi16(a.raw, a.raw)}; }
    friend vec128 sub_bytes_sat(vec128 a, vec128 b) { return {_mm_subs_epu8(a.raw, b.raw)}; }
    friend vec128 average(vec128 a, vec128 b) { return {_mm_avg_epu8(a.raw, b.raw)}; }
    friend vec128 larger_bytes(vec128 a, vec128 b) { return {_mm_max_epu8(a.raw, b.raw)}; }

    friend int largest_byte(vec128 a)
    {
        a = larger_bytes(a, {_mm_srli_si128(a.raw, 8)});
        a = larger_bytes(a, {_mm_srli_epi64(a.raw, 32)});
        a = larger_bytes(a, {_mm_srli_epi64(a.raw, 16)});
        return _mm_cvtsi128_si32(larger_bytes(a, shr(a, 8)).raw) & 0xff;
    }

    // Partial sums of absolute differences. Those of up to 256 bytes may be added up as words.
    friend vec128 sad(vec128 a, vec128 b) { return {_mm_sad_epu8(a.raw, b.raw)}; }
    friend int sad_total(vec128 a)
    {
        return _mm_cvtsi128_si32(_mm_add_epi32(a.raw, _mm_shuffle_epi32(a.raw, 0xee)));
    }

    // 32-bit lanes.
    friend vec128 mul_add_pairs(vec128 a, vec128 b) { return {_mm_madd_epi16(a.raw, b.raw)}; }
    friend vec128 add32(vec128 a, vec128 b) { return {_mm_add_epi32(a.raw, b.raw)}; }
    friend vec128 sub32(vec128 a, vec128 b) { return {_mm_sub_epi32(a.raw, b.raw)}; }
    friend vec128 sar32(vec128 a, int bits) { return {_mm_srai_epi32(a.raw, bits)}; }
    friend int32_t total32(vec128 a)
    {
        return sad_total(add32(a, {_mm_shuffle_epi32(a.raw, 0xb1)}));
    }

    // Of a row of 8 words, vector n repeats the pair of words n and n + 4.
    static std::array<vec128, 4> spread_pairs(const int16_t* row)
    {
        const __m128i pairs = _mm_unpacklo_epi16(load<8>(row).raw, load<8>(row + 4).raw);
        return {{{_mm_shuffle_epi32(pairs, 0x00)},
                 {_mm_shuffle_epi32(pairs, 0x55)},
                 {_mm_shuffle_epi32(pairs, 0xaa)},
                 {_mm_shuffle_epi32(pairs, 0xff)}}};
    }

    // A row of 8 saturated words from 32-bit lanes: those of `front`, then those of `back`
    // reversed.
    static void store_mirrored(int16_t* row, const vec128* front, const vec128* back)
    {
        vec128{_mm_shufflehi_epi16(_mm_packs_epi32(front->raw, back->raw), 0x1b)}.store(row);
    }

    // Of the square that `words` vectors make.
    [[gnu::always_inline]] static void transpose(vec128* rows)
    {
        // Three perfect shuffles bring the three bits of the row number into the lane number.
        for (int round = 0; round < 3; ++round) {
            vec128 shuffled[words];
            for (size_t i = 0; i < 4; ++i) {
                shuffled[2 * i] = {_mm_unpacklo_epi16(rows[i].raw, rows[i + 4].raw)};
                shuffled[2 * i + 1] = {_mm_unpackhi_epi16(rows[i].raw, rows[i + 4].raw)};
            }
            for (int i = 0; i < words; ++i)
                rows[i] = shuffled[i];
        }
    }

private:
    // Keeps a value in its register. GCC would load it again for each use, which is dear where it
    // crosses a cache line.
    static vec128 pinned(__m128i value)
    {
        asm("" : "+x"(value));
        return {value};
    }
};

} // namespace tarvex::simd
