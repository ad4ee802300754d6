// Whether a pre-encoded picture has the form of our sequence, and the display flags it carries in
// our cadence.
#pragma once

#include "core/sequence_params.h"
#include "decoder/headers.h"

#include <array>
#include <optional>

namespace tarvex {

// The form that the last sequence header in front of the picture announces, if there is one.
std::optional<sequence_form> scan_sequence_form(byte_span headers);

// A sentence's end, in room of its own.
struct cause_text {
    std::array<char, 200> text{};

    bool empty() const { return text[0] == 0; }
    const char* c_str() const { return text.data(); }
};

// What keeps pictures of `form` out of our sequence, as the end of a sentence that begins with the
// picture; empty when nothing does. Pictures of another size, chroma format or MPEG, and those
// with as many lines but another count of macroblock rows, can be neither copied nor decoded.
cause_text form_mismatch(const sequence_params& seq, const sequence_form& form);

// The flags of a frame picture that say how long it is shown and in which order its fields.
struct display_flags {
    bool top_field_first = false;
    bool repeat_first_field = false;
    bool progressive_frame = false;

    friend bool operator==(const display_flags&, const display_flags&) = default;
};

struct raw_fit {
    // Why the picture must be coded again, as the end of a sentence; null when it can be copied.
    const char* cause = nullptr;
    // What to write in place of its own flags, when they differ.
    std::optional<display_flags> flags;
};

// Our stream's cadence is its own: a copy carries the flags that continue it, so that the fields
// alternate and each frame lasts as long as ours do. A picture that the sequence or the profile
// forbids, and that no flag can mend, is to be coded again.
raw_fit fit_to_sequence(const sequence_params& seq, const picture_params& pic,
                        const picture_header& header);

// Whether a frame of a piece of pre-encoded pictures shows its top field first, as its copies do,
// also where it is coded again: so that the fields keep alternating inside the piece.
bool field_order_of_copies(const sequence_params& seq, const picture_params& pic,
                           const picture_header& header);

} // namespace tarvex
