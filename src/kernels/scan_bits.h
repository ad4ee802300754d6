// Turns a mask of coefficients in row order into one in scan order, a row at a time.
#pragma once

#include <array>
#include <cstdint>

namespace tarvex {

// By row and by the mask of that row's columns: the mask of their scan positions.
using scan_bit_table = std::array<std::array<uint64_t, 256>, 8>;

// By alternate_scan.
extern const std::array<scan_bit_table, 2> scan_bits;

} // namespace tarvex
