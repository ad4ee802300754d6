#include "encoder/copy/raw_form.h"

#include "core/picture_params.h"

#include <cstdio>

namespace tarvex {
namespace {

// The fixed part of a sequence header, from horizontal_size to the first load flag.
constexpr size_t sequence_header_size = 8;

const char* name_of(chroma format)
{
    return format == chroma::yuv420 ? "4:2:0" : format == chroma::yuv422 ? "4:2:2" : "4:4:4";
}

raw_fit coded_again(const char* cause)
{
    return {.cause = cause, .flags = std::nullopt};
}

template <class... Values>
cause_text formatted(const char* format, Values... values)
{
    cause_text cause;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the formats are our own
    std::snprintf(cause.text.data(), cause.text.size(), format, values...);
    return cause;
}

const char* kind_of(bool progressive_sequence)
{
    return progressive_sequence ? "progressive" : "interlaced";
}

// Only the high and the 4:2:2 profiles allow an intra DC of 11 bits.
bool allows_intra_dc_precision(const sequence_params& seq, int precision)
{
    constexpr int eleven_bits = 3;
    return precision < eleven_bits || seq.profile == TVX_PROFILE_HIGH ||
           seq.profile == TVX_PROFILE_422;
}

raw_fit fit_frame(const sequence_params& seq, const display_flags& ours,
                  const picture_header& header)
{
    const display_flags own{header.top_field_first, header.repeat_first_field,
                            header.progressive_frame};
    display_flags wanted = ours;
    if (seq.progressive_sequence) {
        // A progressive sequence shows whole frames; its one forbidden pair of flags is a first
        // field that is not repeated.
        if (!header.frame_pred_frame_dct)
            return coded_again(
                "has field prediction or field DCT, which a progressive sequence forbids");
        wanted.progressive_frame = true;
        wanted.top_field_first = ours.top_field_first && ours.repeat_first_field;
    } else if (ours.repeat_first_field) {
        // Only a progressive frame may repeat a field. One without field modes is decoded as it is
        // whatever it says of its fields.
        if (!header.progressive_frame && !header.frame_pred_frame_dct)
            return coded_again(
                "is an interlaced frame, which cannot repeat a field as our cadence asks");
        wanted.progressive_frame = true;
    } else if (!header.progressive_frame) {
        // Its fields were taken in their own order. Under pulldown it follows ours, as the host
        // declared film; otherwise that order is kept.
        wanted.progressive_frame = false;
        if (!seq.pulldown_32())
            wanted.top_field_first = own.top_field_first;
    } else {
        wanted.progressive_frame = true;
    }
    if (wanted == own)
        return {};
    return {.cause = nullptr, .flags = wanted};
}

} // namespace

std::optional<sequence_form> scan_sequence_form(byte_span headers)
{
    std::optional<sequence_form> form;
    bool after_sequence_header = false;
    while (const auto unit = next_start_code(headers)) {
        // One cut short says nothing.
        if (unit->code() == start_code::sequence_header &&
            unit->payload().size() >= sequence_header_size) {
            form = read_sequence_form(*unit);
            after_sequence_header = true;
            continue;
        }
        if (after_sequence_header && is_extension(*unit, extension_id::sequence))
            read_sequence_extension(*unit, *form);
        after_sequence_header = false;
    }
    return form;
}

cause_text form_mismatch(const sequence_params& seq, const sequence_form& form)
{
    if (form.mpeg2 != seq.mpeg2)
        return formatted("is %s, and our stream is %s", form.mpeg2 ? "MPEG-2" : "MPEG-1",
                         seq.mpeg2 ? "MPEG-2" : "MPEG-1");
    if (form.horizontal_size != seq.horizontal_size || form.vertical_size != seq.vertical_size) {
        return formatted("is %dx%d, and our stream is %dx%d", form.horizontal_size,
                         form.vertical_size, seq.horizontal_size, seq.vertical_size);
    }
    if (form.chroma_format != seq.chroma_format) {
        return formatted("is %s, and our stream is %s", name_of(form.chroma_format),
                         name_of(seq.chroma_format));
    }
    if (form.mb_rows() != seq.mb_rows) {
        return formatted("comes from a %s sequence that codes %d lines, and ours is %s and codes "
                         "%d, since an interlaced sequence rounds its height up to 32 lines",
                         kind_of(form.progressive_sequence), 16 * form.mb_rows(),
                         kind_of(seq.progressive_sequence), seq.coded_height);
    }
    return {};
}

raw_fit fit_to_sequence(const sequence_params& seq, const picture_params& pic,
                        const picture_header& header)
{
    if (!seq.mpeg2 || !header.extended)
        return {};
    if (!allows_intra_dc_precision(seq, header.intra_dc_precision))
        return coded_again("has an intra DC precision of 11 bits, which the profile forbids");
    if (header.is_frame())
        return fit_frame(seq, {pic.top_field_first, pic.repeat_first_field}, header);
    if (seq.progressive_sequence)
        return coded_again("is a field picture, which a progressive sequence forbids");
    if (pic.repeat_first_field)
        return coded_again("is a field picture, which cannot repeat a field as our cadence asks");
    // Its first field is the one that it codes first. Outside pulldown it keeps its order, as an
    // interlaced frame does.
    const bool top_first = header.picture_structure == pic_structure::top_field;
    if (seq.pulldown_32() && top_first != pic.top_field_first)
        return coded_again("is a field picture, which cannot show the other field first as our "
                           "cadence asks");
    return {};
}

bool field_order_of_copies(const sequence_params& seq, const picture_params& pic,
                           const picture_header& header)
{
    const raw_fit fit = fit_to_sequence(seq, pic, header);
    if (fit.cause || !seq.mpeg2 || !header.extended)
        return pic.top_field_first;
    if (fit.flags)
        return fit.flags->top_field_first;
    return header.is_frame() ? header.top_field_first
                             : header.picture_structure == pic_structure::top_field;
}

} // namespace tarvex
