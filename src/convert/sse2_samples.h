// Sample arithmetic of the SSE2 kernels, for files that are compiled for SSE2. Everything is
// static, so that the linker cannot hand it to another caller.
#pragma once

#include "convert/layouts.h"

#include <emmintrin.h>

#include <cstdint>

namespace tarvex {

static inline __m128i load_16(const uint8_t* from)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}

static inline __m128i load_8(const void* from)
{
    return _mm_loadl_epi64(static_cast<const __m128i*>(from));
}

static inline void store_16(uint8_t* to, __m128i bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
}

static inline __m128i words_of(int value)
{
    return _mm_set1_epi16(static_cast<int16_t>(value));
}

static inline __m128i high_products(__m128i words, int factor)
{
    return _mm_mulhi_epi16(words, words_of(factor));
}

static inline __m128i plus(__m128i words, int offset)
{
    return _mm_add_epi16(words, words_of(offset));
}

static inline __m128i even_bytes(__m128i bytes)
{
    return _mm_and_si128(bytes, words_of(0xff));
}

static inline __m128i odd_bytes(__m128i bytes)
{
    return _mm_srli_epi16(bytes, 8);
}

// Clamps eight pixels of a packed 4:2:2 layout.
template <packed_layout Layout>
static inline __m128i studio_clamp(__m128i pixels)
{
    if constexpr (Layout.range == sample_range::studio)
        return pixels;
    constexpr int limits = Layout.order == packing::yuyv ? studio_max_luma | studio_max_chroma << 8
                                                         : studio_max_chroma | studio_max_luma << 8;
    return _mm_min_epu8(_mm_max_epu8(pixels, _mm_set1_epi8(studio_min)), words_of(limits));
}

} // namespace tarvex
