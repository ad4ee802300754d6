// Moving and measuring 8x8 blocks, and averaging planes, over a vector type `V`.
#pragma once

#include "kernels/kernel_table.h"

namespace tarvex::simd {

// As many pixels as a vector has words.
template <class V>
inline V load_pixels(const uint8_t* from)
{
    return low_words(V::template load<V::words>(from));
}

// Words outside 0..255 are clipped, so callers may pass sums and residuals as they are.
template <class V>
inline void store_pixels(uint8_t* to, V values)
{
    clip_to_bytes(values).template store<V::words>(to);
}

// Adds the squares of all bytes to 32-bit sums.
template <class V>
inline V add_squares(V sums, V bytes)
{
    const V low = low_words(bytes);
    const V high = high_words(bytes);
    return add32(sums, add32(mul_add_pairs(low, low), mul_add_pairs(high, high)));
}

template <class V>
void load_block(const uint8_t* source, int stride, block& out)
{
    for (size_t y = 0; y < 8; ++y, source += stride)
        for (size_t x = 0; x < 8; x += V::words)
            load_pixels<V>(source + x).store(&out[8 * y + x]);
}

template <class V>
void subtract_prediction(const uint8_t* prediction, int prediction_stride, const uint8_t* source,
                         int source_stride, block& out)
{
    // Differences lie within -255..255, so the word subtraction cannot overflow.
    for (size_t y = 0; y < 8; ++y, prediction += prediction_stride, source += source_stride)
        for (size_t x = 0; x < 8; x += V::words)
            (load_pixels<V>(source + x) - load_pixels<V>(prediction + x)).store(&out[8 * y + x]);
}

template <class V>
void add_residual(const uint8_t* prediction, int prediction_stride, uint8_t* to, int to_stride,
                  const block& residual)
{
    // A prediction of 250 and a residual of 20 are stored as 255. Each vector is read before its
    // place is written, so the prediction may be the destination itself if the strides agree. The
    // residual has to be aligned.
    for (size_t y = 0; y < 8; ++y, prediction += prediction_stride, to += to_stride)
        for (size_t x = 0; x < 8; x += V::words)
            store_pixels(to + x, add_sat(load_pixels<V>(prediction + x),
                                         V::load_aligned(&residual[8 * y + x])));
}

template <class V>
void store_residual(uint8_t* to, int stride, const block& residual)
{
    for (size_t y = 0; y < 8; ++y, to += stride)
        for (size_t x = 0; x < 8; x += V::words)
            store_pixels(to + x, V::load_aligned(&residual[8 * y + x]));
}

template <class V>
void frame_to_field(block& upper, block& lower)
{
    for (size_t x = 0; x < 8; x += V::words) {
        // Both blocks are input and output, so the sixteen lines are read before the first is
        // written.
        V lines[16];
        for (size_t y = 0; y < 8; ++y) {
            lines[y] = V::load_aligned(&upper[8 * y + x]);
            lines[y + 8] = V::load_aligned(&lower[8 * y + x]);
        }
        for (size_t y = 0; y < 8; ++y) {
            lines[2 * y].store(&upper[8 * y + x]);
            lines[2 * y + 1].store(&lower[8 * y + x]);
        }
    }
}

template <class V>
int32_t block_energy(const block& values)
{
    // With values within -2048..2047 the sum is at most 2^28, which fits its 32 bits.
    V squares = V::zero();
    for (size_t i = 0; i < 64; i += V::words) {
        const V value = V::load_aligned(&values[i]);
        squares = add32(squares, mul_add_pairs(value, value));
    }
    return total32(squares);
}

template <class V>
block_moments block_variance(const uint8_t* pixels, int stride)
{
    V sums = V::zero();
    V squares = V::zero();
    for (ptrdiff_t y = 0; y < 8; y += 2) {
        // `x` counts through 16 bytes that are two rows of eight pixels, so a 16-byte vector takes
        // both rows at once.
        for (int x = 0; x < 16; x += V::bytes) {
            const V rows = V::load_runs(pixels + y * stride, pixels + (y + 1) * stride, x);
            sums = sums + sad(rows, V::zero());
            squares = add_squares(squares, rows);
        }
    }
    const int sum = sad_total(sums);
    // This is 64 * 64 times the variance, which avoids a division. A flat block of 10 gives 64 *
    // 6400 - 640 * 640 = 0. The largest product, 64 * 64 * 65025, is about 266 million and fits in
    // an int.
    return {64 * total32(squares) - sum * sum, sum};
}

// The sum of four vectors that start `step` words apart.
template <class V>
inline V sum_of_four(const uint16_t* from, ptrdiff_t step)
{
    return V::load(from) + V::load(from + step) + V::load(from + 2 * step) +
           V::load(from + 3 * step);
}

// One line of means from the sums of 8 rows: first over 4 columns, then over 4 of those.
template <class V>
inline void average_line(uint8_t* to, const uint16_t* columns, uint16_t* quads, int width)
{
    // The sum at `x` covers columns x to x + 3, so the last vector reads up to three words past
    // `width`.
    for (int x = 0; x < width; x += V::words)
        sum_of_four<V>(columns + x, 1).store(quads + x);

    const int last = width - 16;
    // A box is 16 columns by 8 rows, made of four sums that lie 4 apart. Its total is at most 128
    // * 255 = 32640, so even with 63 added it fits a signed word. Adding 63 rather than 64 rounds
    // exact halves down: a total of 64 gives 0.
    for (int x = 0; x < last; x += V::words)
        store_pixels(to + x, shr(sum_of_four<V>(quads + x, 4) + V::splat(63), 7));
    // There are width - 15 boxes, one more than the vectors cover. At width 48 they store 32 means
    // and this adds the 33rd; another vector would write past the line and read past the sums.
    const int box = quads[last] + quads[last + 4] + quads[last + 8] + quads[last + 12];
    to[last] = static_cast<uint8_t>((box + 63) >> 7);
}

template <class V>
void frame_average_8x16(const average_job& job, uint16_t* work)
{
    const int width = job.width;
    const ptrdiff_t stride = job.stride;
    // The last sums of four columns, which no box uses, reach into a margin.
    uint16_t* const columns = work;
    // `work` must hold at least 2 * width + V::words words: the column sums, their margin and the
    // sums of four.
    uint16_t* const quads = work + width + V::words;
    V::zero().store(columns + width);

    // The first line is summed in full and written without a test, so the area needs at least 8
    // rows.
    for (int x = 0; x < width; x += V::words) {
        V sum = V::zero();
        for (int y = 0; y < 8; ++y)
            sum = sum + load_pixels<V>(job.from + y * stride + x);
        sum.store(columns + x);
    }
    average_line<V>(job.to, columns, quads, width);

    // Moving down one line swaps a single row of pixels, which takes two loads per vector instead
    // of eight. An area of 16 rows yields 9 lines.
    for (int y = 1; y + 8 <= job.rows; ++y) {
        const uint8_t* leaving = job.from + (y - 1) * stride;
        const uint8_t* entering = leaving + 8 * stride;
        for (int x = 0; x < width; x += V::words) {
            // The change may be negative. Word addition wraps, so the column sum still comes out
            // right, between 0 and 2040.
            const V change = load_pixels<V>(entering + x) - load_pixels<V>(leaving + x);
            (V::load(columns + x) + change).store(columns + x);
        }
        average_line<V>(job.to + y * stride, columns, quads, width);
    }
}

} // namespace tarvex::simd
