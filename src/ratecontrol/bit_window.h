// The next pictures in coding order, and how they share their bits within the VBV buffer.
#pragma once

#include "ratecontrol/plan_entry.h"

#include <array>
#include <cstdint>
#include <span>

namespace tarvex {

struct window_picture {
    int frame = 0;
    pic_type type = pic_type::none;
    double weight = 0;
    int64_t planned_bits = 0;
    int64_t vbv_before = 0; // the fullness foreseen for it; simulations start from the first one's
};

// The picture being coded comes first.
using bit_window = std::span<window_picture>;

// The buffer as the window expects it to behave.
struct buffer_outlook {
    int64_t refill; // per picture
    int64_t ceiling;
};

// Shares `total` by weight, shifting bits between the types until their quantisers are in
// proportion.
void allocate_window_bits(bit_window window, int64_t total, const per_type<rc_type_model>& models,
                          int macroblocks);

// What a picture has above the cap goes to the others.
void cap_pictures(bit_window window, int64_t cap);

// Changes the pictures up to `last` by as much as the fullness last foreseen for that one is off
// `level`.
void steer_fullness(bit_window window, size_t last, int64_t level);

// Shrinks the pictures up to `last` so that `reserve` bits are left after that one.
void keep_reserve(bit_window window, const buffer_outlook& buffer, size_t last, int64_t reserve);

// Foresees the fullness before each picture, and takes what is missing from the pictures up to the
// last underflow, B pictures first. False when they do not have that much.
[[nodiscard]] bool repair_underflow(bit_window window, const buffer_outlook& buffer);

// Spends on the pictures what would otherwise become stuffing.
void repair_overflow(bit_window window, const buffer_outlook& buffer);

} // namespace tarvex
