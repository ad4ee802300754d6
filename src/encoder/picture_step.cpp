#include "encoder/picture_step.h"

#include "core/numeric.h"
#include "encoder/encoder_context.h"
#include "encoder/host_records.h"
#include "encoder/info_records.h"
#include "encoder/picture_setup.h"

#include <algorithm>

namespace tarvex {
namespace {

constexpr int start_code_bits = 32;
constexpr int time_code_data_bits = 96;

bool estimate_motion(encoder_context& enc)
{
    picture_store& store = enc.pictures;
    return estimate_picture_motion(enc.motion, enc.seq, enc.pic, store.set, store.mbs.span(),
                                   store.p_mbs.span());
}

// A pre-encoded picture that goes into the stream without being decoded.
bool is_unseen(const frame_slot& frame)
{
    return frame.has(frame_flag::pre_encoded) && !frame.has(frame_flag::decoded);
}

// A copied picture already shows a single field, so it is repeated whole.
bool repeats_copied_picture(const encoder_context& enc)
{
    const picture_params& pic = enc.pic;
    if (!pic.is(pic_type::b) || !pic.skipped())
        return false;
    const frame_slot* const reference =
        reference_frame(enc, pic.skip_mode == skip_kind::repeat_forward ? forward : backward);
    return reference && reference->has(frame_flag::copied);
}

bool may_restart_gop(const encoder_context& enc, const frame_slot& frame)
{
    const bool toggled = frame.put_flags & PF_TOGGLE_SCENE_CUT;
    return enc.pic.is(pic_type::p) && !frame.has(frame_flag::pre_encoded) &&
           enc.seq.has(TVX_FEATURE_MOTION_SCENE_CUTS) != toggled;
}

// `planned` is what the picture's type and the settings ask. An anchor handed in compressed may
// have followers whatever the settings' pattern, also when it is coded again after all.
bool needs_reconstruction(bool planned, bool handed_in_compressed, const picture_params& pic,
                          const frame_slot& frame)
{
    if (is_unseen(frame))
        return false;
    return planned || frame.host_frame_2 || (handed_in_compressed && is_anchor(pic.picture_type));
}

// Motion estimation, and once more if the planner finds that the picture should start a GOP. It
// forms the picture that a skipped one shows when that is wanted, which is known once the decode
// has told whether a copy is coded again.
bool analyse_picture(encoder_context& enc, frame_slot& frame)
{
    picture_params& pic = enc.pic;
    const bool handed_in_compressed = frame.has(frame_flag::pre_encoded);
    if (repeats_copied_picture(enc))
        pic.frame_pred_frame_dct = true;
    if (handed_in_compressed && !decode_raw_picture(enc, frame))
        return false;
    pic.reconstruct = needs_reconstruction(pic.reconstruct, handed_in_compressed, pic, frame);
    if (!is_unseen(frame) && (!show_unseen_references(enc, frame) || !estimate_motion(enc)))
        return false;
    if (pic.skipped() ||
        !plan_store_stats(*enc.plan, pic, enc.motion.stats, may_restart_gop(enc, frame)))
        return true;

    set_picture_params(pic, enc.seq);
    pic.reconstruct = needs_reconstruction(pic.reconstruct, handed_in_compressed, pic, frame);
    if (!estimate_motion(enc))
        return false;
    plan_store_stats(*enc.plan, pic, enc.motion.stats, false);
    return true;
}

void set_matrices(encoder_context& enc, const frame_slot& frame)
{
    picture_params& pic = enc.pic;
    const quant_matrices chosen = enc.matrices.choose(
        enc.seq, pic.picture_type,
        frame.has(frame_flag::pre_encoded) ? enc.raw.matrices.first_picture : enc.seq.matrices);
    if (!same_matrices(chosen, pic.matrices))
        build_quant_tables(enc.quant, chosen, enc.seq.chroma_format);
    pic.matrices = chosen;
}

void start_gop(encoder_context& enc)
{
    picture_params& pic = enc.pic;
    const int first_frame = wrapping_add(pic.gop_start, pic.temporal_offset);
    send_gop_record(enc, first_frame);
    // The stream's first frame may be a B picture shown before this one. A stream that continues
    // an earlier one has that one's sequence header.
    const bool starts_stream = pic.display_tc == 0 || first_frame == 0 ||
                               (enc.out.sequence_headers == 0 && !enc.plan->continued);
    const bool loads_matrices = !enc.seq.mpeg2 && !enc.matrices.in_force(pic.matrices);
    if (enc.seq.write_sequence_header || starts_stream || loads_matrices) {
        put_sequence_hdr(enc.out, enc.seq, pic.matrices);
        enc.matrices.note_sequence_header(pic.matrices);
    }
    pic.closed_gop = enc.plan->gop_closed;
    put_gop_hdr(enc.out, enc.seq, first_frame, pic.closed_gop, leading_pictures_broken(enc));
    enter_gop(enc.rc);
}

int64_t user_data_bits(const sequence_params& seq, const frame_slot& frame)
{
    int64_t bits = seq.has(TVX_FEATURE_TIME_CODE_DATA) ? time_code_data_bits : 0;
    if (frame.user_data)
        bits += start_code_bits + int64_t{8} * std::max(frame.user_data->length, 0);
    return bits;
}

// Returns the planner's target, which includes the user data.
int64_t set_bit_target(encoder_context& enc, const frame_slot& frame)
{
    const int64_t position = enc.out.bits.bit_count();
    compute_vbv_delay(enc.rc, enc.pic, position);
    vbv_target_next_picture(enc.rc, enc.pic, position);
    const int64_t planned = plan_bit_target(*enc.plan, enc.pic);
    const int64_t target = planned - user_data_bits(enc.seq, frame);
    set_picture_target(enc.rc, static_cast<double>(target), enc.motion.stats, position);
    return planned;
}

bool write_picture(encoder_context& enc, frame_slot& frame, int64_t target_bits)
{
    picture_params& pic = enc.pic;
    const bool pre_encoded = frame.has(frame_flag::pre_encoded);
    if (pre_encoded && !must_code_again(enc, frame, target_bits))
        return copy_raw_picture(enc, frame);

    // The bit target may just have given the picture up.
    if (pic.rc_request == skip_request::all && !pic.is(pic_type::i) && !pic.skipped() &&
        !pre_encoded) {
        pic.skip_mode = skip_kind::repeat_forward;
        if (!estimate_motion(enc))
            return false;
    }
    enc.matrices.note_coded_picture(pic.matrices);
    picture_store& store = enc.pictures;
    return encode_picture(
        enc.coder, enc.out, enc.rc,
        {pic, store.set, store.mbs.span(), enc.quant, frame.user_data, store.p_mbs.span()});
}

// A run that is to stop does so after the picture's records, since its bytes are in the stream.
void account_for_picture(encoder_context& enc)
{
    check_picture_vbv(enc.rc, enc.pic, enc.out.bits, enc.out.marks.last_slice);
    count_picture_bits(enc.rc, enc.pic, enc.out.bits.bit_count());
    rate_control_end_of_picture(enc.rc, enc.pic, enc.pictures.mbs.span());
    enc.max_bit_rate_seen = enc.rc.stats.max_bit_rate_seen();
    if (enc.rc.abort_requested)
        enc.abort_flag = 1;
}

void hand_out(const encoder_context& enc, const frame_slot& frame, host_frame*& receiver,
              const yuv_planes& planes)
{
    if (frame.has(frame_flag::has_picture))
        give_back_filled(receiver, enc.coded_picture(planes), enc.seq, enc.cpu_flags);
    else
        give_back(receiver);
}

void hand_out_reconstruction(const encoder_context& enc, frame_slot& frame)
{
    if (enc.pic.reconstruct)
        hand_out(enc, frame, frame.host_frame_2, shown_picture(enc));
    else
        give_back(frame.host_frame_2);
}

} // namespace

bool code_picture(encoder_context& enc, frame_slot& frame)
{
    picture_params& pic = enc.pic;
    if (!analyse_picture(enc, frame))
        return false;
    hand_out(enc, frame, frame.host_frame_1, frame.picture.planes());
    set_matrices(enc, frame);

    if (frame.put_flags & PF_FRAME_TAG)
        send_frame_tag_record(enc.out.bits, frame.tag);
    if (pic.is(pic_type::i))
        start_gop(enc);
    const int64_t target_bits = set_bit_target(enc, frame);
    if (frame.has(frame_flag::pre_encoded) && enc.raw.frame.empty())
        enc.host.inf_printf("(*)raw_data == NULL on %d", frame.frame_number);
    else if (write_picture(enc, frame, target_bits))
        account_for_picture(enc);
    else
        return false;

    send_vbv_record(enc);
    hand_out_reconstruction(enc, frame);
    if (frame.has(frame_flag::pre_encoded))
        release_raw_picture(enc, frame);
    if (frame.report_hook.callback)
        report_picture(enc, frame.report_hook);
    return plan_picture_done(*enc.plan, pic);
}

const yuv_planes& shown_picture(const encoder_context& enc)
{
    return enc.pictures.set.cur_pic.recon;
}

} // namespace tarvex
