// Conforming streams of random macroblocks, with the syntax that no encoder at hand produces.
#pragma once

#include "core/syntax.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::test {

struct stream_recipe {
    int width = 96; // multiples of 16 and 32
    int height = 96;
    bool mpeg2 = true;
    chroma format = chroma::yuv420;
    // In coding order. Each I picture follows a sequence header with matrices of its own. Without
    // B pictures MPEG-2 uses dual prime.
    std::string types = "IPBBPBIBBP";
    bool field_pictures = false;    // in most frames
    bool matrix_extensions = false; // in some pictures
    bool eleven_bit_dc = true;      // an intra DC precision that only two profiles allow
    uint32_t seed = 1;
};

// Every picture draws its coding parameters, and every macroblock its modes, from all that the
// recipe allows.
std::vector<uint8_t> random_stream(const stream_recipe& recipe);

} // namespace tarvex::test
