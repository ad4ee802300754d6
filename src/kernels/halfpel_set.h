// The kernels that form predictions at half-pel positions (ISO/IEC 13818-2, 7.6.4).
#pragma once

#include <array>
#include <cstdint>
#include <utility>

namespace tarvex {

// Predicts 16 columns of 4, 8 or 16 rows. Interpolation reads one more column, or row, of the
// source.
using halfpel_kernel = void (*)(const uint8_t* source, uint8_t* to, int height, int source_stride,
                                int to_stride);

// Likewise 8 columns of both chroma planes, which together fill a 128-bit register.
using halfpel_pair_kernel = void (*)(const uint8_t* source_cb, const uint8_t* source_cr,
                                     uint8_t* to_cb, uint8_t* to_cr, int height, int source_stride,
                                     int to_stride);

// The averaging kernels round the prediction first, then average it into the destination.
enum halfpel_slot { hp_copy, hp_copy_avg, hp_v, hp_v_avg, hp_h, hp_h_avg, hp_hv, hp_hv_avg };
inline constexpr std::make_integer_sequence<int, 8> halfpel_slots;

// For a vector in half pels.
constexpr halfpel_slot halfpel_slot_of(int x, int y, bool average)
{
    return static_cast<halfpel_slot>(4 * (x & 1) + 2 * (y & 1) + average);
}

// All sets give the same bytes.
struct halfpel_kernel_set {
    std::array<halfpel_kernel, 8> wide;
    std::array<halfpel_pair_kernel, 8> paired;
    bool uses_mmx;
};

extern const halfpel_kernel_set halfpel_set_plain;
extern const halfpel_kernel_set halfpel_set_mmx;
extern const halfpel_kernel_set halfpel_set_sse;
extern const halfpel_kernel_set halfpel_set_sse2;

// The best set for the processor as `detect_cpu_features` finds it now.
const halfpel_kernel_set& select_halfpel_set();

// Hands the MMX registers back to the floating-point unit. Only for processors that have them.
void clear_mmx_state();

// For a caller that predicts, but has no `kernel_table`.
inline void end_mmx(const halfpel_kernel_set& set)
{
    if (set.uses_mmx) [[unlikely]]
        clear_mmx_state();
}

} // namespace tarvex
