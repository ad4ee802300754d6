// Every pixel and block primitive of the encoder, chosen once by processor level.
#pragma once

#include "core/host_services.h"
#include "core/picture_params.h"
#include "core/quantiser.h"
#include "core/syntax.h"
#include "kernels/halfpel_set.h"
#include "kernels/quant_tables.h"

#include <cstddef>
#include <cstdint>

namespace tarvex {

// Each level may use the instructions of those before it. `sse` is the integer part of SSE alone.
enum class simd_level { plain, mmx, sse, sse2, sse3 };

// The limit that no SAD reaches.
inline constexpr int no_sad_limit = 0xffff;

// The block that a search is matching, 16 pixels wide.
struct sad_args {
    const uint8_t* block = nullptr; // on a 16-byte boundary
    // A multiple of 16. It is the candidate's too; a packed block's own stride is 16.
    int stride = 0;
    int rows = 0; // 8 or 16
    // A result below the limit is the distortion. Any other says only that the distortion is at
    // least that result, so a kernel may stop once it gets there.
    int limit = no_sad_limit;
};

// A position in a reference plane. A set flag makes a kernel read one more column or row.
struct halfpel_pos {
    const uint8_t* pixel = nullptr;
    bool half_x = false;
    bool half_y = false;
};

// The position (x, y), in half pels, from `origin`.
inline halfpel_pos halfpel_at(const uint8_t* origin, int stride, int x, int y)
{
    return {origin + static_cast<ptrdiff_t>(y >> 1) * stride + (x >> 1), (x & 1) != 0,
            (y & 1) != 0};
}

// The four half-pel phases of an area of up to 17 x 17 pixels.
struct alignas(32) halfpel_buffer {
    enum phase { full, horizontal, vertical, diagonal };
    static constexpr int stride = 32;
    static constexpr int rows = 17;

    uint8_t plane[4][rows * stride];
};

// The SADs of a whole-pel position and its eight half-pel neighbours, by x + 1 and y + 1.
struct halfpel_sads {
    int32_t at[3][3];
};

// The first of the least SADs of a list, by its place counted from 1; or the limit, in place 0,
// when no SAD is below that.
struct ranked_sad {
    int32_t sad;
    int32_t place;
};

struct block_moments {
    int32_t variance; // 64 x the sum of squares - sum x sum, which is 4096 times the variance
    int32_t sum;
};

struct deviation {
    int32_t largest;
    int32_t total;
};

// Padded to two whole registers: GCC returns 12 bytes by way of the stack, and stalls on them.
struct alignas(8) bidir_sads {
    int32_t average;
    int32_t forward;
    int32_t backward;
};

// A plane to be averaged and its destination, which has the same shape.
struct average_job {
    uint8_t* to = nullptr;
    const uint8_t* from = nullptr;
    int stride = 0;
    int width = 0; // a multiple of 8, at least 16
    int rows = 0;  // at least 8
};

// The number of elements in the work buffer of `frame_average_8x16`.
constexpr size_t average_work_size(int width)
{
    return size_t{2} * width + 8;
}

using block_transform = void (*)(block& values);
using sad_kernel = int (*)(const uint8_t* candidate, const sad_args& args);
using least_sad_kernel = ranked_sad (*)(const uint8_t* origin, const xy* positions, int count,
                                        const sad_args& args);
using bidir_kernel = int (*)(halfpel_pos fwd, halfpel_pos bwd, const uint8_t* current, int stride,
                             int rows);
using bidir_sad3_kernel = bidir_sads (*)(const uint8_t* fwd, const uint8_t* bwd,
                                         const uint8_t* current, int stride, int rows);

// Every level gives the same results, but for the sampled SADs and for what a SAD returns at or
// above its limit. Pixels may lie at any address unless a comment says otherwise. Distortions are
// measured over 16 columns and 8 or 16 rows.
struct kernel_table {
    simd_level level = simd_level::plain;

    // Replaces each pixel by the mean of the box of 16 columns and 8 rows whose top-left corner it
    // is. The last 15 columns and 7 rows are not written. See also `average_frame`.
    void (*frame_average_8x16)(const average_job& job, uint16_t* work) = nullptr;

    // Sorts the 16 rows of two blocks into the even ones and the odd ones.
    void (*frame_to_field)(block& upper, block& lower) = nullptr;
    // The sum of squares, modulo 2^32.
    int32_t (*block_energy)(const block& values) = nullptr;
    block_moments (*block_variance)(const uint8_t* pixels, int stride) = nullptr;
    // Of the absolute differences from `value`, which is 0 to 255.
    deviation (*deviation_16xn)(const uint8_t* area, int stride, int rows, int value) = nullptr;

