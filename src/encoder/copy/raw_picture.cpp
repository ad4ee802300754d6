#include "encoder/copy/raw_picture.h"

#include "core/numeric.h"
#include "encoder/copy/decoded_modes.h"
#include "encoder/copy/raw_writer.h"
#include "encoder/encoder_context.h"
#include "encoder/source_preparation.h"
#include "encoder/statistics.h"

#include <algorithm>
#include <cmath>

namespace tarvex {
namespace {

// How large a picture may be and still be copied, in eighths of its bit target.
constexpr per_type<int> copy_allowance{10, 9, 8};

constexpr const char* lost_reference = "Pre-encoded frame %d %s, and no picture to be coded from.";
constexpr const char* damaged_without_picture =
    "V018:Pre-encoded frame %d is damaged, and no picture to be coded from.";

// Whether `reference` is, in its own stream, the anchor that `picture` predicts from in `dir`.
bool is_own_reference(const raw_picture_info& picture, const frame_slot& reference, direction dir)
{
    const raw_picture_info& anchor = reference.raw_info;
    const int place = dir == forward ? picture.anchors_before - 1 : picture.anchors_before;
    return picture.run != 0 && anchor.run == picture.run && is_anchor(anchor.type) &&
           anchor.anchors_before == place;
}

bool leads_closed_gop(const raw_picture_info& picture, const frame_slot* anchor)
{
    return anchor && anchor->raw_info.is(pic_type::i) && anchor->raw_info.closed_gop &&
           is_own_reference(picture, *anchor, backward);
}

// The second field of an I frame may be a P picture that looks at the anchor before; only its
// decode tells.
bool predicts_from(const encoder_context& enc, const raw_picture_info& picture, direction dir)
{
    if (dir == backward)
        return picture.is(pic_type::b);
    if (picture.is(pic_type::b))
        return !leads_closed_gop(picture, reference_frame(enc, backward));
    return picture.is(pic_type::p);
}

// A reference that was coded from the host's picture counts as another picture: below and right of
// what the host gave, its planes differ from the reference of the picture's own stream.
reference_match match_references(const encoder_context& enc, const frame_slot& frame,
                                 std::array<bool, 2> referenced)
{
    bool identical = true;
    for (const direction dir : directions) {
        if (!referenced[dir])
            continue;
        const frame_slot* const reference = reference_frame(enc, dir);
        if (!reference || !is_own_reference(frame.raw_info, *reference, dir))
            return reference_match::foreign;
        const bool exact = reference->has(frame_flag::exact);
        if (!exact && !reference->has(frame_flag::decoded))
            return reference_match::foreign;
        identical = identical && exact;
    }
    return identical ? reference_match::identical : reference_match::recoded;
}

std::array<bool, 2> references_of(const encoder_context& enc, const raw_picture_info& picture)
{
    return {predicts_from(enc, picture, forward), predicts_from(enc, picture, backward)};
}

bool is_broken_leading_b(const frame_slot& frame, const frame_slot* anchor,
                         const frame_slot* before)
{
    const raw_picture_info& info = frame.raw_info;
    return frame.has(frame_flag::pre_encoded) && !frame.has(frame_flag::has_picture) &&
           info.is(pic_type::b) && anchor && anchor->raw_info.is(pic_type::i) &&
           !anchor->raw_info.closed_gop && is_own_reference(info, *anchor, backward) &&
           !(before && is_own_reference(info, *before, forward));
}

// Such B pictures are coded as anchors instead.
bool leads_forbidden_gop(const encoder_context& enc, const raw_picture_info& picture)
{
    return picture.leads_gop && enc.seq.has(TVX_FEATURE_CLOSED_GOPS);
}

// In pass-through mode, a picture that is to be decoded may refer to one that was copied unseen,
// whose planes hold nothing of it.
bool predicts_from_unseen(const encoder_context& enc, const raw_picture_info& picture)
{
    const std::array<bool, 2> referenced = references_of(enc, picture);
    for (const direction dir : directions) {
        const frame_slot* const reference = reference_frame(enc, dir);
        if (referenced[dir] && reference && reference->has(frame_flag::pre_encoded) &&
            !reference->has(frame_flag::decoded))
            return true;
    }
    return false;
}

// The references are those that a decoder of our output has.
decode_job job_into(const encoder_context& enc, const yuv_planes& target)
{
    decode_job job{.data = enc.raw.frame,
                   .target = target,
                   .backward_only = enc.pic.backward_only,
                   .matrices = enc.raw.matrices.inherited};
    for (const direction dir : directions) {
        if (reference_frame(enc, dir))
            job.references[dir] = enc.pictures.set.reference(dir).recon;
    }
    return job;
}

decode_report decode(const encoder_context& enc, const decode_job& job)
{
    return decode_stream(decoder_init(enc.seq, enc.kernels, enc.cpu_flags), job);
}

void copy_planes(const sequence_params& seq, const yuv_planes& to, const yuv_planes& from)
{
    copy_picture(to, from, seq.coded_width, seq.coded_height, seq.chroma_format);
}

// Decoded onto the pictures it was coded against, a picture matches another decoder's picture of it
// to within the rounding of two inverse transforms, which stays above 50 dB. Decoded onto other
// pictures, it shows those instead, 25 dB and less from what its stream showed.
constexpr double least_decode_psnr = 35;

// In dB, of the worst plane over what is shown.
double psnr_of_decode(const sequence_params& seq, const yuv_planes& picture,
                      const yuv_planes& decoded)
{
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        const plane_desc area{picture[i], i == 0 ? seq.coded_width : seq.chroma_width,
                              seq.display_columns(i), seq.display_rows(i)};
        worst = std::max(worst, plane_error_stats(area, decoded[i]));
    }
    return 10 * std::log10(255.0 * 255.0 / worst);
}

// Only the pictures can tell a cut between two streams whose headers and temporal references line
// up: the decode of a picture that predicts from the other stream's anchors is far from the
// picture that the host gave with it. So is one decoded with another stream's matrices, which an
// I picture shows as much as any, since a stream may send its matrices only once.
bool strays_from_host_picture(const encoder_context& enc, const frame_slot& frame,
                              const yuv_planes& target)
{
    return frame.has(frame_flag::has_picture) &&
           psnr_of_decode(enc.seq, enc.pictures.set.cur_pic.source, target) < least_decode_psnr;
}

bool needs_matrices(const encoder_context& enc)
{
    return !enc.matrices.in_force(enc.pic.matrices);
}

bool would_underflow(const encoder_context& enc)
{
    const rate_control& rc = enc.rc;
    const size_t size =
        enc.raw.frame.size() + raw_copy_growth(enc.seq, enc.pic, needs_matrices(enc));
    const int64_t end = enc.out.bits.bit_count() + 8 * static_cast<int64_t>(size);
    if (!enc.seq.constant_quantiser() && end - rc.bits_at_last_picture > available_bits(rc))
        return true;
    return !arrives_in_time(rc, end);
}

// Before its headers are written: the sequence and GOP headers that an I picture may bring, with
// a sequence extension, a display extension and both matrices.
constexpr int64_t gop_start_bits = 8 * 200;

// A copy that pass-through would make, whatever its size, and that does not fit the buffer as it
// stands before the picture. Such a copy is coded from the host's picture instead, as one that
// is decoded would be coded again.
bool unseen_copy_overruns(const encoder_context& enc, const frame_slot& frame)
{
    if (enc.seq.constant_quantiser() || !frame.has(frame_flag::has_picture))
        return false;
    const size_t size =
        enc.raw.frame.size() + raw_copy_growth(enc.seq, enc.pic, needs_matrices(enc));
    const int64_t headers = enc.pic.is(pic_type::i) ? gop_start_bits : 0;
    const int64_t end = enc.out.bits.bit_count() + headers + 8 * static_cast<int64_t>(size);
    return end - enc.rc.bits_at_last_picture > available_bits(enc.rc);
}

picture_header first_header(byte_span frame)
{
    picture_header header;
    while (const auto unit = header.extended ? std::nullopt : next_start_code(frame)) {
        if (is_extension(*unit, extension_id::picture_coding))
            read_picture_coding_extension(*unit, header);
    }
    return header;
}

// It keeps its place in its own stream, which tells the pictures after it what they refer to.
void become_ordinary(encoder_context& enc, frame_slot& frame)
{
    release_raw_picture(enc, frame);
    frame.clear(frame_flag::pre_encoded);
}

// The decode of an I frame has shown what its second field refers to.
bool keeps_own_references(encoder_context& enc, const frame_slot& frame,
                          const decode_report& decoded)
{
    if (!frame.raw_info.is(pic_type::i))
        return true;
    const reference_match match = match_references(enc, frame, decoded.referenced);
    if (match == reference_match::recoded)
        enc.raw.copyable = false;
    enc.raw.references = match;
    return match != reference_match::foreign;
}

// A picture that our sequence forbids as it stands, and that no flag mends, is coded again: from
// its decode, or from the host's picture when nothing was decoded for it.
bool fit_raw_picture(encoder_context& enc, frame_slot& frame)
{
    const raw_fit fit = fit_to_sequence(enc.seq, enc.pic, enc.raw.header);
    enc.raw.flags = fit.flags;
    if (!fit.cause)
        return true;
    enc.raw.copyable = false;
    if (!frame.raw_info.copy_unseen)
        return true;
    if (!frame.has(frame_flag::has_picture)) {
        enc.host.err_printf("Pre-encoded frame %d %s, and no picture to be coded from.",
                            frame.frame_number, fit.cause);
        return false;
    }
    become_ordinary(enc, frame);
    smooth_source_picture(enc.seq, frame);
    return true;
}

// Why a picture without the host's picture cannot be copied onto the references that it has here.
void report_lost_reference(const encoder_context& enc, const frame_slot& frame, bool promoted)
{
    const raw_picture_info& info = frame.raw_info;
    if (!promoted) {
        enc.host.err_printf(lost_reference, frame.frame_number, "has lost its reference");
    } else if (enc.seq.i_frame_distance == 1) {
        enc.host.err_printf(lost_reference, frame.frame_number,
                            "is a B picture, and our stream is of I pictures alone");
    } else if (leads_forbidden_gop(enc, info)) {
        enc.host.err_printf(lost_reference, frame.frame_number,
                            "leads an open GOP, which TVX_FEATURE_CLOSED_GOPS forbids");
    } else if (enc.order.flushing) {
        enc.host.err_printf(lost_reference, frame.frame_number, "has no I or P frame after it");
    } else if (const int held_back = enc.pool.slot_count() - enc.intake.analyser.lag() - 2;
               enc.pic.waiting_b < held_back) {
        enc.host.err_printf("Pre-encoded frame %d is a B picture where a GOP of ours must end, "
                            "with an I frame distance of %d, and no picture to be coded from.",
                            frame.frame_number, enc.seq.i_frame_distance);
    } else {
        // The settings' P frame distance sizes the pool.
        enc.host.err_printf("Pre-encoded frame %d is a B picture beyond the %d that our pool of "
                            "frames can hold back for the I or P frame after them (a longer P "
                            "frame distance makes room), and no picture to be coded from.",
                            frame.frame_number, std::max(held_back, 0));
    }
}

} // namespace

