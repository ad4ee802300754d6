/*
 * Takes frames in display order and codes them group by group, the anchor before the B frames that
 * precede it on screen. encode_queued_frames admits the newest frame to the plan, then
 * code_decided_groups asks the plan for anchors until it wants to wait. code_group codes the
 * anchor and its B frames through encode_frame and gives their slots back to the pool. The steps
 * share enc.pic, which carries the type, skip mode and position of the current picture, and
 * enc.order.last_anchor, which advances only once a whole group is coded.
 */
#include "encoder/coding_order.h"

#include "encoder/encoder_context.h"
#include "encoder/info_records.h"
#include "encoder/picture_setup.h"
#include "encoder/picture_step.h"
#include "encoder/source_preparation.h"

#include <algorithm>

namespace tarvex {
namespace {

// An anchor, the anchor before it, and between them the B frames.
struct frame_group {
    int previous;
    int anchor;

    // With previous 3 and anchor 6 the result is 2, for frames 4 and 5. Adjacent anchors give 0.
    int b_count() const { return anchor - previous - 1; }
};

void apply_rate_change(encoder_context& enc)
{
    // The exchange empties the request, so it is applied at most once, and rates equal to the
    // present ones are dropped.
    const std::optional<stream_rates> rates = std::exchange(enc.order.next_rates, {});
    if (rates && *rates != enc.seq.rates)
        change_rates(enc.rc, enc.seq, *rates);
}

// Gives a frame that came without a picture the nearest earlier one.
void insert_picture(encoder_context& enc, frame_slot& frame)
{
    // The search goes back one frame at a time and ends at the first number without a slot. In
    // that case the frame stays without a picture and coding goes on.
    for (int number = frame.frame_number - 1;; --number) {
        const frame_slot* earlier = enc.pool.get_frame_slot(number);
        if (!earlier) {
            enc.host.err_printf("can't insert! previous framebuffer does not exists!\n");
            return;
        }
        if (earlier->has(frame_flag::has_picture)) {
            repeat_picture(enc.seq, frame, *earlier);
            return;
        }
    }
}

// An anchor without a picture has been given one already.
void prepare_source_picture(encoder_context& enc, frame_slot& frame)
{
    // A repeated picture is not smoothed here. A B frame without a picture needs one only if it is
    // really coded, or if the next frame will copy from it.
    if (!frame.has(frame_flag::no_picture))
        smooth_source_picture(enc.seq, frame);
    else if (enc.pic.is(pic_type::b) && (!enc.pic.skipped() || frame.has(frame_flag::kept)))
        insert_picture(enc, frame);
}

bool encode_frame(encoder_context& enc, frame_slot& frame)
{
    picture_params& pic = enc.pic;
    if (pic.is(pic_type::i))
        apply_rate_change(enc);
    if (frame.has(frame_flag::pre_encoded) && !admit_raw_picture(enc, frame))
        return false;
    // The flag is read afresh, so a frame that lost it during admission is prepared like an
    // ordinary one.
    if (!frame.has(frame_flag::pre_encoded))
        prepare_source_picture(enc, frame);
    pic.display_number = frame.frame_number;
    set_picture_params(pic, enc.seq);
    // This has to come after set_picture_params, because field_order_of_copies weighs the copy's
    // own field order against the flags held in pic.
    if (!frame.raw_info.is(pic_type::none))
        pic.top_field_first = field_order_of_copies(enc.seq, pic, enc.raw.header);
    if (!code_picture(enc, frame))
        return false;

    // A skipped frame that came without a picture has only the leftovers of its slot.
    if (enc.seq.stats_level != 0 && pic.reconstruct && frame.has(frame_flag::has_picture))
        print_psnr_stats(enc.stats, enc.seq, enc.pictures.set.cur_pic.source, shown_picture(enc));
    ++enc.stats.frames_coded;
    send_frame_record(enc);
    if (enc.seq.stats_level >= 2)
        print_quality_line(enc.host, enc.stats, pic, enc.rc.stats.picture_quant.average());
    send_picture_record(enc.out, enc.seq, pic);
    ++pic.coded_count;
    // An abort makes this false although the picture has been coded and counted, which stops the
    // rest of the group.
    return enc.abort_flag == 0;
}

void set_request(picture_params& pic, uint32_t put_flags)
{
    // Codes up to PF_SKIP_ALL are used directly as skip_request values, so the two numberings must
    // agree. Any other code that is not named here means no request.
    const int code = static_cast<int>(put_flags & PF_REQUEST_MASK);
    pic.hold_word = code == PF_STRICT_VBV;
    if (code == PF_STRICT_VBV || code == PF_NO_PLANNED_SKIP)
        pic.rc_request = skip_request::not_planned;
    else if (code == PF_ABORT_ON_SKIP)
        pic.rc_request = skip_request::forbidden;
    else
        pic.rc_request = code <= PF_SKIP_ALL ? code : skip_request::none;
}

// Whether the host's tags say that `frame` repeats what `earlier` shows.
bool repeats(const frame_slot& frame, const frame_slot* earlier)
{
    return frame.tag.repeat > 0 && earlier && earlier->tag.repeat != 0;
}

bool code_anchor(encoder_context& enc, frame_group group, frame_slot& anchor, pic_type type)
{
    picture_params& pic = enc.pic;
    if (repeats(anchor, enc.pool.get_frame_slot(group.previous + 1)))
        anchor.put_flags |= PF_SKIP_ALL;
    set_request(pic, anchor.put_flags);
    pic.picture_type = type;
    pic.b_index = 0;
    const bool skip = pic.rc_request == skip_request::all && type != pic_type::i;
    pic.skip_mode = skip ? skip_kind::repeat_forward : skip_kind::none;

    // Even when it is skipped: later frames search in its planes, and may copy them in turn.
    if (anchor.has(frame_flag::no_picture))
        insert_picture(enc, anchor);
    // Only anchors rotate the references. B frames set cur_pic alone, so the anchors on both sides
    // stay available to them.
    rotate_references(enc.motion, enc.pictures.set, anchor.picture.planes());
    return encode_frame(enc, anchor);
}

// `position` counts from 1.
skip_kind b_skip_mode(int request, int position, int b_count, bool has_picture)
{
    // This test comes first, so a lone B frame without a picture repeats forward, although it is
    // also the last one.
    if (position == 1 && (request >= skip_request::first_b || !has_picture))
        return skip_kind::repeat_forward;
    if (position == b_count && (request == skip_request::outer_b || !has_picture))
        return skip_kind::repeat_backward;
    // The first half repeats the earlier anchor and the rest the later one. With three B frames, 3
    // / 2 is 1, so position 1 repeats forward and positions 2 and 3 backward.
    if (request >= skip_request::all_b)
        return position > b_count / 2 ? skip_kind::repeat_backward : skip_kind::repeat_forward;
    // An inner frame without a picture and without a request ends here: it is coded, from the
    // picture that insert_picture gives it.
    return skip_kind::none;
}

bool code_b_frames(encoder_context& enc, frame_group group)
{
    picture_params& pic = enc.pic;
    encode_reordering_buffer& pool = enc.pool;
    int request = pic.rc_request; // coding the anchor may have raised it
    for (int number = group.previous + 1; number < group.anchor; ++number) {
        // Each number between the anchors must have a slot here. The lookup of number + 1 below
        // reaches at most the anchor, which code_group has checked.
        frame_slot& frame = *pool.get_frame_slot(number);
        // The next frame will copy this one, so its slot must outlive its own coding. If 5 and 6
        // lack pictures, 4 and 5 are kept: 5 receives the picture of 4 and hands it on to 6.
        if (pool.get_frame_slot(number + 1)->has(frame_flag::no_picture))
            frame.set(frame_flag::kept);

        pic.picture_type = pic_type::b;
        pic.b_index = number - group.previous - 1;
        pic.skip_mode = b_skip_mode(request, pic.b_index + 1, group.b_count(),
                                    !frame.has(frame_flag::no_picture));
        if (repeats(frame, pool.get_frame_slot(group.previous))) {
            request = skip_request::first_b;
            pic.skip_mode = skip_kind::repeat_forward;
        }

        // All B frames share auxframe, so each one overwrites what the one before left there.
        enc.pictures.set.cur_pic = {frame.picture.planes(), enc.pictures.auxframe.planes()};
        if (!encode_frame(enc, frame))
            return false;
        if (!frame.has(frame_flag::kept))
            pool.mark_src_buffer_as_empty(number);
    }
    return true;
}

// Pictures that the host hands in compressed keep their own pattern, however long its groups are.
void widen_gop_pattern(sequence_params& seq, int group_length)
{
    if (group_length <= seq.p_frame_distance)
        return;
    // The distances only ever grow. With distances 3 and 12, a group of 4 changes them to 4 and
    // 12, and a group of 15 to 15 and 30.
    seq.p_frame_distance = group_length;
    if (group_length > seq.i_frame_distance)
        seq.i_frame_distance = 2 * group_length;
}

bool code_group(encoder_context& enc, frame_group group, pic_type type)
{
    encode_reordering_buffer& pool = enc.pool;
    if (!pool.get_frame_slot(group.previous) && enc.plan->anchor_count != 0) {
        enc.host.inf_printf("ERR: last_ref_frame_pointer for P frame = NULL\n");
        enc.plan->anchor_count = 0;
    }
    frame_slot* const anchor = pool.get_frame_slot(group.anchor);
    if (!anchor) {
        enc.host.inf_printf("ERR:top_frame_buffer = NULL");
        return false;
    }
    // This replaces the count of all waiting frames by that of this group. reference_frame derives
    // the anchor's number from it, so it must be right before any picture is coded.
    enc.pic.waiting_b = group.b_count();
    widen_gop_pattern(enc.seq, group.b_count() + 1);

    if (!code_anchor(enc, group, *anchor, type) || !code_b_frames(enc, group))
        return false;
    // Frees the previous anchor and the kept B frames. The new anchor keeps its slot as the
    // forward reference of the next group.
    for (int number = group.previous; number < group.anchor; ++number)
        pool.mark_src_buffer_as_empty(number);
    enc.order.last_anchor = group.anchor;
    plan_clear_old(*enc.plan, group.anchor);
    return true;
}

bool code_decided_groups(encoder_context& enc, bool flush)
{
    const int newest = enc.pool.newest_frame();
    while (enc.order.last_anchor < newest) {
        const int previous = enc.order.last_anchor;
        // The previous anchor counts too while it has a slot. With newest 6 and previous 3, held
        // is 4 and waiting_b is 2.
        const int held = newest - previous + (enc.pool.get_frame_slot(previous) ? 1 : 0);
        enc.pic.waiting_b = newest - previous - 1;
        const type_decision decision =
            plan_decide_type(*enc.plan, enc.pic, held, flush || !enc.pool.can_hold(held));
        if (decision.waits())
            break;
        // The anchor may lie behind the newest frame: with newest 6 and frames_back 1 it is 5, and
        // the loop goes on with frame 6.
        if (!code_group(enc, {previous, newest - decision.frames_back}, decision.type))
            return false;
    }
    return true;
}

void admit_frame(encoder_context& enc, const frame_slot& frame)
{
    if (frame.rate_change)
        enc.order.next_rates = frame.rate_change;
    take_vbv_controls(enc.rc, frame);
    plan_add_frame(*enc.plan, frame, enc.pic);
}

} // namespace

const frame_slot* reference_frame(const encoder_context& enc, direction dir)
{
    const int previous = enc.order.last_anchor;
    if (dir == forward)
        return enc.pool.get_frame_slot(previous);
    // While a group is coded, last_anchor is still the anchor before it. With last_anchor 3 and
    // waiting_b 2, the backward reference is frame 6.
    const int anchor = previous + enc.pic.waiting_b + 1;
    return enc.pic.is(pic_type::b) ? enc.pool.get_frame_slot(anchor) : nullptr;
}

int encode_queued_frames(encoder_context& enc, bool flush)
{
    if (enc.abort_flag != 0)
        return TVX_STOPPED;

    const int newest = enc.pool.newest_frame();
    const frame_slot* const frame = enc.pool.get_frame_slot(newest);
    // A missing newest frame matters only while frames behind the last anchor are still uncoded.
    if (!frame && enc.order.last_anchor < newest) {
        enc.host.inf_printf(flush ? "ERR:last_frame_buffer = NULL"
                                  : "ERR:curr_frame_buffer = NULL");
        return flush ? TVX_STOPPED : TVX_ERROR;
    }
    if (!flush)
        admit_frame(enc, *frame);

    enc.order.flushing = flush;
    if (!code_decided_groups(enc, flush)) {
        enc.host.inf_printf("encode_reordering_buffer::mark_src_buffer_as_empty");
        return TVX_ERROR;
    }
    // A lone end code is no stream that a decoder takes: a run without pictures writes nothing.
    if (flush && enc.stats.frames_coded > 0)
        put_sequence_end(enc.out, enc.seq);
    return TVX_OK;
}

} // namespace tarvex
