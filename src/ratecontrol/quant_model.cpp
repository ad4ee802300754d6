/*
 * Turns a picture's activity terms into one weight, and that weight with the bits per macroblock
 * into an mquant. Until `weight_model` has set a type's factors, `weight_of` gives 1 for any
 * terms. The quantiser functions keep no state: the unbounded curve does the work, and
 * `quant_model` only cuts it off.
 */
#include "ratecontrol/quant_model.h"

#include <cmath>

namespace tarvex {
namespace {

// A fit to measured pictures: mquant = (gain * exp(exponent) + 1/2) / 2.
struct quant_fit {
    double per_weight, per_angle, weight_scale, per_bit, gain;

    double exponent(double bits_per_mb, double weight) const
    {
        // The floor keeps `bits - 7` at 1 or more, so the angle stays below a quarter turn. Any
        // target under 8 bits gives the mquant of 8.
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
    // The branches meet at `full_from`. With 0.9 from 90 bits up, 45 bits give 0.9 * 45 / 135 =
    // 0.3.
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
    // The divisor is 1.3 from 90 bits up and grows below that without a step: 136 * 1.3 / 91 =
    // 1.94 at 45 bits.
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

double flat_quant(double q, double knee)
{
    q = std::max(q, 1.0);
    const double by_root = 1.2 * (std::sqrt(q) - 1) + 1;
    if (q <= knee)
        return by_root;
    // Zero at the knee, so the curve has no step there. For q = 100 and knee 50 it is 1/3, which
    // gives 11.8 * 2/3 + 100/3 = 41.2.
    const double blend = (q - knee) / (2 * q - knee);
    return by_root * (1 - blend) + q * blend;
}

} // namespace tarvex
