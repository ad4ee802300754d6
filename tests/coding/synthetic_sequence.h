// Sequence parameters of any shape, whether or not the settings check would admit it.
#pragma once

#include "core/sequence_params.h"

namespace tarvex::test {

// Interlaced in MPEG-2.
inline sequence_params synthetic_sequence(bool mpeg2, int mb_columns, int mb_rows,
                                          chroma format = chroma::yuv420)
{
    sequence_params seq;
    seq.mpeg2 = mpeg2;
    // Main profile admits 4:2:0 alone, so the other formats are labelled with the 4:2:2 profile,
    // even 4:4:4, which that profile does not admit either.
    seq.profile = format == chroma::yuv420 ? TVX_PROFILE_MAIN : TVX_PROFILE_422;
    seq.level = TVX_LEVEL_HIGH;
    seq.chroma_format = format;
    seq.blocks_per_mb = block_count(format);
    seq.mb_columns = mb_columns;
    seq.mb_rows = mb_rows;
    seq.mbs_per_picture = mb_columns * mb_rows;
    // Coded and displayed sizes agree because the shape comes in whole macroblocks: 6 by 4 gives
    // 96 by 64 with nothing to crop.
    seq.horizontal_size = seq.coded_width = 16 * mb_columns;
    seq.vertical_size = seq.coded_height = 16 * mb_rows;
    // At 96 by 64, 4:2:0 gets chroma planes of 48 by 32 and 4:2:2 of 48 by 64.
    seq.chroma_width = seq.coded_width >> chroma_shift_x(format);
    seq.chroma_height = seq.coded_height >> chroma_shift_y(format);
    seq.aspect_ratio = 1;
    seq.frame_rate_code = TVX_FPS_25;
    seq.frame_rate_value = 25;
    seq.rates = {8'000'000, 8'000'000, 0};
    seq.vbv_buffer_size = 112;
    seq.fixed_vbv_delay = true;
    seq.write_sequence_end = true;
    return seq;
}

} // namespace tarvex::test
