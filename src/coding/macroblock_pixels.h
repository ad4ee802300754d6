// Between the pixels of a macroblock and its blocks: the residual out, the reconstruction back in.
#pragma once

#include "coding/block_coders.h"
#include "core/macroblock.h"
#include "core/picture.h"
#include "core/sequence_params.h"
#include "kernels/kernel_table.h"

#include <array>
#include <cstring>

namespace tarvex {

// Where a block lies in its macroblock, in blocks (ISO/IEC 13818-2, figures 6-10 to 6-12).
struct block_place {
    // Index into the arrays of mb_view: 0 for Y, 1 for Cb, 2 for Cr.
    int plane;
    int column;
    // Under field DCT this picks the field instead: 0 for the upper one, 1 for the lower.
    int row;
};

// clang-format off
inline constexpr std::array<block_place, max_blocks> block_places{{
    {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1},
    {1, 0, 0}, {2, 0, 0}, {1, 0, 1}, {2, 0, 1},
    {1, 1, 0}, {2, 1, 0}, {1, 1, 1}, {2, 1, 1}}};
// clang-format on

// One macroblock in the planes of a picture or of the prediction buffer.
struct mb_view {
    std::array<uint8_t*, 3> origin;
    std::array<int, 3> stride;

    // A field block takes every second line, and the lower one starts on the second.
    uint8_t* block_at(block_place place, bool field) const
    {
        // With a luma stride of 720, block 2 (row 1) starts 8 * 720 = 5760 bytes down in frame
        // order, but only 720 bytes down as a field block, which then steps by the 1440 that
        // stride_at gives. Both methods must be called with the same `field`.
        return origin[place.plane] + 8 * place.column +
               place.row * (field ? 1 : 8) * stride[place.plane];
    }
    int stride_at(block_place place, bool field) const { return stride[place.plane] << field; }
};

template <chroma Format>
class macroblock_pixels {
public:
    static constexpr int blocks = block_count(Format);
    // One bit for each block, so the 6 blocks of 4:2:0 give 0x3f. reconstruct compares the coded
    // pattern with it.
    static constexpr unsigned all_blocks = (1u << blocks) - 1;

    // Only references to the first three arguments are kept, so they must outlive this object.
    // `column` and `row` count macroblocks, not pixels.
    macroblock_pixels(const sequence_params& seq, const kernel_table& kernels,
                      const picture_set& pictures, int column, int row)
        : seq_(seq), kernels_(kernels), pictures_(pictures), column_(column), row_(row)
    {
    }

    // The coefficients of the source, or of its difference from the prediction.
    void fetch_transformed(block* out, bool intra, bool field_dct) const
    {
        const mb_view source = view(pictures_.cur_pic.source);
        const mb_view predicted = prediction();
#pragma GCC unroll 12
        for (int index = 0; index < blocks; ++index) {
            const block_place place = block_places[index];
            const uint8_t* pixels = source.block_at(place, false);
            if (intra)
                kernels_.load_block(pixels, source.stride[place.plane], out[index]);
            else
                kernels_.subtract_prediction(predicted.block_at(place, false),
                                             predicted.stride[place.plane], pixels,
                                             source.stride[place.plane], out[index]);
        }
        // The blocks were loaded in frame order, so each vertical pair is regrouped here, before
        // the DCT, while it still holds samples. Partners lie two apart in the block order: 0 with
        // 2 and 1 with 3 for luma, and in 4:2:2 also 4 with 6 for Cb and 5 with 7 for Cr.
        if (field_dct) {
            for (int upper = 0; upper < field_blocks; upper += 4) {
                kernels_.frame_to_field(out[upper], out[upper + 2]);
                kernels_.frame_to_field(out[upper + 1], out[upper + 3]);
            }
        }
        for (int index = 0; index < blocks; ++index)
            kernels_.forward_dct(out[index]);
    }

