/*
 * Gives the table its portable block kernels: they move 8x8 blocks between pixels and 16-bit
 * values, sort rows by field, measure blocks and average frames. A block is stored row by row, so
 * pixel (x, y) is element 8y + x, and strides apply to the pixel planes alone. The functions keep
 * no state and are reached through the pointers that `install_blocks` sets.
 */
#include "core/numeric.h"
#include "kernels/levels.h"

#include <algorithm>
#include <numeric>

namespace tarvex::plain {
namespace {

void load_block(const uint8_t* source, int stride, block& out)
{
    for (int y = 0; y < 8; ++y, source += stride)
        for (int x = 0; x < 8; ++x)
            out[8 * y + x] = source[x];
}

void subtract_prediction(const uint8_t* prediction, int prediction_stride, const uint8_t* source,
                         int source_stride, block& out)
{
    for (int y = 0; y < 8; ++y, prediction += prediction_stride, source += source_stride)
        for (int x = 0; x < 8; ++x)
            out[8 * y + x] = static_cast<int16_t>(source[x] - prediction[x]);
}

void add_residual(const uint8_t* prediction, int prediction_stride, uint8_t* to, int to_stride,
                  const block& residual)
{
    // Each pixel is read before its place is written, so `to` may be the prediction itself if the
    // strides agree. The sum is clamped: 250 + 10 gives 255, not 4.
    for (int y = 0; y < 8; ++y, prediction += prediction_stride, to += to_stride)
        for (int x = 0; x < 8; ++x)
            to[x] = saturate<uint8_t>(prediction[x] + residual[8 * y + x]);
}

void store_residual(uint8_t* to, int stride, const block& residual)
{
    for (int y = 0; y < 8; ++y, to += stride)
        for (int x = 0; x < 8; ++x)
            to[x] = saturate<uint8_t>(residual[8 * y + x]);
}

void frame_to_field(block& upper, block& lower)
{
    const std::array frame{upper, lower};
    for (size_t line = 0; line < 16; ++line) {
        block& field = line % 2 ? lower : upper;
        std::copy_n(&frame[line / 8][line % 8 * 8], 8, &field[line / 2 * 8]);
    }
}

int32_t block_energy(const block& values)
{
    // Unsigned, because 64 squares of up to 2^30 can pass 32 bits, and the sum has to wrap.
    uint32_t energy = 0;
    for (const int value : values)
        energy += value * value;
    return static_cast<int32_t>(energy);
}

block_moments block_variance(const uint8_t* pixels, int stride)
{
    int sum = 0;
    int squares = 0;
    for (int y = 0; y < 8; ++y, pixels += stride) {
        for (int x = 0; x < 8; ++x) {
            sum += pixels[x];
            squares += pixels[x] * pixels[x];
        }
    }
    // Both terms peak at 266342400, for a block of all 255, and so fit in 32 bits; that flat block
    // gives 0.
    return {64 * squares - sum * sum, sum};
}

// `columns` holds the running sums down the box's 8 rows; the sum across it runs as well.
void frame_average_8x16(const average_job& job, uint16_t* columns)
{
    const auto line = [&](int y) { return job.from + static_cast<ptrdiff_t>(y) * job.stride; };
    std::fill_n(columns, job.width, 0);
    // Only seven rows are summed here; the main loop adds the eighth before it uses the sums.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < job.width; ++x)
            columns[x] += line(y)[x];

    uint8_t* to = job.to;
    for (int y = 0; y + 8 <= job.rows; ++y, to += job.stride) {
        for (int x = 0; x < job.width; ++x)
            columns[x] += line(y + 7)[x];

        int box = std::accumulate(columns, columns + 15, 0);
        for (int x = 0; x + 16 <= job.width; ++x) {
            box += columns[x + 15];
            // The box has 128 pixels, and an exact half rounds down: a sum of 64 gives 0, and 65
            // gives 1.
            to[x] = static_cast<uint8_t>((box + 63) >> 7);
            box -= columns[x];
        }

        // Row y of the source is read again after row y of the output is written, so the two
        // planes must not overlap.
        for (int x = 0; x < job.width; ++x)
            columns[x] -= line(y)[x];
    }
}

} // namespace

void install_blocks(kernel_table& table)
{
    table.frame_average_8x16 = frame_average_8x16;
    table.frame_to_field = frame_to_field;
    table.block_energy = block_energy;
    table.block_variance = block_variance;
    table.add_residual = add_residual;
    table.store_residual = store_residual;
    table.subtract_prediction = subtract_prediction;
    table.load_block = load_block;
}

} // namespace tarvex::plain
