// The vocabulary of ISO/IEC 11172-2 and 13818-2 that every layer speaks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvex {

enum class pic_type : int32_t { none = 0, i = 1, p = 2, b = 3, d = 4 };
enum class pic_structure : int32_t { top_field = 1, bottom_field = 2, frame = 3 };
enum class chroma : int32_t { yuv420 = 1, yuv422 = 2, yuv444 = 3 };

constexpr bool is_anchor(pic_type type)
{
    return type == pic_type::i || type == pic_type::p;
}

constexpr char type_letter(pic_type type)
{
    return "?IPB?"[static_cast<int>(type)];
}

// One value for each of I, P and B pictures.
template <class T>
struct per_type {
    T i{}, p{}, b{};

    constexpr T& operator[](pic_type t) { return t == pic_type::i ? i : t == pic_type::p ? p : b; }
    constexpr const T& operator[](pic_type t) const
    {
        return t == pic_type::i ? i : t == pic_type::p ? p : b;
    }
};

inline constexpr std::array coded_types{pic_type::i, pic_type::p, pic_type::b};

// The index of everything that exists once per direction of prediction.
enum direction : int { forward = 0, backward = 1 };
inline constexpr std::array directions{forward, backward};

// The f_code of a direction that the picture does not use.
inline constexpr int unused_f_code = 15;

// The longest vector in whole pixels that an f_code allows.
constexpr int f_code_range(int f_code)
{
    return (4 << f_code) - 1;
}

// How far a chroma plane's size is shifted down against the luma plane's.
constexpr int chroma_shift_x(chroma format)
{
    return format == chroma::yuv444 ? 0 : 1;
}

constexpr int chroma_shift_y(chroma format)
{
    return format == chroma::yuv420 ? 1 : 0;
}

inline constexpr int luma_blocks = 4;
inline constexpr int max_blocks = 12;

constexpr int block_count(chroma format)
{
    return luma_blocks + (1 << static_cast<int>(format));
}

// Coefficients or residuals in row order. The blocks of a macroblock lie one after another.
struct alignas(16) block : std::array<int16_t, 64> {};

// The unit of vbv_buffer_size, in bits.
inline constexpr int vbv_unit = 16384;

// The unit of vbv_delay, and its value in a stream that does not state it.
inline constexpr double vbv_ticks_per_second = 90000;
inline constexpr int unspecified_vbv_delay = 0xffff;

// Frames per second, or 0 for a code that is not defined.
constexpr double frame_rate_of(int frame_rate_code)
{
    constexpr std::array<double, 9> rates{0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                          50, 60000.0 / 1001, 60};
    return frame_rate_code >= 0 && frame_rate_code <= 8 ? rates[frame_rate_code] : 0;
}

// The last byte of each start code, plus 0x100.
namespace start_code {
inline constexpr uint32_t picture = 0x100;
inline constexpr uint32_t first_slice = 0x101;
inline constexpr uint32_t last_slice = 0x1AF;
inline constexpr uint32_t user_data = 0x1B2;
inline constexpr uint32_t sequence_header = 0x1B3;
inline constexpr uint32_t extension = 0x1B5;
inline constexpr uint32_t sequence_end = 0x1B7;
inline constexpr uint32_t group = 0x1B8;
} // namespace start_code

// Rows that a slice start code can name without slice_vertical_position_extension.
inline constexpr int max_slice_rows = start_code::last_slice - start_code::picture;

// MPEG-2 pictures that are taller carry that extension.
inline constexpr int max_plain_slice_height = 16 * max_slice_rows;

// extension_start_code_identifier
enum class extension_id : uint32_t {
    sequence = 1,
    sequence_display = 2,
    quant_matrix = 3,
    picture_display = 7,
    picture_coding = 8,
};

} // namespace tarvex