bool admit_raw_picture(encoder_context& enc, frame_slot& frame)
{
    const raw_picture_info& info = frame.raw_info;
    const pic_type planned = enc.pic.picture_type;
    raw_picture& raw = enc.raw;
    const byte_span bytes = frame.raw_data.bytes;
    const size_t offset = std::min(info.raw_start_offset, bytes.size());
    raw.frame = first_frame(bytes.subspan(offset), enc.seq.mpeg2);
    raw.header = first_header(enc.seq.mpeg2 ? raw.frame : byte_span{});
    raw.matrices = enc.matrices.follow_source(enc.seq, bytes.first(offset), raw.frame, info.run);
    raw.flags.reset(); // until the picture's own flags are known

    // The anchor that a B picture was coded against has not come, or not in time.
    const bool promoted = info.type == pic_type::b && planned != pic_type::b;
    raw.references = promoted ? reference_match::foreign
                              : match_references(enc, frame, references_of(enc, info));
    raw.broken_link = !promoted && is_broken_leading_b(frame, reference_frame(enc, backward),
                                                       reference_frame(enc, forward));
    if (raw.references == reference_match::foreign && !raw.broken_link) {
        if (!frame.has(frame_flag::has_picture)) {
            report_lost_reference(enc, frame, promoted);
            return false;
        }
        become_ordinary(enc, frame);
        return true;
    }

    if (!raw.matrices.known && !info.copy_unseen && !frame.has(frame_flag::has_picture)) {
        enc.host.err_printf("Pre-encoded frame %d has no sequence header of its own stream before "
                            "it, so its matrices are unknown, and no picture to be coded from.",
                            frame.frame_number);
        return false;
    }
    // The planner gives it another type where our GOPs need one; it is then coded again.
    if (info.type != planned) {
        enc.host.inf_printf("put_raw_hdr: frame types do not match, actual %d, raw %d",
                            static_cast<int>(planned), static_cast<int>(info.type));
    }
    const quant_matrices& own = raw.matrices.first_picture;
    raw.copyable = info.type == planned &&
                   same_matrices(enc.matrices.choose(enc.seq, planned, own), own) &&
                   (raw.references == reference_match::identical || raw.broken_link);
    enc.pic.skip_mode = skip_kind::none;
    return true;
}

