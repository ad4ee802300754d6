/*
 * Decides whether a compressed picture goes into the stream as it is or is decoded and coded
 * again. admit_raw_picture runs first and fills `enc.raw`, on which the later steps rely.
 * decode_raw_picture then puts what the source stream showed into the source planes,
 * must_code_again weighs the bytes against the bit target and the VBV, and copy_raw_picture writes
 * them. Flags on the frame slots tell later pictures what became of their references.
 * release_raw_picture gives the bytes back to their queue, after coding or as soon as admission
 * drops them.
 */
#include "encoder/raw_picture.h"

#include "core/numeric.h"
#include "encoder/decoded_modes.h"
#include "encoder/encoder_context.h"
#include "encoder/raw_writer.h"

#include <algorithm>

namespace tarvex {
namespace {

// How large a picture may be and still be copied, in eighths of its bit target.
constexpr per_type<int> copy_allowance{10, 9, 8};

// A direction without a reference frame does not count, so a picture that has none yields false.
bool any_reference(const encoder_context& enc, bool (*test)(const frame_slot&))
{
    return std::ranges::any_of(directions, [&](direction dir) {
        const frame_slot* const frame = reference_frame(enc, dir);
        return frame && test(*frame);
    });
}

bool is_stand_in(const frame_slot& frame)
{
    return frame.has(frame_flag::stand_in);
}

// It was coded again, or predicted from a picture that was.
bool has_drifted(const frame_slot& frame)
{
    return frame.has(frame_flag::decoded) && !frame.has(frame_flag::exact);
}

// The references are those that a decoder of our output has.
decode_job job_into(const encoder_context& enc, const yuv_planes& target)
{
    decode_job job{.data = enc.raw.frame,
                   .target = target,
                   .backward_only = enc.pic.backward_only,
                   .matrices = enc.raw.matrices.inherited};
    // A direction without a reference stays unset in the job.
    for (const direction dir : directions) {
        if (reference_frame(enc, dir))
            job.references[dir] = enc.pictures.set.reference(dir).recon;
    }
    return job;
}

frame_damage decode(const encoder_context& enc, const decode_job& job)
{
    return decode_stream(decoder_init(enc.seq, enc.kernels, enc.cpu_flags), job);
}

void copy_planes(const sequence_params& seq, const yuv_planes& to, const yuv_planes& from)
{
    copy_picture(to, from, seq.coded_width, seq.coded_height, seq.chroma_format);
}

void reconstruct_copy(encoder_context& enc, frame_slot& frame)
{
    const picture_ref& current = enc.pictures.set.cur_pic;
    copy_planes(enc.seq, current.recon, current.source);
    if (any_reference(enc, has_drifted) && !(enc.pic.is(pic_type::i) && enc.raw.header.is_frame()))
        decode(enc, job_into(enc, current.recon));
    else
        frame.set(frame_flag::exact);
}

bool needs_matrices(const encoder_context& enc)
{
    return !enc.matrices.in_force(enc.pic.matrices);
}

bool would_underflow(const encoder_context& enc)
{
    const rate_control& rc = enc.rc;
    // Counts the headers that copying adds as well as the bytes themselves, on the same matrix
    // test that copy_raw_picture uses.
    const size_t size =
        enc.raw.frame.size() + raw_copy_growth(enc.seq, enc.pic, needs_matrices(enc));
    const int64_t end = enc.out.bits.bit_count() + 8 * static_cast<int64_t>(size);
    // With a constant quantiser there is no bit budget to exceed, and only the arrival time
    // counts.
    if (!enc.seq.constant_quantiser() && end - rc.bits_at_last_picture > available_bits(rc))
        return true;
    return !arrives_in_time(rc, end);
}

// Reads on until the first picture coding extension, so of two fields the first one decides.
// Without such an extension, and for the empty span passed for MPEG-1, the header keeps its
// defaults.
picture_header first_header(byte_span frame)
{
    picture_header header;
    while (const auto unit = header.extended ? std::nullopt : next_start_code(frame)) {
        if (is_extension(*unit, extension_id::picture_coding))
            read_picture_coding_extension(*unit, header);
    }
    return header;
}

} // namespace

bool admit_raw_picture(encoder_context& enc, frame_slot& frame)
{
    const raw_picture_info& info = frame.raw_info;
    const pic_type planned = enc.pic.picture_type;
    raw_picture& raw = enc.raw;
    const byte_span bytes = frame.raw_data.bytes;
    // Clamped because the slot may hold no bytes, and both splits below need an offset within
    // them.
    const size_t offset = std::min(info.raw_start_offset, bytes.size());
    raw.frame = first_frame(bytes.subspan(offset), enc.seq.mpeg2);
    raw.header = first_header(enc.seq.mpeg2 ? raw.frame : byte_span{});
    // Done even if the picture is dropped below, because later records may inherit matrices that
    // this one loads.
    raw.matrices = enc.matrices.follow_source(enc.seq, bytes.first(offset), raw.frame);

    // The anchor that a B picture was coded against has not come, or not in time.
    const bool promoted = info.type == pic_type::b && planned != pic_type::b;
    const bool misled = info.type != pic_type::i && any_reference(enc, is_stand_in);
    if (promoted || misled) {
        if (!frame.has(frame_flag::has_picture)) {
            enc.host.err_printf(
                "Pre-encoded frame %d %s, and no picture to be coded from.", frame.frame_number,
                promoted ? "has no I or P frame after it" : "has lost its reference");
            return false;
        }
        // The bytes go back while `raw_info` still names their queue. Clearing the flag afterwards
        // keeps code_picture from releasing them a second time.
        release_raw_picture(enc, frame);
        frame.clear(frame_flag::pre_encoded);
        // Pictures that refer to this one were coded against another anchor, and the flag makes
        // them fail the test above in their turn. A picture that has merely lost its reference is
        // not marked.
        if (promoted)
            frame.set(frame_flag::stand_in);
        return true;
    }

    if (info.type != planned) {
        enc.host.err_printf("put_raw_hdr: frame types do not match, actual %d, raw %d",
                            static_cast<int>(planned), static_cast<int>(info.type));
    }
    const quant_matrices& own = raw.matrices.first_picture;
    // Bytes of another type than planned, or with matrices that we would not choose, cannot be
    // copied. The picture is then decoded and coded again, even if the host asked for a copy
    // unseen.
    raw.copyable =
        info.type == planned && same_matrices(enc.matrices.choose(enc.seq, planned, own), own);
    enc.pic.skip_mode = skip_kind::none;
    return true;
}

void decode_raw_picture(encoder_context& enc, frame_slot& frame)
{
    const raw_picture_info& info = frame.raw_info;
    if (enc.raw.frame.empty()) {
        enc.host.inf_printf(
            "raw_data == NULL on %d, size=%d", frame.frame_number,
            saturate<int>(static_cast<int64_t>(info.raw_bytes_left) + raw_record_overhead));
        return;
    }
    if (info.copy_unseen && enc.raw.copyable)
        return;

    // Should it be coded again, it starts from what its own stream showed, so that the losses of
    // coding one picture after another do not add up.
    const picture_set& set = enc.pictures.set;
    decode_job job = job_into(enc, set.cur_pic.source);
    // Replaces the reconstructions that job_into chose, but only where the reference was decoded
    // itself, since only then do its source planes hold what its own stream showed.
    for (const direction dir : directions) {
        const frame_slot* const reference = reference_frame(enc, dir);
        if (reference && reference->has(frame_flag::decoded))
            job.references[dir] = set.reference(dir).source;
    }
    mode_recorder recorder{enc.seq, enc.kernels, enc.pictures.mbs.span()};
    // The modes of another picture type would not fit the one that is about to be coded.
    if (info.type == enc.pic.picture_type) {
        job.mb_info_callback = store_decoded_mb_info;
        job.mb_info_arg = &recorder;
    }

    // Gaps show the host's picture or else the newest reference, not what the slot last held.
    if (decode(enc, job).incomplete && !frame.has(frame_flag::has_picture)) {
        copy_planes(enc.seq, job.target,
                    set.reference(reference_frame(enc, backward) ? backward : forward).recon);
        decode(enc, job);
    }
    frame.set(frame_flag::decoded);
    frame.set(frame_flag::has_picture);
}

bool must_code_again(const encoder_context& enc, const frame_slot& frame, int64_t target_bits)
{
    // There is no picture to code from, so the bytes are copied whatever their size.
    if (!frame.has(frame_flag::decoded))
        return false;
    // A target of 400,000 bits is 50,000 bytes, and an allowance of 10 eighths admits 62,500. A
    // negative target admits nothing, as both sides of the comparison are signed.
    const int64_t allowed_bytes = (target_bits + 7) / 8 * copy_allowance[enc.pic.picture_type] / 8;
    return !enc.raw.copyable || std::ssize(enc.raw.frame) > allowed_bytes || would_underflow(enc);
}

bool copy_raw_picture(encoder_context& enc, frame_slot& frame)
{
    const raw_copy copy{.frame = enc.raw.frame,
                        .load_matrices = needs_matrices(enc),
                        .vbv_delay = enc.rc.vbv_delay_value,
                        .bit_duration = vbv_ticks_per_second / enc.rc.window_rate};
    if (!put_raw_hdr(enc.out, enc.host, enc.seq, enc.pic, copy))
        return false;
    // Noted only after the write, for which `load_matrices` had to be settled on the state before
    // this picture.
    enc.matrices.note_copied_picture();

    // The statistics count the quantisers on the scale that they were coded with.
    enc.pic.q_scale_type = enc.raw.header.q_scale_type;
    // Rate control is handed these macroblocks at the end of the picture, and flags set during
    // analysis do not describe the copied bytes.
    for (mb_info& mb : enc.pictures.mbs)
        mb.mb_flags = 0;
    if (enc.pic.reconstruct)
        reconstruct_copy(enc, frame);
    return true;
}

void release_raw_picture(encoder_context& enc, frame_slot& frame)
{
    if (frame.raw_data.bytes.empty())
        enc.host.inf_printf("(#)raw_data == NULL on %d", frame.frame_number);
    // The queue follows from the type the bytes came with, under which they were stored, and not
    // from the planned type. The exchange empties the slot, so it no longer refers to bytes that
    // the queue may reuse.
    enc.raw_input.of(frame.raw_info.type).raw_fifo_consume(std::exchange(frame.raw_data, {}));
}

} // namespace tarvex
