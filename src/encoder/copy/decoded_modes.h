// From the decoder's reports to the encoder's macroblock records.
#pragma once

#include "decoder/mpeg_decoder.h"

#include <span>

namespace tarvex {

struct mode_recorder {
    const sequence_params& seq;
    const kernel_table& kernels;
    std::span<mb_info> mbs;
};

// The decoder's `mb_info_callback`; `argument` is a mode_recorder. It marks as `modes_given` what
// makes sense in a frame picture. Whether ours can carry it is for motion estimation to say.
void store_decoded_mb_info(void* argument, const decoded_mb& decoded);

} // namespace tarvex
