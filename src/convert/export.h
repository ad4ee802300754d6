// Writes the encoder's pictures into the host's frames.
#pragma once

#include "convert/pictures.h"

#include <tarvex/frame.h>

#include <cstdint>

namespace tarvex {

// Writes the top-left part that both have in common, in the frame's own layout, and leaves the
// frame's flags alone: every row and column of it, but in the single-field mode the rows after the
// last whole group of four (two for the planar layouts). Returns false, with nothing written, for a
// FourCC that cannot be written, a 4:4:4 picture, a 4:2:0 picture of one row, a null plane and a
// size that leaves no row to write. The last pixel of an odd width has a chroma sample to itself,
// which the picture's rows must hold.
[[nodiscard]] bool export_picture(const host_frame& frame, const planar_picture& picture,
                                  line_mode mode, uint32_t cpu_flags);

} // namespace tarvex
