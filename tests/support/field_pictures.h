// Streams of field pictures, which the outside encoders at hand do not write.
#pragma once

#include "support/clip.h"

#include <tarvex/settings.h>

#include <cstdint>
#include <vector>

namespace tarvex::test {

struct field_stream_recipe {
    int frame_rate_code = TVX_FPS_23_976;
    bool top_field_first = true;
    // The frame whose first field leaves out the macroblock in the middle of its middle row, which
    // no I picture may do, or none.
    int skipped_in = -1;
};

// An interlaced MPEG-2 sequence of 4:2:0 frames, each a closed GOP of two I fields that code only
// the mean of each block. Both outside decoders show such a stream alike.
std::vector<uint8_t> intra_field_stream(const clip& frames, const field_stream_recipe& recipe = {});

} // namespace tarvex::test
