// The work of one band of macroblock rows in one pass over a picture.
#pragma once

#include "bitstream/memory_bufstream.h"
#include "coding/picture_job.h"
#include "core/memory.h"
#include "core/sequence_params.h"
#include "kernels/kernel_table.h"
#include "ratecontrol/rate_control.h"

#include <span>

namespace tarvex {

enum class pass_kind {
    rate_controlled, // asks the rate control for the quantisers, and saves the records
    requantised,     // starts again from the saved records
    modes_only,      // writes the records' modes without any coefficients
};

inline constexpr int all_coefficients = 64;

// Nothing in here changes while the bands work, but for the records and pixels of their own rows.
struct coding_pass {
    pass_kind kind;
    const sequence_params& seq;
    const kernel_table& kernels;
    const rate_control& rc;
    const picture_job& job;
    std::span<mb_info> saved_mbs;
    bool intra_redecision; // a predicted macroblock becomes intra where that looks cheaper
    bool reconstruct;
    int coefficients = all_coefficients; // the levels that each block keeps, in scan order
};

// A band and its slices, on cache lines that no other band touches.
struct alignas(cache_line) slice_thread {
    int first_row = 0;
    int end_row = 0;
    memory_bufstream stream;
    uint32_t last_slice_byte = 0; // in `stream`

    const coding_pass* pass = nullptr;
    bool succeeded = false;
};

// Codes the rows [first_row, end_row) into the band's stream. False when that cannot grow.
[[nodiscard]] bool encode_slices(const coding_pass& pass, slice_thread& band, int first_row,
                                 int end_row);

} // namespace tarvex