bool decode_raw_picture(encoder_context& enc, frame_slot& frame)
{
    const raw_picture_info& info = frame.raw_info;
    if (enc.raw.frame.empty()) {
        enc.host.inf_printf(
            "raw_data == NULL on %d, size=%d", frame.frame_number,
            saturate<int>(static_cast<int64_t>(info.raw_bytes_left) + raw_record_overhead));
        return true;
    }
    if (!fit_raw_picture(enc, frame))
        return false;
    if (!frame.has(frame_flag::pre_encoded))
        return true;
    if (info.copy_unseen && enc.raw.copyable) {
        if (unseen_copy_overruns(enc, frame)) {
            become_ordinary(enc, frame);
            smooth_source_picture(enc.seq, frame);
        }
        return true;
    }
    if (predicts_from_unseen(enc, info)) {
        // Nothing predicts from a B picture.
        if (info.is(pic_type::b) && enc.raw.copyable)
            return true;
        if (!frame.has(frame_flag::has_picture)) {
            enc.host.err_printf(lost_reference, frame.frame_number,
                                "predicts from pictures that were copied without being decoded");
            return false;
        }
        become_ordinary(enc, frame);
        smooth_source_picture(enc.seq, frame);
        return true;
    }

    // What a decoder that shows it at all shows.
    const picture_set& set = enc.pictures.set;
    if (enc.raw.broken_link) {
        // Where the stream starts, decoders show it on whatever they hold in place of its forward
        // reference, or not at all. Its syntax is the same on any picture.
        decode_job job = job_into(enc, set.cur_pic.source);
        if (!job.references[forward].y)
            job.references[forward] = job.references[backward];
        if (decode(enc, job).damage != frame_damage{} || enc.raw.matrices.forbidden) {
            enc.host.err_printf(damaged_without_picture, frame.frame_number);
            return false;
        }
        frame.set(frame_flag::decoded);
        frame.set(frame_flag::has_picture);
        return true;
    }

    // Its references hold what its own stream showed. Should it be coded again, it starts from
    // there, so that the losses of coding one picture after another do not add up. The host's own
    // picture waits until the decode has proved sound.
    decode_job job = job_into(enc, set.cur_pic.recon);
    for (const direction dir : directions) {
        if (reference_frame(enc, dir))
            job.references[dir] = set.reference(dir).source;
    }
    mode_recorder recorder{enc.seq, enc.kernels, enc.pictures.mbs.span()};
    if (info.type == enc.pic.picture_type) {
        job.mb_info_callback = store_decoded_mb_info;
        job.mb_info_arg = &recorder;
    }
    const decode_report decoded = decode(enc, job);
    const bool damaged = decoded.damage != frame_damage{} || enc.raw.matrices.forbidden;
    if (damaged || !keeps_own_references(enc, frame, decoded) ||
        strays_from_host_picture(enc, frame, job.target)) {
        if (!frame.has(frame_flag::has_picture)) {
            if (damaged)
                enc.host.err_printf(damaged_without_picture, frame.frame_number);
            else
                enc.host.err_printf(lost_reference, frame.frame_number, "has lost its reference");
            return false;
        }
        for (mb_info& mb : enc.pictures.mbs)
            mb.mb_flags = 0;
        become_ordinary(enc, frame);
        smooth_source_picture(enc.seq, frame);
        return true;
    }
    copy_planes(enc.seq, set.cur_pic.source, job.target);
    frame.set(frame_flag::decoded);
    frame.set(frame_flag::has_picture);
    return true;
}