    // Rebuilds the macroblock as a decoder will. The levels are used up.
    void reconstruct(block* levels, const mb_info& mb, const quant_matrices& matrices) const
    {
        const unsigned pattern = mb.coded_block_pattern;
        // This has to come before the loop because it writes the whole macroblock: coded blocks
        // are then put over it and the others keep the prediction. With all blocks coded nothing
        // of the copy would remain, so it is spared.
        if (pattern != all_blocks)
            copy_prediction();
        if (pattern == 0)
            return;

        const mb_view recon = view(pictures_.cur_pic.recon);
        const mb_view predicted = prediction();
        const bool intra = mb.is_intra();
        for_each_coded_block(pattern, blocks, [&](int index) {
            const block_place place = block_places[index];
            // In 4:2:0, blocks 4 and 5 stay frame blocks even when dct_type is set: each is the
            // only block of its plane and has no partner to share lines with.
            const bool field = mb.dct_type && index < field_blocks;
            // MPEG-2 has separate chroma matrices only for 4:2:2 and 4:4:4; 4:2:0 chroma uses the
            // luma ones.
            const bool own_matrix = Format != chroma::yuv420 && index >= luma_blocks;
            uint8_t* to = recon.block_at(place, field);
            block& values = levels[index];
            if (intra) {
                kernels_.dequantize_intra(values,
                                          own_matrix ? matrices.chroma_intra : matrices.intra,
                                          mb.mquant, seq_.dc_precision);
                kernels_.inverse_dct(values);
                kernels_.store_residual(to, recon.stride_at(place, field), values);
            } else {
                kernels_.dequantize_non_intra(
                    values, own_matrix ? matrices.chroma_non_intra : matrices.non_intra, mb.mquant);
                kernels_.inverse_dct(values);
                // The sum takes the prediction from its own buffer, not from the picture, so it
                // does not depend on the copy above. Both sides need the same `field`, or lines of
                // different fields would be added.
                kernels_.add_residual(predicted.block_at(place, field),
                                      predicted.stride_at(place, field), to,
                                      recon.stride_at(place, field), values);
            }
        });
    }

    // The reconstruction of a macroblock without coefficients.
    void copy_prediction() const
    {
        const mb_view recon = view(pictures_.cur_pic.recon);
        const mb_view predicted = prediction();
        copy_rows<16, 16>(recon.origin[0], recon.stride[0], predicted.origin[0]);
        for (const int plane : {1, 2})
            copy_rows<chroma_width, chroma_height>(recon.origin[plane], recon.stride[plane],
                                                   predicted.origin[plane]);
    }

private:
    // 4:2:0 gives 8 by 8, 4:2:2 gives 8 by 16 and 4:4:4 gives 16 by 16.
    static constexpr int chroma_width = 16 >> chroma_shift_x(Format);
    static constexpr int chroma_height = 16 >> chroma_shift_y(Format);
    // The chroma of 4:2:0 stays in frame order under field DCT.
    static constexpr int field_blocks = Format == chroma::yuv420 ? luma_blocks : blocks;

    // `packed` has no gaps between its lines, so it advances by Width while `to` advances by the
    // stride of the picture.
    template <int Width, int Height>
    static void copy_rows(uint8_t* to, int stride, const uint8_t* packed)
    {
#pragma GCC unroll 16
        for (int line = 0; line < Height; ++line, to += stride, packed += Width)
            std::memcpy(to, packed, Width);
    }

    mb_view view(const yuv_planes& planes) const
    {
        const ptrdiff_t luma = 16 * (ptrdiff_t{row_} * seq_.coded_width + column_);
        const ptrdiff_t chroma =
            ptrdiff_t{row_} * chroma_height * seq_.chroma_width + column_ * chroma_width;
        return {{planes.y + luma, planes.cb + chroma, planes.cr + chroma},
                {seq_.coded_width, seq_.chroma_width, seq_.chroma_width}};
    }

    mb_view prediction() const
    {
        // Macroblocks are numbered row by row: with 45 columns, row 2, column 3 is 93. The strides
        // equal the plane widths, which copy_rows relies on.
        const yuv_planes planes = pictures_.mb_prediction(row_ * seq_.mb_columns + column_, blocks);
        return {{planes.y, planes.cb, planes.cr}, {16, chroma_width, chroma_width}};
    }

    const sequence_params& seq_;
    const kernel_table& kernels_;
    const picture_set& pictures_;
    int column_;
    int row_;
};

} // namespace tarvex
