// How complexity, bits and quantiser of a picture depend on each other.
#pragma once

#include "core/sequence_params.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarvex {

// Per macroblock of the picture: the activity of its intra, one-direction and bidirectional ones.
using complexity_terms = std::array<double, 3>;

struct rc_type_model {
    double q_ratio = 1; // the quantiser that pictures really need, over the model's
    // The slices of the last picture of the type that was coded at the coarsest quantisers, and its
    // weight; 0 until there was one.
    double coarsest_bits = 0;
    double coarsest_weight = 0;

    // What a picture of that weight is expected to take there; 0 when none was coded there.
    double bits_at_coarsest(double weight) const
    {
        return coarsest_weight > 0 ? coarsest_bits * weight / coarsest_weight : 0;
    }
    double alloc_weight = 1; // the type's share of the bits
    complexity_terms cw{};   // what each term counts

    double weight_of(const complexity_terms& terms) const;
};

// No picture is planned below 8.5 bits a macroblock, unless the buffer cannot be kept at all.
inline int64_t least_picture_target(const sequence_params& seq)
{
    return int64_t{seq.mbs_per_picture} * 17 / 2;
}

// Sets the weights of the three types from the stream's rate and that of the present window.
void weight_model(per_type<rc_type_model>& models, const sequence_params& seq,
                  uint32_t window_rate);

// The mquant at which a picture of that weight takes that many bits, at most 512.
double quant_model(double bits_per_mb, double weight, int macroblocks);

// The same without the bound.
double unbounded_quant_model(double bits_per_mb, double weight, int macroblocks);

// The mquant of the flattest macroblocks of a picture whose mquant is `q`. It grows with the root
// of q, and from `knee` on tends to half of it.
double flat_quant(double q, double knee);

// How coarse a picture coded with `q` looks.
inline double quality_index(double q)
{
    return flat_quant(q, 50);
}

} // namespace tarvex
