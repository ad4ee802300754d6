/*
 * Decodes one frame by walking its start codes: header units update a shared picture_state, slice
 * units go to decode_slice, and the damage gathered on the way becomes the report. Headers must
 * come before the slices they govern, since a slice is judged by the header state of that moment.
 * The state is built anew in each call, so frames are linked only through what the job hands in.
 */
#include "decoder/mpeg_decoder.h"

#include "decoder/picture_state.h"

namespace tarvex {
namespace {

bool has_references(const picture_header& header, const decode_job& job)
{
    const bool has_forward = job.references[forward].y;
    const bool has_backward = job.references[backward].y;
    if (header.is(pic_type::b))
        return has_backward && (has_forward || job.backward_only);
    return has_forward || !header.is(pic_type::p);
}

bool is_well_formed(const picture_header& header, bool mpeg2)
{
    return !header.is(pic_type::none) && header.extended == mpeg2 &&
           !(mpeg2 && header.is(pic_type::d));
}

// Gives damaged data something to read where a conforming picture reads nothing.
void fill_missing_references(picture_state& picture)
{
    auto& references = picture.references;
    // Backward is settled first because forward falls back on it; with neither given, both become
    // the target.
    if (!references[backward].y)
        references[backward] = picture.job.target;
    if (!references[forward].y)
        references[forward] = references[backward];
}

void read_extension(picture_state& picture, const syntax_unit& unit)
{
    if (is_extension(unit, extension_id::picture_coding))
        read_picture_coding_extension(unit, picture.header);
    else if (is_extension(unit, extension_id::quant_matrix))
        read_quant_matrix_extension(unit, picture.seq.chroma_format, picture.matrices);
}

} // namespace

mpeg_decoder decoder_init(const sequence_params& seq, const kernel_table& kernels,
                          uint32_t cpu_flags)
{
    return {&seq, &kernels,
            select_mb_predictor_bounded(seq.chroma_format, seq.coded_width, seq.coded_height,
                                        *kernels.current_halfpel_set),
            select_decoder_idct(cpu_flags)};
}

decode_report decode_stream(const mpeg_decoder& decoder, const decode_job& job)
{
    const sequence_params& seq = *decoder.seq;
    picture_state picture{decoder, seq, job};
    fill_missing_references(picture);

    bool started = false;
    // A second field keeps the verdict on the first, which may be the only reference it needs.
    bool decodable = false;
    for (byte_span rest = first_frame(job.data, seq.mpeg2);
         const auto unit = next_start_code(rest);) {
        if (unit->code() == start_code::picture) {
            // A fresh header drops the coding extension of the first field, so the second needs
            // its own. Matrices stay as loaded.
            picture.header = read_picture_header(*unit);
            picture.second_field = std::exchange(started, true);
            if (!picture.second_field)
                decodable = has_references(picture.header, job);
        } else if (!is_slice(unit->code())) {
            if (seq.mpeg2)
                read_extension(picture, *unit);
        } else if (decodable && is_well_formed(picture.header, seq.mpeg2)) {
            picture.damage.incomplete |= !decode_slice(picture, *unit);
        }
    }
    end_mmx(*decoder.kernels);

    // The count runs over both fields, so a lone field or a picture that was not decoded falls
    // short.
    picture.damage.incomplete |= picture.mbs_decoded != seq.mbs_per_picture;
    return {picture.damage, picture.referenced};
}

} // namespace tarvex
