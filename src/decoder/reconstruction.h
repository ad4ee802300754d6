// From the modes and coefficients of a macroblock to its samples (ISO/IEC 13818-2, 7.5 and 7.6).
#pragma once

#include "decoder/picture_state.h"

namespace tarvex {

// Whether a coded_block_pattern names block `index` of `count`.
constexpr bool is_coded_block(int pattern, int index, int count)
{
    return pattern >> (count - 1 - index) & 1;
}

// One macroblock on its way into the picture. It keeps its samples for the next, which shows them
// again when damaged data gives it no prediction.
class macroblock_buffer {
public:
    explicit macroblock_buffer(picture_state& picture) : picture_(picture) {}

    // Predicts the macroblock, adds its coded blocks, which it transforms in place, and stores it.
    void reconstruct(int address, const mb_info& mb, std::span<block> blocks);

private:
    yuv_planes planes();
    int width(int plane) const;

    void predict_macroblock(const mb_info& mb);
    void predict_in_frame(const mb_info& mb, direction dir, bool average);
    void predict_in_field(const mb_info& mb, direction dir, bool average);
    void predict_dual_prime_field(const mb_info& mb);
    void predict_from_field(direction dir, const mc_request& request);
    void reconstruct_block(int index, bool field_dct, const block& residual);
    void store();

    picture_state& picture_;
    xy position_; // in the lines of the picture, be it a frame or a field
    alignas(32) std::array<uint8_t, max_blocks * 64> samples_{};
};

} // namespace tarvex
