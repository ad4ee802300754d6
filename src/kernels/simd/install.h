// The members written over a vector type `V`, in the groups in which the levels take them.
#pragma once

#include "kernels/least_sad.h"
#include "kernels/simd/blocks.h"
#include "kernels/simd/distortions.h"
#include "kernels/simd/prediction.h"
#include "kernels/simd/quantisers.h"
#include "kernels/simd/searches.h"
#include "kernels/simd/transforms.h"

namespace tarvex::simd {

// Those that work on words, where the instructions that SSE adds to MMX gain little.
template <class V>
void install_word_members(kernel_table& table, bool mpeg2)
{
    table.frame_average_8x16 = frame_average_8x16<V>;
    table.frame_to_field = frame_to_field<V>;
    table.block_energy = block_energy<V>;
    table.block_variance = block_variance<V>;
    table.add_residual = add_residual<V>;
    table.store_residual = store_residual<V>;
    table.subtract_prediction = subtract_prediction<V>;
    table.load_block = load_block<V>;
    table.forward_dct = forward_dct<V>;
    table.quantize_mb = mpeg2 ? quantize_mb<V, true> : quantize_mb<V, false>;
    table.scan_mask = scan_mask<V>;
    table.dequantize_intra = mpeg2 ? dequantize_intra<V, true> : dequantize_intra<V, false>;
    table.dequantize_non_intra =
        mpeg2 ? dequantize_non_intra<V, true> : dequantize_non_intra<V, false>;
    table.inverse_dct = inverse_dct<V>;
    table.sqerr_halfpel = sqerr_halfpel<V>;
    table.bidir_sqerr = bidir_distortion<V, sqerr_sum<V>>;
}

// Those that live on byte averages and sums of absolute differences.
template <class V>
void install_byte_members(kernel_table& table)
{
    table.deviation_16xn = deviation_16xn<V>;
    table.sad_16xn_packed = sad_16xn_packed<V>;
    table.sad_4pos = sad_4pos<V>;
    table.halfpel_planes = halfpel_planes<V>;
    table.sad_halfpel = sad_halfpel<V>;
    table.sad_16x8_fast = sad_16xn_fast<V, 8>;
    table.sad_16x16_fast = sad_16xn_fast<V, 16>;
    table.sad_16x8 = sad_16xn<V, 8>;
    table.sad_16x16 = sad_16xn<V, 16>;
    table.least_sad_fast = least_sad_in_turn<sad_16xn_fast<V, 8>, sad_16xn_fast<V, 16>>;
    if constexpr (V::bytes == 16)
        table.least_sad = least_sad<V>;
    else
        table.least_sad = least_sad_in_turn<sad_16xn<V, 8>, sad_16xn<V, 16>>;
    table.bidir_sad = bidir_distortion<V, sad_sum<V>>;
    if constexpr (V::level >= simd_level::sse) {
        table.sad_halfpel_square = sad_halfpel_square<V>;
        table.bidir_sad3 = bidir_sad3<V>;
        table.bidir_sad3_fast = bidir_sad3_fast<V>;
    }
}

} // namespace tarvex::simd
