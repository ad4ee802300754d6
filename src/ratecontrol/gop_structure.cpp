#include "ratecontrol/gop_structure.h"

namespace tarvex {
namespace {

// Frames from this one to the next that the host forces, or -1.
int64_t distance_to_forced(const v_content& plan, int frame)
{
    const forced_frame* forced = plan.next_forced;
    if (!forced || forced->frame_number == TVX_FORCED_FRAMES_END)
        return -1;
    return int64_t{forced->frame_number} - frame;
}

void renumber(picture_params& pic, int frame, int64_t time_code_frame)
{
    pic.temporal_offset = saturate<int>(time_code_frame - frame);
}

void renumber_if_forced(picture_params& pic, int frame, uint32_t forced_flags)
{
    if (forced_flags & TVX_FORCE_RENUMBER)
        renumber(pic, frame, forced_flags >> TVX_FORCE_NUMBER_SHIFT);
}

// Whether a scene cut at `frame` may end the GOP after `length` frames.
bool cut_allowed(const v_content& plan, int frame, int length, int least_length)
{
    const int64_t to_forced = distance_to_forced(plan, frame);
    return length >= least_length && (to_forced < 0 || to_forced >= plan.seq->min_gop_distance) &&
           plan.verifier.query(length) != gop_end::must_not;
}

// Names the rule of the DVD units that a GOP of `length` frames, ending now, breaks.
void report_unit_fault(const v_content& plan, const vobu_verifier& before, int length)
{
    const host_services& host = *plan.rc->host;
    if (length > before.unit_max())
        host.wrn_printf("VOBU_Verifier error: a GOP of %d frames is longer than a DVD unit of at "
                        "most %d frames",
                        length, before.unit_max());
    else
        host.wrn_printf(
            "VOBU_Verifier error: a DVD unit of %d frames, shorter than the least of %d, "
            "ends in front of a GOP of %d frames",
            before.open_frames(), before.unit_min(), length);
}

void start_gop(v_content& plan, int i_frame, int leading_b)
{
    const int first_frame = i_frame - leading_b;
    const int length = first_frame - plan.gop_start_frame;
    const vobu_verifier before = plan.verifier;
    if (!plan.verifier.push(length))
        report_unit_fault(plan, before, length);
    plan.gop_start_frame = first_frame;
    set_gop_pattern(plan, leading_b);
    plan.gop_closed = plan.closed_gop_countdown == 0 || leading_b == 0;
    plan.first_gop = false;
}

bool waits_as_b(const v_content& plan, int frame)
{
    return frame >= 0 && plan.ring[frame].plan_pic_type == pic_type::b;
}

bool has_reference(const v_content& plan)
{
    return plan.continued || !plan.first_gop;
}

pic_type due_anchor_type(const v_content& plan)
{
    return plan.anchor_count == 0 || !has_reference(plan) ? pic_type::i : pic_type::p;
}

// A GOP start that the host forces also starts the units anew.
type_decision conclude(v_content& plan, type_decision decision)
{
    if (plan.ring[plan.plan_head - decision.frames_back].scene.scene_class == TVX_SCENE_FORCED)
        plan.verifier.reset();
    return decision;
}

type_decision let_newest_wait(v_content& plan)
{
    plan.ring[plan.plan_head].plan_pic_type = pic_type::b;
    return conclude(plan, {});
}

type_decision make_anchor(v_content& plan, int frames_back, pic_type type)
{
    const int frame = plan.plan_head - frames_back;
    if (plan.anchor_count == 0)
        plan.closed_gop_mode = plan.seq->has(TVX_FEATURE_CLOSED_GOPS);
    plan.ring[frame].plan_pic_type = type;
    if (type == pic_type::i) {
        int leading_b = 0;
        while (waits_as_b(plan, frame - leading_b - 1))
            ++leading_b;
        start_gop(plan, frame, leading_b);
    }
    return conclude(plan, {type, frames_back});
}

bool only_closed_gops(const v_content& plan)
{
    return plan.seq->has(TVX_FEATURE_CLOSED_GOPS);
}

// Of the B pictures that wait for the newest frame, one that can only be copied: it came compressed
// and without a picture of the host's.
bool waits_for_copy(const v_content& plan)
{
    for (int frame = plan.plan_head - 1; waits_as_b(plan, frame); --frame) {
        if (plan.ring[frame].pre_encoded && !plan.ring[frame].has_picture)
            return true;
    }
    return false;
}

// An I picture whose GOP was open or closed before it came here.
type_decision make_given_i_picture(v_content& plan, bool closed)
{
    // B pictures that we code can do without the missing reference, and then predict backward
    // only, which a closed GOP says; those copied cannot.
    closed = closed || (!has_reference(plan) && !waits_for_copy(plan)) ||
             (only_closed_gops(plan) && !waits_as_b(plan, plan.plan_head - 1));
    if (closed)
        plan.closed_gop_countdown = 0;
    else if (plan.closed_gop_countdown == 0)
        plan.closed_gop_countdown = 1;
    plan.anchor_count = 0;
    const type_decision decision = make_anchor(plan, 0, pic_type::i);
    plan.gop_closed = closed;
    return decision;
}

// A picture keeps the type that it had in its own stream, or in the first pass, where it can.
type_decision keep_given_type(v_content& plan, pic_type type, bool closed_gop, bool may_wait)
{
    if (type == pic_type::i)
        return make_given_i_picture(plan, closed_gop);
    if (type == pic_type::p && has_reference(plan))
        return make_anchor(plan, 0, pic_type::p);
    if (type == pic_type::b && may_wait)
        return let_newest_wait(plan);
    return make_anchor(plan, 0, due_anchor_type(plan));
}

int waiting_b_count(const v_content& plan)
{
    int count = 0;
    while (waits_as_b(plan, plan.plan_head - count - 1))
        ++count;
    return count;
}

// Frames from the start of the GOP up to and including the newest.
int gop_length_with_newest(const v_content& plan)
{
    return plan.plan_head + 1 - plan.gop_start_frame;
}

// Our own limits on the GOP hold for the copies too: an anchor of another stream that would make
// the GOP longer than the I frame distance, or that the DVD units need a GOP to start at, starts
// one as an I picture of ours, coded again.
bool gop_must_start_at_newest(const v_content& plan)
{
    if (gop_length_with_newest(plan) > plan.seq->i_frame_distance)
        return true;
    const int length = plan.plan_head - waiting_b_count(plan) - plan.gop_start_frame;
    return plan.verifier.query(length) == gop_end::must;
}

// A B picture waits for its anchor only while both fit into a GOP of ours: the GOP that it is in,
// when that is closed and so ends in front of the next I picture, else the one that it leads.
bool b_may_wait_for_anchor(const v_content& plan)
{
    const int longest = plan.seq->i_frame_distance;
    if (only_closed_gops(plan))
        return gop_length_with_newest(plan) + 1 <= longest;
    return waiting_b_count(plan) + 2 <= longest;
}

type_decision decide_pre_encoded(v_content& plan, bool flush)
{
    const raw_picture_info& raw = plan.ring[plan.plan_head].plan_raw_info;
    // Under closed GOPs the B pictures that lead an open one become anchors before its I picture.
    // They continue the GOP before.
    if (raw.leads_gop && only_closed_gops(plan))
        return make_anchor(plan, 0, has_reference(plan) ? pic_type::p : pic_type::i);
    if (raw.temporal_reference == 0)
        plan.anchor_count = 0;
    if (raw.type == pic_type::i)
        return make_given_i_picture(plan, raw.closed_gop);
    const bool may_wait = raw.type == pic_type::b && !flush;
    if (may_wait && b_may_wait_for_anchor(plan))
        return let_newest_wait(plan);
    if (gop_must_start_at_newest(plan))
        return make_given_i_picture(plan, false);
    // A B picture that our GOP leaves no room to wait ends it as a P picture, so that the B
    // pictures before it stay in the GOP, closed or not.
    if (may_wait && has_reference(plan))
        return make_anchor(plan, 0, pic_type::p);
    return keep_given_type(plan, raw.type, raw.closed_gop, false);
}

// TVX_FORCE_SPREAD: where regular GOPs would leave too short a one before the forced frame, all of
// them are made equally long.
bool spread_starts_gop(v_content& plan)
{
    const int64_t to_forced = distance_to_forced(plan, plan.plan_head);
    if (to_forced <= 0 || !(plan.next_forced->flags & TVX_FORCE_SPREAD))
        return false;

    const int64_t regular = plan.seq->i_frame_distance;
    const int length = plan.plan_head - plan.gop_start_frame;
    const int64_t frames = length + to_forced;
    if (frames % regular < plan.seq->min_gop_distance && plan.gop_length_target < 0) {
        const int64_t gops = frames / regular + 1;
        plan.gop_length_target = static_cast<int>((2 * frames + gops) / (2 * gops));
    }
    return frames > regular && plan.gop_length_target == length;
}

bool scene_starts_gop(const v_content& plan, int waiting_b)
{
    const int scene_class = plan.ring[plan.plan_head].scene.scene_class;
    if (scene_class != TVX_SCENE_CUT)
        return scene_class > TVX_SCENE_CUT;
    return cut_allowed(plan, plan.plan_head, plan.plan_head - plan.gop_start_frame,
                       plan.seq->min_gop_distance + waiting_b);
}

// Returns whether the newest frame must be the I picture itself.
bool apply_forced_flags(v_content& plan, picture_params& pic)
{
    const uint32_t flags = plan.ring[plan.plan_head].scene.forced_flags;
    if (!(flags & TVX_FORCE_KEEP_OPEN) || (flags & TVX_FORCE_CLOSED))
        plan.closed_gop_countdown = 0;
    renumber_if_forced(pic, plan.plan_head, flags);
    return flags & TVX_FORCE_CLOSED;
}

bool newest_may_wait(const v_content& plan, int waiting)
{
    const sequence_params& seq = *plan.seq;
    if (seq.i_frame_distance == 1 || waiting > seq.p_frame_distance)
        return false;
    // At the start of a stream no anchor is among the frames that `waiting` counts.
    const bool first_group_full = plan.first_gop && waiting == seq.p_frame_distance;
    if (plan.anchor_count == 0 && (plan.closed_gop_mode || first_group_full))
        return false;
    return !has_reference(plan) || plan.pattern.type_of(plan.plan_head) != pic_type::p;
}

} // namespace

pic_type gop_pattern::type_of(int frame) const
{
    const int position = frame - start;
    if (position >= span) {
        const int behind_last_anchor = position - (span - 1);
        if (behind_last_anchor % anchor_distance != 0)
            return pic_type::b;
        return behind_last_anchor == anchor_distance ? pic_type::i : pic_type::p;
    }
    if (position <= leading_b)
        return position == leading_b ? pic_type::i : pic_type::b;
    return (position - leading_b) % anchor_distance == 0 || position == span - 1 ? pic_type::p
                                                                                 : pic_type::b;
}

void set_gop_pattern(v_content& plan, int leading_b)
{
    const int anchor_distance = plan.seq->p_frame_distance;
    const int length = plan.seq->i_frame_distance + leading_b - anchor_distance + 1;
    plan.plan_window = leading_b + plan.plan_span;
    plan.plan_span = std::clamp(length, 1, max_plan_span);
    plan.pattern = {plan.gop_start_frame, leading_b, plan.plan_span, anchor_distance};
}

void apply_forced_frames(v_content& plan, picture_params& pic)
{
    const int frame = plan.plan_head;
    if (!plan.next_forced)
        return;
    while (plan.next_forced->frame_number < static_cast<uint32_t>(frame))
        ++plan.next_forced;
    if (distance_to_forced(plan, frame) != 0)
        return;

    scene_verdict& scene = plan.ring[frame].scene;
    scene.forced_flags = plan.next_forced->flags;
    if (frame == 0)
        renumber_if_forced(pic, frame, scene.forced_flags);
    else
        scene.scene_class = TVX_SCENE_FORCED;
}

type_decision decide_picture_type(v_content& plan, picture_params& pic, int waiting, bool flush)
{
    const plan_entry& newest = plan.ring[plan.plan_head];
    if (newest.pre_encoded)
        return decide_pre_encoded(plan, flush);
    // At the flush the frame has been looked at before, and the GOP that it starts is due.
    if (newest.plan_pic_type == pic_type::b)
        return make_anchor(plan, 0, due_anchor_type(plan));

    const bool by_spread = spread_starts_gop(plan);
    const bool by_scene = scene_starts_gop(plan, pic.waiting_b);
    if ((by_spread || by_scene) && waits_as_b(plan, plan.plan_head - 1))
        return make_anchor(plan, 1, due_anchor_type(plan));

    if (newest.scene.scene_class == TVX_SCENE_FORCED)
        plan.gop_length_target = -1;
    if (by_spread || by_scene)
        plan.anchor_count = 0;
    const bool at_once = by_scene && apply_forced_flags(plan, pic);
    if (!at_once && !flush && newest_may_wait(plan, waiting))
        return let_newest_wait(plan);
    return make_anchor(plan, 0, due_anchor_type(plan));
}

type_decision decide_picture_type_pass2(v_content& plan, picture_params& pic, int waiting,
                                        bool flush)
{
    const plan_entry& newest = plan.ring[plan.plan_head];
    if (newest.from_first_pass && newest.scene.scene_class >= TVX_SCENE_CUT)
        renumber(pic, plan.plan_head, newest.time_code_frame);
    if (newest.pre_encoded)
        return decide_pre_encoded(plan, flush);

    const int frames_since_anchor = waiting - (has_reference(plan) ? 1 : 0);
    const bool may_wait = !flush && frames_since_anchor < plan.seq->p_frame_distance;
    return keep_given_type(plan, newest.plan_pic_type, newest.plan_closed_gop, may_wait);
}

bool restart_gop(v_content& plan, picture_params& pic)
{
    const int frame = pic.display_number;
    const int length = frame - pic.waiting_b - plan.gop_start_frame;
    if (!cut_allowed(plan, frame, length, plan.seq->min_gop_distance))
        return false;

    pic.picture_type = plan.ring[frame].plan_pic_type = pic_type::i;
    if (pic.waiting_b == 0)
        plan.closed_gop_countdown = 0;
    else if (plan.closed_gop_countdown == 0)
        plan.closed_gop_countdown = 1;
    start_gop(plan, frame, pic.waiting_b);
    return true;
}

void count_anchor(v_content& plan, const plan_entry& anchor)
{
    if (anchor.plan_pic_type == pic_type::i) {
        if (plan.closed_gop_countdown <= 0)
            plan.closed_gop_countdown = std::max(plan.seq->closed_gop_interval, 0);
        --plan.closed_gop_countdown;
        plan.anchor_count = 0;
    }
    if (++plan.anchor_count >= plan.seq->gop_anchor_count)
        plan.anchor_count = 0;
    plan.last_anchor_scene =
        anchor.scene_changed() || (anchor.scene.scene_flags & scene_badly_predicted) != 0;
}

} // namespace tarvex
