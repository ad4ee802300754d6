/*
 * Turns what the decoder reports for one macroblock into the record that the encoder keeps for it.
 * store_decoded_mb_info is called with each report, takes over the decoded modes, has vectors that
 * leave the picture cleared, and derives activity and variance from the coefficients instead of
 * from pixels. It writes into the caller's array through the mode_recorder, which must outlive the
 * decoding.
 */
#include "encoder/copy/decoded_modes.h"

#include "decoder/reconstruction.h"
#include "decoder/vector_check.h"

#include <algorithm>
#include <numeric>

namespace tarvex {
namespace {

// No block of pixel differences has more; the coefficients of damaged data do.
constexpr int32_t max_block_energy = 64 * 255 * 255;

// The sum of 128 pixels of mid-grey.
constexpr int grey_half_sum = 0x4000;

int32_t energy_of(const kernel_table& kernels, const decoded_mb& decoded, int index)
{
    const mb_info& mb = decoded.info;
    if (!is_coded_block(mb.coded_block_pattern, index, static_cast<int>(decoded.blocks.size())))
        return 0;
    block values = decoded.blocks[index];
    // Without its DC the energy of an intra block measures only the variation around its mean. The
    // change is made on a copy, since half_sum still needs the DC.
    if (mb.is_intra())
        values[0] = 0;
    return std::min(kernels.block_energy(values), max_block_energy);
}

// The transform keeps the energy, so the coefficients tell what the pixels would.
void measure_coefficients(const mode_recorder& recorder, const decoded_mb& decoded, mb_info& mb)
{
    std::array<int32_t, luma_blocks> luma{};
    for (int i = 0; i < luma_blocks; ++i)
        luma[i] = energy_of(recorder.kernels, decoded, i);
    // The factor 4 brings one block of 64 pixels to the scale of the whole macroblock. Energies of
    // 100, 200, 300 and 400 give 400, 1600 and an activity of 1000.
    mb.var_min = 4 * std::ranges::min(luma);
    mb.var_max = 4 * std::ranges::max(luma);
    mb.mb_activity = std::accumulate(luma.begin(), luma.end(), 0);

    int32_t variance = mb.mb_activity;
    if (!recorder.seq.mpeg2) {
        for (int i = luma_blocks; i < recorder.seq.blocks_per_mb; ++i)
            variance += energy_of(recorder.kernels, decoded, i);
        // Three quarters of the sum over luma and chroma: 1200 becomes 900.
        variance = (variance + variance / 2) / 2;
    }
    mb.mb_variance = variance;

    const auto half_sum = [&](int first) {
        const int dc_sum = decoded.blocks[first][0] + decoded.blocks[first + 1][0];
        // A DC coefficient is an eighth of the sum of its 64 pixels. DCs of 10 and -4 give 48
        // above grey, or 16432.
        return static_cast<uint16_t>(8 * dc_sum + grey_half_sum);
    };
    mb.sum_upper = half_sum(0);
    mb.sum_lower = half_sum(2);
}

} // namespace

void store_decoded_mb_info(void* argument, const decoded_mb& decoded)
{
    const auto& recorder = *static_cast<const mode_recorder*>(argument);
    const sequence_params& seq = recorder.seq;
    const picture_header& picture = decoded.picture;
    const int column = decoded.address % seq.mb_columns;
    const int row = decoded.address / seq.mb_columns;

    // Of a field picture only the quantisers are of use, for the statistics.
    if (!picture.is_frame()) {
        // Rows of the two fields alternate in the array. With 45 columns, address 100 is column 10
        // of row 2, and parity 1 puts it at index 235.
        recorder.mbs[(2 * row + picture.parity()) * seq.mb_columns + column].mquant =
            decoded.info.mquant;
        return;
    }

    mb_info& mb = recorder.mbs[decoded.address];
    // The whole record is replaced, so the two adaptive quantisation values, which are not the
    // decoder's, have to be put back.
    const mb_info earlier = std::exchange(mb, decoded.info);
    mb.aq_brightness = earlier.aq_brightness;
    mb.aq_contrast = earlier.aq_contrast;

    const int verdict =
        check_mb_vectors(mb, {16 * column, 16 * row}, {seq.coded_width, seq.coded_height},
                         picture.picture_coding_type, picture.top_field_first);
    if (!decoded.blocks.empty() && mb.macroblock_type & (mb_type::intra | mb_type::bidirectional))
        measure_coefficients(recorder, decoded, mb);

    const bool skipped_intra = mb.is_intra() && decoded.blocks.empty();
    // Cleared vectors do not prevent the mark; only an invalid motion type or an intra macroblock
    // without blocks does.
    if (verdict != cleared::invalid_motion_type && !skipped_intra)
        mb.mb_flags |= mb_flag::modes_given;
}

} // namespace tarvex
