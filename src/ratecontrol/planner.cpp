/*
 * Sets up the planner and chooses the functions that drive it: for a single pass, a first pass, a
 * second pass or constant frame size. Adding a frame claims ring entries and fills them with
 * estimates, which the later steps refine, and ending a picture marks its entry as coded, which
 * lets it into the averages. A first pass also writes a record for each picture it ends; a second
 * pass reads one for each frame it adds. Closing the planner closes both files and lets go of the
 * store.
 */
#include "ratecontrol/planner.h"

#include "ratecontrol/bit_target.h"
#include "ratecontrol/gop_structure.h"
#include "ratecontrol/pass_file.h"
#include "ratecontrol/picture_stats.h"
#include "ratecontrol/second_pass.h"

#include <cmath>
#include <memory>
#include <utility>

namespace tarvex {
namespace {

constexpr int first_plan_span = 16;

// Claims the entries of all the frames that a bit target may plan for.
void seed_entries(v_content& plan)
{
    // With a span of 16 and a P distance of 3, the arrival of frame 100 claims frames 100 to 118.
    for (int ahead = 0; ahead < plan.plan_span + plan.seq->p_frame_distance; ++ahead) {
        const int frame = plan.plan_head + ahead;
        plan_entry& entry = plan.ring[frame];
        // An entry already claimed for this frame keeps what was decided ahead of its arrival. One
        // left from another frame is reset, or its coded and measured marks would pass for this
        // frame's.
        if (entry.plan_frame_num != plan_entry::unplanned && entry.plan_frame_num != frame) {
            plan.rc->host->inf_printf("SANITY: Planning queue err, idx=%d, frame =%d (%d)",
                                      plan_ring::index_of(frame), entry.plan_frame_num, frame);
            entry = {};
        }
        entry.plan_frame_num = frame;
    }
}

void add_frame_to_plan(v_content& plan, const frame_state& frame, picture_params& pic)
{
    // Set first, as the seeding and the estimates below count from it.
    plan.plan_head = frame.frame_number;
    seed_entries(plan);
    plan_entry& entry = plan.ring[plan.plan_head];
    entry.scene = frame.scene;
    entry.pre_encoded = frame.has(frame_flag::pre_encoded);
    entry.has_picture = frame.has(frame_flag::has_picture);
    entry.plan_raw_info = frame.raw_info;
    apply_forced_frames(plan, pic);
    fill_missing_stats(plan);
}

void add_frame_to_plan_pass2(v_content& plan, const frame_state& frame, picture_params& pic)
{
    // Made as in a single pass first, so that a frame without a sound record still has an entry to
    // plan with.
    add_frame_to_plan(plan, frame, pic);
    pass_record record;
    // Records are read in sequence, one per frame added, so frames must arrive in display order
    // with none left out, or each later frame would get another's record.
    if (!pass_file(*plan.store, pass_file_id::plan).read(record) || !record.plausible()) {
        // The exchange lets the warning through once per plan, however many records are missing.
        if (!std::exchange(plan.plan_ran_short, true))
            plan.rc->host->wrn_printf("The plan of the second pass has no sound record for frame "
                                      "%d: it is planned as in a single pass, as is any other "
                                      "such frame.",
                                      frame.frame_number);
        return;
    }

    plan_entry& entry = plan.ring[plan.plan_head];
    entry.from_first_pass = true;
    entry.plan_pic_type = record.type;
    entry.plan_closed_gop = record.closed_gop;
    // The verdict of the plan replaces the one that came with the frame.
    entry.scene = {record.scene_class, record.scene_flags, 0};
    entry.time_code_frame = record.time_code_frame;
    entry.plan_planned_bits = record.planned_bits;
}

bool end_of_planned_picture(v_content& plan, const picture_params& pic)
{
    plan_entry& entry = plan.ring[pic.display_number];
    // From here on the averages of the statistics take this picture in.
    entry.coded = true;
    if (is_anchor(entry.plan_pic_type))
        count_anchor(plan, entry);
    return true;
}

bool end_of_planned_picture_pass1(v_content& plan, const picture_params& pic)
{
    const plan_entry& entry = plan.ring[pic.display_number];
    const complexity_terms terms = entry.plan_complexity();
    // Roots fit the range that plausible() accepts: the largest 32-bit activity, 4294967295, has a
    // root just below 65536, which is cut to 65535.
    const auto root = [](double value) { return trunc_to(std::sqrt(value)); };
    // A P or B picture is recorded with closed_gop 0 even inside a closed GOP.
    const pass_record record{
        .type = entry.plan_pic_type,
        .closed_gop = entry.plan_pic_type == pic_type::i && plan.gop_closed,
        .scene_class = entry.scene.scene_class,
        .scene_flags = entry.scene.scene_flags,
        .time_code_frame = saturate<int32_t>(int64_t{pic.display_number} + pic.temporal_offset),
        .weight = trunc_to(entry.plan_weight),
        .bits_per_mb = saturate<int32_t>(plan.rc->pic_slice_bits / plan.seq->mbs_per_picture),
        .activity_root = root(entry.plan_stats.activity),
        .complexity_roots = {root(terms[0]), root(terms[1]), root(terms[2])}};
    // Written before the entry is marked as coded; on failure the picture is not counted.
    if (!pass_file(*plan.store, pass_file_id::first_pass).write(record)) {
        plan.rc->host->err_printf("Cannot write the first-pass record of frame %d.",
                                  pic.display_number);
        return false;
    }
    return end_of_planned_picture(plan, pic);
}

// The first pass differs from a single pass in its last slot alone, and constant frame size in its
// bit target alone. The second pass shares just the last slot.
constexpr planner_slots one_pass_slots{add_frame_to_plan, decide_picture_type, store_picture_stats,
                                       get_bit_target, end_of_planned_picture};
constexpr planner_slots first_pass_slots{add_frame_to_plan, decide_picture_type,
                                         store_picture_stats, get_bit_target,
                                         end_of_planned_picture_pass1};
constexpr planner_slots second_pass_slots{add_frame_to_plan_pass2, decide_picture_type_pass2,
                                          store_picture_stats_pass2, get_bit_target_pass2,
                                          end_of_planned_picture};
constexpr planner_slots constant_frame_size_slots{add_frame_to_plan, decide_picture_type,
                                                  store_picture_stats, get_bit_target_cfs,
                                                  end_of_planned_picture};

// Goes on with a GOP of which that many frames are coded, the last of them an anchor.
void continue_gop(v_content& plan, int frames)
{
    const sequence_params& seq = *plan.seq;
    plan.continued = true;
    plan.gop_closed = plan.closed_gop_mode = seq.has(TVX_FEATURE_CLOSED_GOPS);
    // The coded frames take the numbers below zero: after 6 of them the GOP began at -6, and the
    // next frame is 0.
    plan.gop_start_frame = -frames;
    // As the last coded frame is an anchor, the remainder is the position of the first one. At a
    // distance of 3, 6 frames (BBIBBP) give 2, and 7 (IBBPBBP) give 0.
    set_gop_pattern(plan, (frames - 1) % seq.p_frame_distance);

    // With a GOP of 15 frames, a distance of 3 and 5 anchors, 6 coded frames leave 9 / 3 = 3
    // anchors, so 2 are behind. After 15 frames none are left, and the count starts again at 0.
    const double anchors_left =
        static_cast<double>(seq.i_frame_distance - frames) / seq.p_frame_distance;
    const int anchors = trunc_to(seq.gop_anchor_count - anchors_left);
    plan.anchor_count = anchors < seq.gop_anchor_count ? anchors : 0;
}

bool start_first_pass(v_content& plan)
{
    // In the library's own store this empties the file, so the automatic mode tries to plan a
    // second pass from the old records first.
    if (!pass_file(*plan.store, pass_file_id::first_pass).open_write()) {
        plan.rc->host->err_printf("Cannot open the file for the first-pass records.");
        return false;
    }
    plan.pass = multipass_kind::first;
    plan.slots = &first_pass_slots;
    return true;
}

// Whatever keeps the plan from the store, the stream is coded, as a single pass or as the first.
bool start_multipass(v_content& plan, multipass_kind kind)
{
    if (kind == multipass_kind::first)
        return start_first_pass(plan);

    const host_services& host = *plan.rc->host;
    const plan_result result = plan_second_pass(*plan.rc, *plan.store);
    // Of the planning results, this one alone stops the start; the others fall back to another
    // kind of pass.
    if (result == plan_result::no_memory) {
        host.err_printf("Cannot allocate memory for the plan of the second pass.");
        return false;
    }
    const bool planned =
        result == plan_result::ready && pass_file(*plan.store, pass_file_id::plan).open_read();
    // A store with no first pass is the normal start of the automatic mode, so that case gives no
    // warning.
    if (!planned && kind == multipass_kind::automatic) {
        if (result != plan_result::none)
            host.wrn_printf("The multipass files cannot be read whole, or the plan cannot be "
                            "stored: a first pass is coded.");
        return start_first_pass(plan);
    }
    if (!planned) {
        host.wrn_printf(result == plan_result::none
                            ? "The multipass store holds no first pass: a single pass is coded."
                            : "The first pass cannot be read whole from the multipass store, or "
                              "its plan cannot be stored: a single pass is coded.");
        // The slots are still those of a single pass, which init_planner() set before this call.
        return true;
    }
    plan.pass = multipass_kind::second;
    plan.slots = &second_pass_slots;
    return true;
}

} // namespace

bool init_planner(v_content& plan, rate_control& rc, const planner_options& options)
{
    const sequence_params& seq = *rc.seq;
    // Closes the files of an earlier use while the plan still knows its store. The plan must
    // therefore have been constructed already.
    close_planner(plan);
    // In place, as the record is too large for a temporary on a host's stack.
    std::construct_at(&plan);
    plan.rc = &rc;
    plan.seq = &seq;
    plan.slots = &one_pass_slots;
    plan.next_forced = options.forced_frame_list;
    plan.plan_window = plan.plan_span = first_plan_span;
    if (seq.has(TVX_FEATURE_DVD_GOP_CHECKS) || seq.video_type == TVX_TYPE_DVD)
        plan.verifier = vobu_verifier(seq.frame_rate_value);

    // A start at frame 1000 is treated as 160 coded frames, the longest stretch that is planned
    // over.
    if (options.start_frame > 0)
        continue_gop(plan, std::min(options.start_frame, max_plan_span));
    else
        plan.gop_closed = plan.closed_gop_mode = !seq.has(TVX_FEATURE_LEADING_B_AT_START);

    // Decided before the store is looked at, so a requested pass has no effect with constant frame
    // size.
    if (seq.has(TVX_FEATURE_CONSTANT_FRAME_SIZE)) {
        plan.slots = &constant_frame_size_slots;
        return true;
    }
    if (options.pass == multipass_kind::none || !options.store || !options.store->info)
        return true;
    // Kept even if the start below fails, so that close_planner() can still close what was opened.
    plan.store = options.store;
    return start_multipass(plan, options.pass);
}

void plan_clear_old(v_content& plan, int anchor_frame_number)
{
    // With a window of 16 and an anchor at 100, frames 83 and older are cleared, and the averages
    // can still look back over the window. The walk ends at the first entry cleared earlier.
    for (int frame = anchor_frame_number - plan.plan_window - 1; plan.ring.holds(frame); --frame)
        plan.ring[frame] = {};
}

bool close_planner(v_content& plan)
{
    if (!plan.store)
        return true;
    // The close comes before the || so that it is carried out in any pass. Its failure matters
    // only after a first pass, whose last records may not have reached the file.
    const bool records_kept = pass_file(*plan.store, pass_file_id::first_pass).close() ||
                              plan.pass != multipass_kind::first;
    pass_file(*plan.store, pass_file_id::plan).close();
    // Makes a second call return at once without touching the files.
    plan.store = nullptr;
    if (!records_kept)
        plan.rc->host->err_printf("Cannot close the file of the first-pass records.");
    return records_kept;
}

} // namespace tarvex
