// The coder's side of a pre-encoded picture: decoding it, and copying it when it fits.
#pragma once

#include "core/frame_slot.h"
#include "decoder/mpeg_decoder.h"
#include "encoder/matrix_tracker.h"

namespace tarvex {

// The pre-encoded picture that is being coded.
struct raw_picture {
    byte_span frame;       // from its picture start code; empty when its bytes are missing
    picture_header header; // the coding extension of its first picture
    source_matrices matrices;
    bool copyable = false; // it means in our stream what it meant in its own
};

// Comes first for a pre-encoded frame, once its type in our stream is known. One that has lost its
// place in the pattern of references becomes an ordinary frame, with the host's own picture. False,
// after a message, when it must and there is none.
[[nodiscard]] bool admit_raw_picture(encoder_context& enc, frame_slot& frame);

// Decodes it into the frame's planes and the macroblock records, and marks the frame `decoded`,
// unless it is to be copied unseen.
void decode_raw_picture(encoder_context& enc, frame_slot& frame);

// Whether it is to be coded again from its planes. `target_bits` is the planner's.
bool must_code_again(const encoder_context& enc, const frame_slot& frame, int64_t target_bits);

// Writes it, and with `pic.reconstruct` leaves in `cur_pic.recon` what a decoder then shows.
[[nodiscard]] bool copy_raw_picture(encoder_context& enc, frame_slot& frame);

// Frees its bytes.
void release_raw_picture(encoder_context& enc, frame_slot& frame);

} // namespace tarvex