// The plan shares the bits among pictures by our own model of them, which a copy need not follow:
// one above its share still fits the rate while the stream, with it, stays within a part of the
// buffer of what the rate has granted so far. At constant rate what it draws on is the buffer
// itself, which the pictures that we code after it need, so the part is a quarter there; at
// variable rate the buffer refills at the peak rate and the part is a half. Each picture of a
// constant frame size or quantiser keeps to its share.
bool fits_the_rate(const encoder_context& enc)
{
    const sequence_params& seq = enc.seq;
    if (seq.constant_quantiser() || seq.has(TVX_FEATURE_CONSTANT_FRAME_SIZE))
        return false;
    const rate_control& rc = enc.rc;
    const int64_t slack = rc.vbv_size_bits / (seq.rc_mode == rc_kind::cbr ? 4 : 2);
    const size_t size =
        enc.raw.frame.size() + raw_copy_growth(enc.seq, enc.pic, needs_matrices(enc));
    const int64_t copy_bits = 8 * static_cast<int64_t>(size);
    return rc.bit_balance + rc.whole_bits_per_picture() - copy_bits >= -slack;
}

bool must_code_again(const encoder_context& enc, const frame_slot& frame, int64_t target_bits)
{
    if (!frame.has(frame_flag::decoded))
        return false;
    if (enc.raw.broken_link)
        return !enc.raw.copyable;
    const int64_t allowed_bytes = (target_bits + 7) / 8 * copy_allowance[enc.pic.picture_type] / 8;
    const bool over_share = std::ssize(enc.raw.frame) > allowed_bytes && !fits_the_rate(enc);
    return !enc.raw.copyable || over_share || would_underflow(enc);
}

