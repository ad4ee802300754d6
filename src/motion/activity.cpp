/*
 * Measures how much the luma of one macroblock varies and chooses between frame and field DCT from
 * it. The four 8x8 blocks are measured as frame lines first and, where field DCT is allowed and
 * the frame is not already calm, again as separate fields. The arrangement chosen supplies the
 * activity, the extremes and the pixel sums of the record. Outside MPEG-2, chroma joins the
 * variance and the extremes.
 */
#include "motion/activity.h"

#include <algorithm>

namespace tarvex {
namespace {

// Up to this sum of four variances, 9 each, field DCT has nothing to gain.
constexpr int calm_variance = 4 * 9 * 4096 - 1;

struct luma_measures {
    int total;
    int smallest;
    int largest;
    int sum_upper;
    int sum_lower;
};

// Pointers and stride pick the arrangement: `lower` 8 lines down at the plain stride gives frame
// blocks, 1 line down at twice the stride gives field blocks.
luma_measures measure_blocks(const kernel_table& kernels, const uint8_t* upper,
                             const uint8_t* lower, int stride)
{
    const block_moments a = kernels.block_variance(upper, stride);
    const block_moments b = kernels.block_variance(upper + 8, stride);
    const block_moments c = kernels.block_variance(lower, stride);
    const block_moments d = kernels.block_variance(lower + 8, stride);
    return {a.variance + b.variance + c.variance + d.variance,
            std::min(std::min(a.variance, b.variance), std::min(c.variance, d.variance)),
            std::max(std::max(a.variance, b.variance), std::max(c.variance, d.variance)),
            a.sum + b.sum, c.sum + d.sum};
}

// From the kernel's unit to that of a macroblock's squared error.
constexpr int in_error_units(int variance)
{
    // A pixel variance of 9 is 9 * 4096 = 36864 in the kernel's unit and becomes 2304, which is 9
    // for each of 256 pixels.
    return (variance + 7) >> 4;
}

} // namespace

void compute_mb_activity(const kernel_table& kernels, const sequence_params& seq,
                         const picture_params& pic, const yuv_planes& source, xy at, mb_info& mb)
{
    const ptrdiff_t stride = seq.coded_width;
    const uint8_t* pixels = source.y + at.y * stride + at.x;
    luma_measures luma = measure_blocks(kernels, pixels, pixels + 8 * stride, seq.coded_width);
    mb.dct_type = 0;
    if (!pic.frame_pred_frame_dct && luma.total > calm_variance) {
        const luma_measures fields =
            measure_blocks(kernels, pixels, pixels + stride, 2 * seq.coded_width);
        // Fields must win by more than 1/64 of their own total: against 650000 for the frame,
        // 640000 comes to exactly 650000 and loses.
        if (fields.total + fields.total / 64 < luma.total) {
            mb.dct_type = 1;
            luma = fields;
        }
    }

    const int mean_variance = (luma.total + 2) >> 2;
    mb.mb_activity = in_error_units(mean_variance);
    mb.mb_variance = static_cast<uint32_t>(mb.mb_activity);
    if (!seq.mpeg2) {
        const ptrdiff_t offset = static_cast<ptrdiff_t>(at.y / 2) * seq.chroma_width + at.x / 2;
        const int cb = kernels.block_variance(source.cb + offset, seq.chroma_width).variance;
        const int cr = kernels.block_variance(source.cr + offset, seq.chroma_width).variance;
        luma.smallest = std::min({luma.smallest, cb, cr});
        luma.largest = std::max({luma.largest, cb, cr});
        const int all = mean_variance + cb + cr;
        mb.mb_variance = static_cast<uint32_t>((all / 2 + all + 7) >> 5);
    }
    mb.var_min = in_error_units(luma.smallest);
    mb.var_max = in_error_units(luma.largest);
    // These are the sums of the two fields if field DCT was chosen, else of the upper and lower
    // halves. Each covers 128 pixels, at most 32640, so 16 bits hold it.
    mb.sum_upper = static_cast<uint16_t>(luma.sum_upper);
    mb.sum_lower = static_cast<uint16_t>(luma.sum_lower);
}

} // namespace tarvex
