#include "ratecontrol/quant_model.h"

#include "core/numeric.h"

#include <cmath>
#include <span>

namespace tarvex {
namespace {

// A fit to measured pictures: mquant = (gain * exp(exponent) + 1/2) / 2.
struct quant_fit {
    double per_weight, per_angle, weight_scale, per_bit, gain;

    double exponent(double bits_per_mb, double weight) const
    {
        const double bits = std::max(bits_per_mb, 8.0);
        return per_weight * weight + per_angle * std::atan2(weight_scale * weight, bits - 7) -
               per_bit * bits;
    }
};

constexpr int small_picture_mbs = 900;
constexpr quant_fit small_picture_fit{0.0058, 1.991, 1.41, 0.0081, 2.10785};
constexpr quant_fit large_picture_fit{0.001652, 1.7165, 2.9294, 0.004464, 4.3622};

// What a residual counts against intra activity: `full` from `full_from` bits per macroblock up,
// and less at rates that leave most of it uncoded.
double residual_weight(double bits_per_mb, double full, double full_from)
{
    return bits_per_mb >= full_from ? full : full * bits_per_mb / (2 * full_from - bits_per_mb);
}

} // namespace

double rc_type_model::weight_of(const complexity_terms& terms) const
{
    return std::sqrt(cw[0] * terms[0] + cw[1] * terms[1] + cw[2] * terms[2] + 1);
}

void weight_model(per_type<rc_type_model>& models, const sequence_params& seq, uint32_t window_rate)
{
    const double mbs_per_second = seq.frame_rate_value * seq.mbs_per_picture;
    const double stream_bits = static_cast<float>(planning_rate(seq) / mbs_per_second);
    const double window_bits = static_cast<float>(window_rate / mbs_per_second);

    models.i.alloc_weight = 1;
    models.p.alloc_weight = 1 / 1.05;
    models.b.alloc_weight = 1 / (stream_bits >= 90 ? 1.3 : (181 - stream_bits) * 1.3 / 91);

    models.i.cw = {1, 0, 0};
    models.p.cw = {1, residual_weight(window_bits, 0.9, 90), 0};
    models.b.cw = {1, residual_weight(window_bits, 0.8, 100),
                   residual_weight(window_bits, 0.4, 110)};
}

double unbounded_quant_model(double bits_per_mb, double weight, int macroblocks)
{
    const quant_fit& fit = macroblocks > small_picture_mbs ? large_picture_fit : small_picture_fit;
    return (fit.gain * std::exp(fit.exponent(bits_per_mb, weight)) + 0.5) * 0.5;
}

double quant_model(double bits_per_mb, double weight, int macroblocks)
{
    return std::min(unbounded_quant_model(bits_per_mb, weight, macroblocks), 512.0);
}

// Fitted to white noise, which spreads its variance over the most coefficients.
int64_t least_i_picture_bits(const sequence_params& seq, const me_stats& measures)
{
    constexpr int ac_count = 63;
    constexpr int bits_of_flat_block = 10;

    const double coarsest = scale_of_code(max_quant_code, seq.qscale_tab.i);
    double inverse_squared_steps = 0;
    for (const int entry : std::span(seq.matrices.intra).last<ac_count>())
        inverse_squared_steps += 256 / (coarsest * coarsest * entry * entry);
    const double sample_variance =
        static_cast<double>(measures.me_variance_sum) / 256 / seq.mbs_per_picture;
    const double bits_per_coefficient =
        3.5 * std::log2(1 + sample_variance * inverse_squared_steps / ac_count);
    return trunc_to<int64_t>((bits_of_flat_block + ac_count * bits_per_coefficient) *
                             seq.blocks_per_mb * seq.mbs_per_picture);
}

double flat_quant(double q, double knee)
{
    q = std::max(q, 1.0);
    const double by_root = 1.2 * (std::sqrt(q) - 1) + 1;
    if (q <= knee)
        return by_root;
    const double blend = (q - knee) / (2 * q - knee);
    return by_root * (1 - blend) + q * blend;
}

} // namespace tarvex
