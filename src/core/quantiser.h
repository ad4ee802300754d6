// Scans, quantiser matrices and quantiser scales (ISO/IEC 13818-2, 7.3 and 7.4).
#pragma once

#include <array>
#include <cstdint>

namespace tarvex {

// The coefficient index in row order at each scan position.
using scan_order = std::array<uint8_t, 64>;

// A quantiser matrix in row order. No entry is 0.
struct alignas(16) quant_matrix : std::array<int16_t, 64> {};

// clang-format off
inline constexpr scan_order zigzag_order{
     0,  1,  8, 16,  9,  2,  3, 10, 17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

inline constexpr scan_order alternate_order{
     0,  8, 16, 24,  1,  9,  2, 10, 17, 25, 32, 40, 48, 56, 57, 49,
    41, 33, 26, 18,  3, 11,  4, 12, 19, 27, 34, 42, 50, 58, 35, 43,
    51, 59, 20, 28,  5, 13,  6, 14, 21, 29, 36, 44, 52, 60, 37, 45,
    53, 61, 22, 30,  7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

inline constexpr quant_matrix default_intra_matrix{{
     8, 16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83}};

inline constexpr std::array<uint8_t, 32> nonlinear_scale_value{
     0,  1,  2,  3,  4,  5,  6,  7,  8, 10, 12, 14, 16, 18,  20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// The code whose non-linear scale stands for each mquant.
inline constexpr std::array<uint8_t, 113> nonlinear_scale_code{
     0,  1,  2,  3,  4,  5,  6,  7,  8,  8,  9,  9, 10, 10, 11, 11, 12, 12, 13, 13,
    14, 14, 15, 15, 16, 16, 16, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20,
    20, 20, 21, 21, 21, 21, 22, 22, 22, 22, 23, 23, 23, 23, 24, 24, 24, 24, 24, 24,
    24, 25, 25, 25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 26, 26, 27, 27, 27, 27,
    27, 27, 27, 27, 28, 28, 28, 28, 28, 28, 28, 29, 29, 29, 29, 29, 29, 29, 29, 29,
    29, 30, 30, 30, 30, 30, 30, 30, 31, 31, 31, 31, 31};
// clang-format on

inline constexpr quant_matrix default_non_intra_matrix = [] {
    quant_matrix flat{};
    flat.fill(16);
    return flat;
}();

// The matrices that a picture is quantised with, and which of them its headers must carry.
struct quant_matrices {
    quant_matrix intra = default_intra_matrix;
    quant_matrix non_intra = default_non_intra_matrix;
    quant_matrix chroma_intra = default_intra_matrix;
    quant_matrix chroma_non_intra = default_non_intra_matrix;
    bool intra_matrix_loaded = false;
    bool non_intra_matrix_loaded = false;
    bool chroma_intra_matrix_loaded = false;
    bool chroma_non_intra_matrix_loaded = false;

    bool any_loaded() const
    {
        return intra_matrix_loaded || non_intra_matrix_loaded || chroma_intra_matrix_loaded ||
               chroma_non_intra_matrix_loaded;
    }
};

// An "mquant" is a quantiser_scale: 2 to 62 in steps of 2 on the linear scale (MPEG-1 included),
// 1 to 112 on the non-linear one. A "code" is a quantiser_scale_code.
inline constexpr int max_quant_code = 31;

constexpr int scale_of_code(int code, bool q_scale_type)
{
    return q_scale_type ? nonlinear_scale_value[code] : 2 * code;
}

constexpr int code_of_scale(int mquant, bool q_scale_type)
{
    return q_scale_type ? nonlinear_scale_code[mquant] : mquant / 2;
}

// The nearby mquant that the stream can express.
constexpr int representable_scale(int mquant, bool q_scale_type)
{
    return scale_of_code(code_of_scale(mquant, q_scale_type), q_scale_type);
}

} // namespace tarvex
