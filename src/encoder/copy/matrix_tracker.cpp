/*
 * Tracks two sets of quantiser matrices, those in force in the source stream and those in force
 * for a decoder of our output. follow_source updates the first from headers and extensions, choose
 * compares a picture's matrices with the second to set load flags, and the note functions record
 * what was written. Calls must follow coding order, as each result depends on the state left by
 * the one before.
 */
#include "encoder/copy/matrix_tracker.h"

#include "decoder/headers.h"

#include <utility>

namespace tarvex {

bool same_matrices(const quant_matrices& a, const quant_matrices& b)
{
    return a.intra == b.intra && a.non_intra == b.non_intra && a.chroma_intra == b.chroma_intra &&
           a.chroma_non_intra == b.chroma_non_intra;
}

source_matrices matrix_tracker::follow_source(const sequence_params& seq, byte_span headers,
                                              byte_span frame, uint32_t run)
{
    // The first pre-encoded frame starts both sets from the settings. Until then choose returns
    // its input unchanged.
    if (!std::exchange(started_, true))
        source_ = output_ = seq.matrices;
    // B pictures of the run before may follow the anchor of the next one.
    if (run > run_) {
        run_ = run;
        known_ = false;
    }
    while (const auto unit = next_start_code(headers)) {
        if (unit->code() == start_code::sequence_header) {
            // A sequence header whose matrices cannot be read falls back to those of the settings.
            source_ = read_sequence_matrices(*unit).value_or(seq.matrices);
            known_ = true;
            // A new header clears the mark before the test below, which may set it again for the
            // same header.
            forbidden_ = false;
        }
        forbidden_ |= loads_forbidden_matrix(*unit, seq.chroma_format);
    }

    source_matrices result{source_, source_, known_};
    int pictures = 0;
    while (const auto unit = seq.mpeg2 ? next_start_code(frame) : std::nullopt) {
        pictures += unit->code() == start_code::picture;
        if (is_extension(*unit, extension_id::quant_matrix)) {
            read_quant_matrix_extension(*unit, seq.chroma_format, source_);
            forbidden_ |= loads_forbidden_matrix(*unit, seq.chroma_format);
            // An extension of a second picture in the frame, such as a second field, changes only
            // what later frames inherit.
            if (pictures == 1)
                result.first_picture = source_;
        }
    }
    result.forbidden = forbidden_;
    return result;
}

quant_matrices matrix_tracker::choose(const sequence_params& seq, pic_type type,
                                      const quant_matrices& wanted) const
{
    if (!started_)
        return wanted;
    quant_matrices m = seq.mpeg2 || type == pic_type::i ? wanted : output_;

    // The same flags serve a sequence header, which resets what it does not load, and an
    // extension, which leaves it as it was. Some formats load even the default matrices.
    const quant_matrices& usual = seq.matrices;
    // Default matrices are still loaded if the output holds others, since an extension would
    // otherwise leave those in force.
    m.intra_matrix_loaded =
        usual.intra_matrix_loaded || m.intra != default_intra_matrix || m.intra != output_.intra;
    m.non_intra_matrix_loaded = usual.non_intra_matrix_loaded ||
                                m.non_intra != default_non_intra_matrix ||
                                m.non_intra != output_.non_intra;
    // Chroma is compared with luma because a sequence header sets both alike, as
    // note_sequence_header records.
    m.chroma_intra_matrix_loaded = usual.chroma_intra_matrix_loaded || m.chroma_intra != m.intra ||
                                   m.chroma_intra != output_.chroma_intra;
    m.chroma_non_intra_matrix_loaded = usual.chroma_non_intra_matrix_loaded ||
                                       m.chroma_non_intra != m.non_intra ||
                                       m.chroma_non_intra != output_.chroma_non_intra;
    return m;
}

void matrix_tracker::note_sequence_header(const quant_matrices& matrices)
{
    output_ = matrices;
    output_.chroma_intra = matrices.intra;
    output_.chroma_non_intra = matrices.non_intra;
}

} // namespace tarvex
