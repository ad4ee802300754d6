#include "ratecontrol/size_limit.h"

#include <cmath>
#include <span>

namespace tarvex {
namespace {

// What the measured picture would take as an I picture at the coarsest quantiser. Fitted to white
// noise, which spreads its variance over the most coefficients.
int64_t least_i_picture_bits(const rate_control& rc, const me_stats& measures)
{
    constexpr int ac_count = 63;
    constexpr int bits_of_flat_block = 10;

    const sequence_params& seq = *rc.seq;
    const double coarsest = scale_of_code(max_quant_code, seq.qscale_tab.i);
    double inverse_squared_steps = 0;
    for (const int entry : std::span(seq.matrices.intra).last<ac_count>())
        inverse_squared_steps += 256 / (coarsest * coarsest * entry * entry);
    const double sample_variance =
        static_cast<double>(measures.me_variance_sum) / 256 / seq.mbs_per_picture;
    const double bits_per_coefficient =
        3.5 * std::log2(1 + sample_variance * inverse_squared_steps / ac_count);
    const double bits_per_block = bits_of_flat_block + ac_count * bits_per_coefficient;
    return std::min(trunc_to<int64_t>(bits_per_block * seq.blocks_per_mb * seq.mbs_per_picture),
                    rc.vbv_size_bits);
}

// An I picture cannot be skipped, so the pictures before it must leave it enough: what the estimate
// from the measures gives, or what the last I picture took at the coarsest quantisers when it had
// to be coded there. This is 0 as long as skipping those in between would save that much.
int64_t kept_for_next_i_picture(const rate_control& rc)
{
    const sequence_params& seq = *rc.seq;
    if (rc.pictures_to_next_i == 0 || seq.constant_quantiser())
        return 0;
    const double refill = refill_rate(seq) / seq.frame_rate_value;
    const auto gained =
        trunc_to<int64_t>(rc.pictures_to_next_i * (refill - skipped_picture_bits(seq)));
    const int64_t seen =
        std::min(trunc_to<int64_t>(rc.type_model[pic_type::i].coarsest_bits), rc.vbv_size_bits);
    return std::max<int64_t>(std::max(least_i_picture_bits(rc, rc.measures), seen) - gained, 0);
}

// The headers before the slices, the stuffing that aligns the picture, and a sequence end code.
int64_t bits_beside_slices(const rate_control& rc, int64_t bit_count)
{
    return bit_count - rc.bits_at_last_picture + 8 * (rc.seq->stuffing_alignment + 6);
}

} // namespace

int64_t slice_bit_limit(const rate_control& rc, int64_t bit_count)
{
    // Once the buffer has run dry the picture is late whatever its size, and the next one is on
    // time only when this one leaves what is still missing.
    if (rc.vbv_fullness < 0)
        return std::max<int64_t>(
            rc.vbv_fullness + rc.whole_bits_per_picture() - bits_beside_slices(rc, bit_count), 0);
    const int64_t available = available_bits(rc);
    return std::min((31 * available + 30) / 32,
                    available - bits_beside_slices(rc, bit_count) - kept_for_next_i_picture(rc));
}

int64_t useful_slice_bits(const rate_control& rc, int64_t bit_count)
{
    // A dry buffer gains on the pictures only while they take less than it refills by. Else the
    // picture is on time up to what the buffer holds, without the margin of the limit.
    const int64_t beside = bits_beside_slices(rc, bit_count);
    if (rc.vbv_fullness < 0)
        return std::max<int64_t>(rc.whole_bits_per_picture() - beside, 0);
    return std::max(available_bits(rc) - beside, slice_bit_limit(rc, bit_count));
}

bool affords_i_picture(const rate_control& rc, const me_stats& measures)
{
    return rc.seq->constant_quantiser() || least_i_picture_bits(rc, measures) <= rc.vbv_fullness;
}

} // namespace tarvex
