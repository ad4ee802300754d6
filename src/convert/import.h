// Brings the host's pictures into the encoder's planes.
#pragma once

#include "convert/pictures.h"

#include <tarvex/frame.h>

#include <cstdint>

namespace tarvex {

// What a FourCC means when the host declares its pictures to be in studio range already.
uint32_t studio_range_alias(uint32_t fourcc);

struct import_options {
    bool progressive = true; // otherwise chroma is resampled within each field
    bool one_field = false;  // keep the first field and interpolate the second from it
};

// Converts the middle of a larger picture, or a smaller one into the target's top-left corner; the
// rest of the target keeps its content. A crop starts on an even row, so that the fields keep their
// order, and on a multiple of 4 where the chroma rows of a 4:2:0 planar picture belong to the
// fields in turn. Refuses, without a message and with the target untouched,
// an unknown FourCC, a 4:4:4 target, a null pointer and a size that is not positive.
[[nodiscard]] bool import_picture_centred(const planar_picture& target, const host_picture& source,
                                          import_options options, uint32_t cpu_flags);

// The same for a frame that the export may have written, whose planes need not follow each other.
[[nodiscard]] bool import_host_frame(const planar_picture& target, const host_frame& frame,
                                     bool progressive, uint32_t cpu_flags);

} // namespace tarvex
