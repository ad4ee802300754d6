// The block layer: quantised levels to DC sizes and run/level codes (ISO/IEC 13818-2, 6.2.6).
#pragma once

#include "bitstream/bit_packer.h"
#include "core/picture_params.h"
#include "kernels/kernel_table.h"

#include <bit>

namespace tarvex {

// 64 of the longest escapes of MPEG-1, and the end of the block.
inline constexpr int max_block_bytes = 64 * 28 / 8 + 1;

// The order in which a picture's levels are written.
struct block_scan {
    decltype(kernel_table::scan_mask) mask;
    bool alternate;
};

// Levels are at most 255 in MPEG-1 and 2047 in MPEG-2.
struct block_coders {
    block_scan scan_block;
    void (*put_intra_block)(bit_packer& bits, block_scan scan, const block& levels,
                            int dc_difference, bool chroma_block);
    // For a block with at least one level.
    void (*put_non_intra_block)(bit_packer& bits, block_scan scan, const block& levels);
};

block_coders select_block_coders(const kernel_table& kernels, bool mpeg2,
                                 const picture_params& pic);

// Visits, in order, the index of each block in a coded block pattern of `count` blocks.
template <class Visit>
void for_each_coded_block(unsigned pattern, int count, Visit visit)
{
    while (pattern != 0) {
        const int bit = 31 - std::countl_zero(pattern);
        pattern ^= 1u << bit;
        visit(count - 1 - bit);
    }
}

} // namespace tarvex
