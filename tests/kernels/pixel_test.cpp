// What the plain pixel kernels mean. The other members agree with them.
#include "kernels/harness.h"
#include "support/message_log.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tarvex::test {
namespace {

// This table is the reference for the tests below, which recompute its results with simple
// arithmetic on pixels.
const kernel_table plain = kernels_of_level(simd_level::plain, true);
constexpr int stride = kernel_input::stride;

// A fixed seed repeats the same planes, offsets, phases and row count, so a failing seed can be
// run again.
kernel_input random_input(unsigned seed)
{
    std::mt19937 random(seed);
    return {random, texture::uniform};
}

// A flag that is clear counts the same samples twice, which makes this right for all four phases.
int sample_at(halfpel_pos at, int x, int y)
{
    // With both flags clear the sum is four times one sample, and adding 2 before dividing by 4
    // gives that sample back. With one flag set the result is a mean of two that rounds up: 10 and
    // 13 give (10 + 13 + 10 + 13 + 2) / 4 = 12.
    const uint8_t* top = at.pixel + y * stride + x;
    const uint8_t* bottom = top + at.half_y * stride;
    return (top[0] + top[at.half_x] + bottom[0] + bottom[at.half_x] + 2) / 4;
}

TEST(distortions, measure_the_prediction_that_would_be_coded)
{
    for (unsigned seed = 0; seed < 100; ++seed) {
        const kernel_input in = random_input(seed);
        const uint8_t* current = in.current.data();
        int sad = 0, sqerr = 0, bidir_sad = 0, bidir_sqerr = 0;
        for (int y = 0; y < in.rows; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int fwd = sample_at(in.position(0), x, y);
                // The two predictions are rounded on their own before they are averaged, and this
                // second mean rounds up too. A single division over all eight samples would differ
                // in some sums.
                const int both = (fwd + sample_at(in.position(1), x, y) + 1) / 2;
                const int pixel = current[y * stride + x];
                sad += std::abs(fwd - pixel);
                sqerr += (fwd - pixel) * (fwd - pixel);
                bidir_sad += std::abs(both - pixel);
                bidir_sqerr += (both - pixel) * (both - pixel);
            }
        }
        const halfpel_pos fwd = in.position(0);
        const halfpel_pos bwd = in.position(1);
        ASSERT_EQ(plain.sad_halfpel(fwd, in.args(in.rows)), sad);
        ASSERT_EQ(plain.sqerr_halfpel(fwd, current, stride, in.rows), sqerr);
        ASSERT_EQ(plain.bidir_sad(fwd, bwd, current, stride, in.rows), bidir_sad);
        ASSERT_EQ(plain.bidir_sqerr(fwd, bwd, current, stride, in.rows), bidir_sqerr);
    }
}

TEST(distortions, on_the_halfpel_planes_equal_those_on_the_reference)
{
    for (unsigned seed = 0; seed < 8; ++seed) {
        const kernel_input in = random_input(seed);
        // The block is copied into rows of 16 because the call below reads it with
        // halfpel_buffer::stride.
        alignas(16) uint8_t packed[16][16];
        for (int y = 0; y < 16; ++y)
            std::copy_n(&in.current[y * stride], 16, packed[y]);
        halfpel_buffer planes{};
        plain.halfpel_planes(in.reference(), stride, planes, in.rows);

        for (int phase = 0; phase < 4; ++phase) {
            std::array<int32_t, 4> sums{};
            plain.sad_4pos(planes.plane[phase], {packed[0], halfpel_buffer::stride, in.rows},
                           sums.data());
            for (int corner = 0; corner < 4; ++corner) {
                // Bit 0 of the phase is a half-pixel step right and bit 1 one down, while the bits
                // of the corner are whole pixels. Corner 3 in phase 1 is therefore 3 half-pixels
                // right and 2 down.
                const halfpel_pos at = halfpel_at(
                    in.reference(), stride, corner % 2 * 2 + phase % 2, corner / 2 * 2 + phase / 2);
                EXPECT_EQ(sums[corner], plain.sad_halfpel(at, in.args(in.rows)));
            }
        }
    }
}