    void (*add_residual)(const uint8_t* prediction, int prediction_stride, uint8_t* to,
                         int to_stride, const block& residual) = nullptr;
    void (*store_residual)(uint8_t* to, int stride, const block& residual) = nullptr;
    void (*subtract_prediction)(const uint8_t* prediction, int prediction_stride,
                                const uint8_t* source, int source_stride, block& out) = nullptr;
    void (*load_block)(const uint8_t* source, int stride, block& out) = nullptr;

    // Each coefficient carries a gain of its own, which `quantize_mb` takes out again.
    block_transform forward_dct = nullptr;
    // Turns the `count` blocks of a macroblock into levels. The result is the coded block pattern,
    // with the first block in bit `count` - 1, or 0 for an intra macroblock.
    int (*quantize_mb)(block* blocks, int count, const quant_row& row, bool intra,
                       int dc_precision) = nullptr;
    // Bit n is set when the level at position n of the scan, zigzag or alternate, is not 0. A
    // run/level walk counts trailing zeros and never looks at the other levels.
    uint64_t (*scan_mask)(const block& levels, bool alternate_scan) = nullptr;
    // Levels are within -2048..2047. For coded blocks only: MPEG-2's mismatch control would put a 1
    // into an empty one.
    void (*dequantize_intra)(block& levels, const quant_matrix& matrix, int mquant,
                             int dc_precision) = nullptr;
    void (*dequantize_non_intra)(block& levels, const quant_matrix& matrix, int mquant) = nullptr;
    block_transform inverse_dct = nullptr;

    // These two take `args.block` as packed, and ignore the limit. `sad_4pos` measures the area
    // where it is, a column to the right, a row down, and both, into sums[0] to sums[3].
    sad_kernel sad_16xn_packed = nullptr;
    void (*sad_4pos)(const uint8_t* area, const sad_args& args, int32_t* sums) = nullptr;
    // Reads 18 columns of `rows` + 2 rows; writes 17 columns of `rows` + 1 rows of each plane.
    void (*halfpel_planes)(const uint8_t* source, int stride, halfpel_buffer& out,
                           int rows) = nullptr;
    int (*sad_halfpel)(halfpel_pos candidate, const sad_args& args) = nullptr;
    // What the planes and their SADs give, in one call that stores no pixel. It ignores the limit,
    // reads one pixel beyond the area on every side, and is null below the SSE level.
    void (*sad_halfpel_square)(const uint8_t* centre, const sad_args& args,
                               halfpel_sads& out) = nullptr;

    // Above the plain level the fast SADs are four times that of a sample: of every four rows, the
    // left half of the first and the right half of the second.
    sad_kernel sad_16x8_fast = nullptr;
    sad_kernel sad_16x16_fast = nullptr;
    sad_kernel sad_16x8 = nullptr;
    sad_kernel sad_16x16 = nullptr;
    // Of up to 255 whole-pel positions. A search that measures them one by one spends more on its
    // calls and its wrongly guessed branches than on the pixels.
    least_sad_kernel least_sad_fast = nullptr;
    least_sad_kernel least_sad = nullptr;

    int (*sqerr_halfpel)(halfpel_pos candidate, const uint8_t* current, int stride,
                         int rows) = nullptr;
    // Against the average of two predictions.
    bidir_kernel bidir_sad = nullptr;
    bidir_kernel bidir_sqerr = nullptr;
    // Null below the SSE level.
    bidir_sad3_kernel bidir_sad3 = nullptr;
    bidir_sad3_kernel bidir_sad3_fast = nullptr;

    // For the instance's predictors.
    const halfpel_kernel_set* current_halfpel_set = &halfpel_set_plain;
    // Whether any member, or the half-pel set, works in the MMX registers.
    bool uses_mmx = false;
};

simd_level simd_level_of(uint32_t cpu_flags);

// The members of one level, its half-pel set included.
kernel_table kernels_of_level(simd_level level, bool mpeg2);

// The table of an instance, announced through `inf_printf`. Its half-pel set follows the processor
// as detected, whatever `cpu_flags` says.
kernel_table select_kernels(uint32_t cpu_flags, bool mpeg2, printer inf_printf);

// The inverse DCT of the decoder, which never touches the MMX registers.
block_transform select_decoder_idct(uint32_t cpu_flags);

// Due between a run of kernels or predictions and any floating-point work on the same thread.
inline void end_mmx(const kernel_table& kernels)
{
    if (kernels.uses_mmx) [[unlikely]]
        clear_mmx_state();
}

// Runs `frame_average_8x16`. An empty `work` is allocated first, and then serves every later job of
// the same width; only that can fail.
[[nodiscard]] bool average_frame(const kernel_table& kernels, const host_services& host,
                                 const average_job& job, buffer<uint16_t>& work);

} // namespace tarvex
