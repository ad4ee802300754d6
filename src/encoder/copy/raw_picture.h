// The coder's side of a pre-encoded picture: decoding it, and copying it when it fits.
#pragma once

#include "core/frame_slot.h"
#include "decoder/mpeg_decoder.h"
#include "encoder/copy/matrix_tracker.h"
#include "encoder/copy/raw_form.h"

namespace tarvex {

// How the references of a pre-encoded picture in our stream stand to those in its own.
enum class reference_match {
    identical, // the same pictures, copied byte for byte
    recoded,   // the same pictures, but some were coded again
    foreign,   // other pictures, or none
};

// The pre-encoded picture that is being coded.
struct raw_picture {
    byte_span frame;       // from its picture start code; empty when its bytes are missing
    picture_header header; // the coding extension of its first picture
    source_matrices matrices;
    reference_match references = reference_match::foreign;
    bool copyable = false; // it means in our stream what it meant in its own
    // A leading B picture of an open GOP whose forward reference is gone, and which the host gave
    // no picture to code it from. It is copied all the same, behind a GOP header with broken_link.
    bool broken_link = false;
    std::optional<display_flags> flags; // to write in place of its own
};

// Comes first for a pre-encoded frame, once its type in our stream is known. One that cannot be
// decoded as its own stream showed it, since its references in our stream are other pictures,
// becomes an ordinary frame with the host's own picture. False, after a message, when it must and
// there is none.
[[nodiscard]] bool admit_raw_picture(encoder_context& enc, frame_slot& frame);

// Decodes it into the frame's planes and the macroblock records, and marks the frame `decoded`,
// unless it is to be copied unseen. A damaged picture becomes an ordinary frame, like one that
// lost its references. False, after a message, when the host gave no picture for it.
[[nodiscard]] bool decode_raw_picture(encoder_context& enc, frame_slot& frame);

// Whether the GOP of the I picture being coded begins with a picture of the kind that
// `raw_picture::broken_link` describes.
bool leading_pictures_broken(const encoder_context& enc);

// Whether it is to be coded again from its planes. `target_bits` is the planner's.
bool must_code_again(const encoder_context& enc, const frame_slot& frame, int64_t target_bits);

// Writes it, and with `pic.reconstruct` leaves in `cur_pic.recon` what a decoder then shows.
[[nodiscard]] bool copy_raw_picture(encoder_context& enc, frame_slot& frame);

// Frees its bytes.
void release_raw_picture(encoder_context& enc, frame_slot& frame);

} // namespace tarvex
