// The slice and macroblock layers (ISO/IEC 13818-2, 6.2.4 and 6.2.5), with their predictors.
#pragma once

#include "bitstream/bit_packer.h"
#include "bitstream/memory_bufstream.h"
#include "coding/block_coders.h"
#include "core/macroblock.h"
#include "core/picture_params.h"
#include "core/sequence_params.h"

#include <array>
#include <cstdint>

namespace tarvex {

// Writes whole rows of macroblocks of a frame picture, in raster order, as whole slices.
class slice_writer {
public:
    // Replaces the contents of `stream`.
    slice_writer(const sequence_params& seq, const picture_params& pic, const kernel_table& kernels,
                 memory_bufstream& stream);

    // Codes or skips the macroblock, behind a slice header where one is due. `mb` brings its modes,
    // vectors, `mquant` and, unless it is intra, its pattern; it is left describing what was
    // written. False when the stream cannot grow.
    [[nodiscard]] bool put_macroblock(mb_info& mb, int column, int row, const block* levels);

    // Completes the last byte and commits the slices. The result is the position of the last one.
    uint32_t finish();

    // The quantiser in force; 0 before the first slice.
    int prev_mquant() const { return prev_mquant_; }
    int luma_dc_predictor() const { return dc_predictor_[0]; }

private:
    bool make_room();
    bool starts_slice(int column) const;
    void put_slice_header(int column, int row, int mquant);
    uint8_t coded_type(mb_info& mb) const;
    bool is_implied(const mb_info& mb) const;
    void put_mb_header(const mb_info& mb);
    void put_motion_vectors(bit_packer& bits, const mb_info& mb, direction dir);
    void put_intra_blocks(const block* levels);
    void put_non_intra_blocks(const block* levels, unsigned pattern);
    void reset_dc_predictors();

    const sequence_params& seq_;
    const picture_params& pic_;
    const block_coders coders_;
    memory_bufstream& stream_;
    bit_packer bits_;
    uint32_t last_slice_byte_ = 0;

    int mb_increment_ = 0; // of the next macroblock that is coded
    int prev_mquant_ = 0;
    uint8_t prev_directions_ = 0;
    std::array<int, 3> dc_predictor_{};
    // Indexed like `mb_info::mv`, and in its unit.
    std::array<std::array<motion_vector, 2>, 2> pmv_{};
};

} // namespace tarvex