TEST(block_kernels, measure_an_area)
{
    kernel_input::plane pixels;
    pixels.fill(10);
    pixels[7 * stride + 7] = 74;
    // This pixel lies outside the 8x8 block but inside the 16x16 area, so it must change the
    // deviation and leave the variance alone.
    pixels[8 * stride + 15] = 0;

    const block_moments moments = plain.block_variance(pixels.data(), stride);
    EXPECT_EQ(moments.sum, 704);
    // The variance is not divided: it is 64 times the sum of squares less the square of the sum.
    // Here that is 64 * 11776 - 704 * 704 = 258048.
    EXPECT_EQ(moments.variance, 4096 * 63);
    // Deviations are taken from the 40 that is passed in, not from the mean of the area. The 254
    // pixels of 10 are off by 30, the 74 by 34 and the 0 by 40.
    const deviation found = plain.deviation_16xn(pixels.data(), stride, 16, 40);
    EXPECT_EQ(found.largest, 40);
    EXPECT_EQ(found.total, 254 * 30 + 34 + 40);
    EXPECT_EQ(plain.block_energy({{3, -4}}), 25);
}

TEST(block_kernels, take_a_residual_out_and_put_it_back_clipped)
{
    const kernel_input in = random_input(1);
    block source, residual, rebuilt;
    std::array<uint8_t, 64> pixels;
    plain.load_block(in.current.data(), stride, source);
    plain.subtract_prediction(in.reference(), 16, in.current.data(), stride, residual);
    // These residuals push the sum out of range whatever the prediction is, so the rebuilt pixels
    // must clip to 0 and 255. The source is changed to match.
    residual[0] = -1024;
    residual[63] = 1023;
    source[0] = 0;
    source[63] = 255;
    plain.add_residual(in.reference(), 16, pixels.data(), 8, residual);
    plain.load_block(pixels.data(), 8, rebuilt);
    EXPECT_EQ(rebuilt, source);

    plain.store_residual(pixels.data(), 8, {{-1, 256, 77}});
    EXPECT_EQ(pixels, (std::array<uint8_t, 64>{0, 255, 77}));
}

TEST(block_kernels, sort_rows_into_fields)
{
    block upper, lower;
    std::iota(upper.begin(), upper.end(), 0);
    std::iota(lower.begin(), lower.end(), 64);
    plain.frame_to_field(upper, lower);
    for (int i = 0; i < 64; ++i) {
        // Value i started in row i / 8 of the frame. Afterwards the upper block holds the even
        // rows and the lower one the odd rows: upper[10] is 18, from row 2, column 2.
        EXPECT_EQ(upper[i], i / 8 * 16 + i % 8);
        EXPECT_EQ(lower[i], upper[i] + 8);
    }
}

TEST(average_frame, writes_the_mean_of_every_whole_box_and_nothing_else)
{
    constexpr int width = 48;
    constexpr int rows = 24;
    const kernel_input in = random_input(1);
    // Starting from a copy of what the destination holds makes the comparison also catch writes
    // outside the expected positions.
    kernel_input::plane expected = in.references[0];
    for (int y = 0; y + 8 <= rows; ++y) {
        for (int x = 0; x + 16 <= width; ++x) {
            int box = 0;
            for (int i = 0; i < 128; ++i)
                box += in.current[(y + i / 16) * stride + x + i % 16];
            // The mean of a 16x8 box is stored at its top left corner, and an exact half rounds
            // down: a sum of 1344 gives 10, and 1345 gives 11. Boxes overlap, as x and y advance
            // by one pixel.
            expected[y * stride + x] = static_cast<uint8_t>(box / 128 + (box % 128 > 64));
        }
    }
    kernel_input::plane actual = in.references[0];
    buffer<uint16_t> work;
    ASSERT_TRUE(
        average_frame(plain, {}, {actual.data(), in.current.data(), stride, width, rows}, work));
    EXPECT_EQ(actual, expected);
}

TEST(average_frame, reports_a_work_buffer_that_it_cannot_get)
{
    const message_log log;
    host_services host = message_log::services();
    // The allocation fails on both paths, and each call must return false and log one message of
    // its own. No planes are given, so the failure has to come before a pixel is touched.
    host.memory.malloc = [](size_t) -> void* { return nullptr; };
    buffer<uint16_t> work;
    for (const simd_level level : {simd_level::plain, simd_level::mmx})
        EXPECT_FALSE(
            average_frame(kernels_of_level(level, true), host, {.width = 16, .rows = 8}, work));
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{
                  "Critical error: Cannot allocate memory for 8x16 frame averaging.",
                  "Critical error: Cannot allocate memory for 8x16 frame averaging (SIMD)."}));
}

} // namespace
} // namespace tarvex::test
