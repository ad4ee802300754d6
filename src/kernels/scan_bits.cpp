/*
 * Builds, at compile time and for both scan orders, the tables that map the nonzero columns of one
 * row to scan positions. ORing the lookups of eight rows gives the mask of a block.
 */
#include "kernels/scan_bits.h"

#include "core/quantiser.h"

namespace tarvex {
namespace {

constexpr scan_bit_table scan_bits_of(const scan_order& order)
{
    scan_bit_table table{};
    for (int position = 0; position < 64; ++position) {
        const int row = order[position] / 8;
        const int column_bit = 1 << order[position] % 8;
        // Visits just the masks that contain column_bit. For bit 2 these are 2, 3, 6, 7, 10 and so
        // on: adding 1 may carry out of the bit, and the OR sets it again.
        for (int columns = column_bit; columns < 256; columns = (columns + 1) | column_bit)
            table[row][columns] |= uint64_t{1} << position;
    }
    return table;
}

} // namespace

constexpr std::array<scan_bit_table, 2> scan_bits{scan_bits_of(zigzag_order),
                                                  scan_bits_of(alternate_order)};

} // namespace tarvex