bool copy_raw_picture(encoder_context& enc, frame_slot& frame)
{
    const raw_copy copy{.frame = enc.raw.frame,
                        .load_matrices = needs_matrices(enc),
                        .flags = enc.raw.flags,
                        .vbv_delay = enc.rc.vbv_delay_value,
                        .bit_duration = vbv_ticks_per_second / enc.rc.window_rate};
    if (!put_raw_hdr(enc.out, enc.host, enc.seq, enc.pic, copy))
        return false;
    enc.matrices.note_copied_picture();
    if (enc.raw_input.pass_through && is_anchor(enc.pic.picture_type)) {
        enc.unseen.note_copy(enc.host.memory, frame, reference_frame(enc, forward), enc.raw.frame,
                             enc.raw.matrices.inherited);
    }

    // The statistics count the quantisers on the scale that they were coded with.
    enc.pic.q_scale_type = enc.raw.header.q_scale_type;
    for (mb_info& mb : enc.pictures.mbs)
        mb.mb_flags = 0;
    if (enc.pic.reconstruct)
        copy_planes(enc.seq, enc.pictures.set.cur_pic.recon, enc.pictures.set.cur_pic.source);
    if (enc.raw.references == reference_match::identical)
        frame.set(frame_flag::exact);
    return true;
}

void release_raw_picture(encoder_context& enc, frame_slot& frame)
{
    if (frame.raw_data.bytes.empty())
        enc.host.inf_printf("(#)raw_data == NULL on %d", frame.frame_number);
    enc.raw_input.of(frame.raw_info.type).raw_fifo_consume(std::exchange(frame.raw_data, {}));
}

bool leading_pictures_broken(const encoder_context& enc)
{
    const int previous = enc.order.last_anchor;
    const int anchor = previous + enc.pic.waiting_b + 1;
    for (int number = previous + 1; number < anchor; ++number) {
        if (is_broken_leading_b(*enc.pool.get_frame_slot(number), enc.pool.get_frame_slot(anchor),
                                enc.pool.get_frame_slot(previous)))
            return true;
    }
    return false;
}

} // namespace tarvex
