// Copies a pre-encoded frame into the output behind a picture header of our own.
#pragma once

#include "coding/headers.h"
#include "core/host_services.h"
#include "decoder/bit_reader.h"
#include "encoder/copy/raw_form.h"

namespace tarvex {

struct raw_copy {
    byte_span frame;    // one frame picture or two field pictures, with a whole first header
    bool load_matrices; // give it `picture_params::matrices` in place of any of its own
    std::optional<display_flags> flags; // in place of those of its first picture
    double vbv_delay;                   // in 90 kHz ticks
    double bit_duration;                // likewise
};

// The most that `put_raw_hdr` adds to the size of the frame.
size_t raw_copy_growth(const sequence_params& seq, const picture_params& pic, bool load_matrices);

[[nodiscard]] bool put_raw_hdr(output_stream& out, const host_services& host,
                               const sequence_params& seq, const picture_params& pic,
                               const raw_copy& copy);

} // namespace tarvex
