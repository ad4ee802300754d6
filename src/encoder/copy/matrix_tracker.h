// Keeps every picture, copied or coded, together with the matrices that it was quantised with.
#pragma once

#include "core/sequence_params.h"
#include "decoder/bit_reader.h"

namespace tarvex {

// What is in force for one pre-encoded frame in the stream that it comes from.
struct source_matrices {
    quant_matrices inherited; // before its own extensions
    quant_matrices first_picture;
    // A sequence header of its run has been seen: else they are those of the pictures before it,
    // which may have come from another stream.
    bool known = false;
    bool forbidden = false; // an entry is 0, which decoders read in ways of their own
};

// Whether the entries agree, whatever the load flags say.
bool same_matrices(const quant_matrices& a, const quant_matrices& b);

// Follows, in coding order, two decoders: that of the stream which the pre-encoded pictures come
// from, and that of our output. Until the first such picture the settings' matrices rule alone.
class matrix_tracker {
public:
    // For every pre-encoded frame: the headers in front of it, the frame itself, and its run.
    source_matrices follow_source(const sequence_params& seq, byte_span headers, byte_span frame,
                                  uint32_t run);

    // The matrices of the next picture, with the load flags that bring them into force. They are
    // `wanted` unless the stream is MPEG-1, which changes them only with a sequence header.
    quant_matrices choose(const sequence_params& seq, pic_type type,
                          const quant_matrices& wanted) const;

    bool in_force(const quant_matrices& matrices) const
    {
        return !started_ || same_matrices(output_, matrices);
    }

    // What has been written.
    void note_sequence_header(const quant_matrices& matrices);
    void note_coded_picture(const quant_matrices& matrices) { output_ = matrices; }
    void note_copied_picture() { output_ = source_; }

private:
    bool started_ = false;
    uint32_t run_ = 0;
    bool known_ = false; // in `run_`
    bool forbidden_ = false;
    quant_matrices source_;
    quant_matrices output_;
};

} // namespace tarvex
