/*
 * Takes an encoder context from its settings to a running pipeline. init_video_encoder drives the
 * rest: profile keys and options first adjust the sequence parameters, then the output is opened,
 * the frame pool built, the coder allocated and started, an earlier stream's state restored if
 * asked for, and the pipeline started last. The order carries dependencies, since the pool is
 * sized from the analyser, the compressed-input queues from the pool, and the pipeline works on
 * all of it. The first step that fails ends the start with false.
 */
#include "convert/import.h"
#include "encoder/encoder_context.h"
#include "encoder/lifecycle.h"
#include "encoder/pointer_list.h"
#include "platform/cpu.h"
#include "platform/profile.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

namespace tarvex {
namespace {

// Either bit announces the same list entry, so both are looked for together.
constexpr uint32_t user_data_options = TVX_INIT_USER_DATA_ONCE | TVX_INIT_USER_DATA_ALWAYS;

// temporal_reference wraps, so a GOP may have any length that leaves room to count on from it.
constexpr int longest_gop = 1 << 30;

// The pointers lead to the caller's own records and stay null for options that were not given;
// nothing here owns them.
struct start_options {
    uint32_t bits = 0;
    bufstream* store = nullptr;
    const forced_frame* forced_frame_list = nullptr;
    const continuation_record* continuation = nullptr;
    const user_data_rec* user_data = nullptr;

    // True when any bit of `option` is set, so a value made of several bits matches on one of
    // them.
    bool has(uint32_t option) const { return bits & option; }
};

start_options read_options(uint32_t bits, void* const* option_list)
{
    // The entries are taken in sequence, and the braces below guarantee left-to-right evaluation,
    // so the order of the initialisers is the order of the takes. The result of the first take is
    // dropped.
    pointer_list list(option_list, bits);
    list.take<void>(TVX_INIT_SKIP_ENTRY);
    return {.bits = bits,
            .store = list.take<bufstream>(TVX_INIT_MULTIPASS_STORE),
            .forced_frame_list = list.take<forced_frame>(TVX_INIT_FORCED_FRAMES),
            .continuation = list.take<continuation_record>(TVX_INIT_CONTINUATION),
            .user_data = list.take<user_data_rec>(user_data_options)};
}

// The GOP so far ends with the reference, and holds its I picture unless it holds no frame.
bool is_possible(const continuation_record& record, const sequence_params& seq)
{
    const int frames = record.start_frame;
    const int i_position = record.i_gop_position;
    return frames >= 0 && frames <= longest_gop && i_position >= 0 &&
           (i_position < frames || i_position == 0) && record.vbv_free >= 0 &&
           record.vbv_free <= seq.vbv_buffer_bits();
}

// Going on without a store or a continuation that was asked for would give another stream.
bool is_usable(const start_options& options, const sequence_params& seq)
{
    // The store is demanded only when the options name both a store and a multipass mode; it must
    // then also have its `info`.
    if (options.has(TVX_INIT_MULTIPASS_STORE) && options.has(TVX_INIT_MULTIPASS) &&
        !(options.store && options.store->info))
        return false;
    return !options.has(TVX_INIT_CONTINUATION) ||
           (options.continuation && is_possible(*options.continuation, seq));
}

// Profile keys override the caller's settings, and a key that reads as zero changes nothing. This
// has to run before the steps that read the rate control mode and the thread flag.
void apply_profile(sequence_params& seq, printer inf_printf)
{
    if (profile_int("DisplayQuality") != 0)
        seq.stats_level = 2;
    if (profile_int("MT_OFF") != 0) {
        seq.feature_flags |= TVX_FEATURE_NO_THREADS;
        inf_printf("Disabling multithreading");
    }
    if (profile_int("FORCE_CQT_STRICT") != 0 && seq.rc_mode == rc_kind::cqt) {
        seq.rc_mode = rc_kind::cqt_strict;
        inf_printf("Switching from CQT to CQT_STRICT");
    }
    constexpr per_type<const char*> quantiser_keys{"CQT_I", "CQT_P", "CQT_B"};
    for (const pic_type type : coded_types) {
        // Out-of-range codes are pulled into 1 to `max_quant_code` rather than refused, so a
        // negative one becomes 1.
        if (const int code = profile_int(quantiser_keys[type]); code != 0)
            seq.cqt_quant_tab[type] = std::clamp(code, 1, max_quant_code);
    }
}

// The stream goes on without the data when there is no memory for it, or when it would put a start
// code into the stream.
void copy_user_data(sequence_user_data& copy, const host_services& host,
                    const start_options& options)
{
    const user_data_rec* const record = options.user_data;
    // Missing or empty data leaves `copy` untouched. The test also makes the cast of `length` to
    // size_t below sound, as only positive lengths get there.
    if (!record || !record->data || record->length <= 0)
        return;
    if (has_foreign_start_code({record->data, static_cast<size_t>(record->length)})) {
        host.wrn_printf("tarvexVideoInit: The sequence user data holds a start code, and is left "
                        "out of the stream.");
        return;
    }
    if (copy.bytes.allocate(host.memory, record->length)) {
        std::memcpy(copy.bytes.data(), record->data, copy.bytes.size());
        // Once wins if both user data options are set.
        copy.repeat = !options.has(TVX_INIT_USER_DATA_ONCE);
    }
}

// Field pictures are not coded, so every value is coded as frame pictures.
void settle_picture_structure(sequence_params& seq, printer wrn_printf)
{
    // Only values other than 0 and 1 bring the warning; a 1 is turned into 0 silently.
    if (seq.fieldpic != 0 && seq.fieldpic != 1)
        wrn_printf("FIELD_PICTURE : UNSUPPORTED");
    seq.fieldpic = 0;
}

// For a first or second pass the plan uses the caller's store. Automatic multipass creates one
// inside the context, which has to outlive the plan that refers to it, and is used only with
// variable bit rate; otherwise the plan keeps its default pass and the store is marked for
// deletion at the finish. Reads `rc_mode`, so it runs after apply_profile.
planner_options choose_pass(encoder_context& enc, const start_options& options)
{
    planner_options plan;
    switch (options.bits & TVX_INIT_MULTIPASS_MASK) {
    case TVX_INIT_FIRST_PASS:
        plan = {.pass = multipass_kind::first, .store = options.store};
        break;
    case TVX_INIT_SECOND_PASS:
        plan = {.pass = multipass_kind::second, .store = options.store};
        break;
    case TVX_INIT_MULTIPASS:
        enc.own_store.emplace();
        if (enc.seq.rc_mode == rc_kind::vbr)
            plan = {.pass = multipass_kind::automatic, .store = enc.own_store->stream()};
        else
            enc.own_store->delete_on_finish();
        break;
    default:
        break;
    }
    plan.start_frame = options.continuation ? options.continuation->start_frame : 0;
    plan.forced_frame_list = options.forced_frame_list;
    return plan;
}

// Returns false so that it can end a chain of `||` and turn a failed step into a message and a
// result at once. The text goes through "%s", so a percent sign in it is never taken as a format.
bool fail(const encoder_context& enc, const char* message)
{
    enc.host.err_printf("%s", message);
    return false;
}

constexpr const char* no_queue = "Cannot allocate memory for source queue";

// The scene analyser sees the frames before the pool does. The plan of a second pass has its cuts.
bool start_pool(encoder_context& enc, const planner_options& plan)
{
    const sequence_params& seq = enc.seq;
    intake_state& intake = enc.intake;
    intake.frame_skip_counter = seq.frame_skip_interval / 2;
    intake.analyse_scenes = plan.pass != multipass_kind::second;
    const analyser_kind kind = intake.analyse_scenes ? chosen_analyser(seq) : analyser_kind::none;
    // The analyser must be initialised first, because its lag enters the size of the pool; `&&`
    // keeps that order.
    return (intake.analyser.init(enc.host.memory, kind, seq) &&
            enc.pool.create_frame_pool(enc.host.memory, seq, intake.analyser.lag())) ||
           fail(enc, no_queue);
}

// The saved copies are where every coding pass of a picture after the first starts from.
bool allocate_macroblocks(encoder_context& enc)
{
    // Each array holds one record per macroblock of a picture. The chain stops at the first
    // allocation that fails, so only that one is reported.
    const allocator& memory = enc.host.memory;
    const int count = enc.seq.mbs_per_picture;
    picture_store& store = enc.pictures;
    return (store.mbs.allocate(memory, count) ||
            fail(enc, "V014:Cannot allocate memory for mb info")) &&
           (store.p_mbs.allocate(memory, count) ||
            fail(enc, "V015:Cannot allocate memory for mb_P info")) &&
           (enc.coder.saved_mbs.allocate(memory, count) ||
            fail(enc, "V014:Cannot allocate memory for sav_mb info")) &&
           (enc.coder.saved_p_mbs.allocate(memory, count) ||
            fail(enc, "V015:Cannot allocate memory for sav_mb_P info"));
}

bool allocate_pictures(encoder_context& enc)
{
    const sequence_params& seq = enc.seq;
    picture_store& store = enc.pictures;
    plane_stagger stagger(0);
    const auto allocate = [&](picture_buffer& picture, const char* message) {
        return picture.allocate(enc.host.memory, seq.coded_width, seq.coded_height,
                                seq.chroma_format, stagger) ||
               fail(enc, message);
    };
    if (!allocate(store.newframe, "Critical error: Cannot allocate memory for newframe_planes.") ||
        !allocate(store.oldframe, "Critical error: Cannot allocate memory for oldframe_planes.") ||
        !allocate(store.auxframe, "Critical error: Cannot allocate memory for auxframe_planes.") ||
        !allocate(store.predframe, "Critical error: Cannot allocate memory for predframe_planes."))
        return false;

    // Until there are references, both are black pictures.
    store.set.fwd_ref = {store.oldframe.planes(), store.oldframe.planes()};
    // Each reference starts with one buffer standing for both its sets of planes; continue_stream
    // moves on from this state.
    store.set.bwd_ref = {store.newframe.planes(), store.newframe.planes()};
    // The planes of a picture buffer follow each other, and together hold a picture and more.
    store.set.prediction = store.predframe.plane(0).row(-1);
    return true;
}

void choose_worker_count(sequence_params& seq, printer inf_printf)
{
    const int available = cpu_count(cpu_set::available);
    // At least one worker, and no more than there are macroblock rows: 64 processors and 30 rows
    // give 30, before the cap of `max_workers`. The thread flag may come from the profile, so that
    // must have been read.
    const int in_use = seq.has(TVX_FEATURE_NO_THREADS) ? 1 : std::clamp(available, 1, seq.mb_rows);
    seq.worker_count = std::min(in_use, max_workers);
    inf_printf("Number of CPU(s): %d, available: %d, using: %d", cpu_count(cpu_set::installed),
               available, in_use);
}

bool start_planner(encoder_context& enc, const planner_options& plan)
{
    // The planner lives in the context as an array of one. It is started last in start_coder,
    // since it is given the rate control state that has to be set up by then.
    if (!enc.plan.allocate(enc.host.memory, 1))
        return fail(enc, "V000:Cannot allocate memory for v_content");
    if (!init_planner(*enc.plan, enc.rc, plan))
        return false;
    enable_intra_redecision(enc.coder, enc.plan->pass == multipass_kind::second);
    return true;
}

// The pool exists, since the compressed-input queues are sized by its frames.
bool start_coder(encoder_context& enc, const start_options& options, const planner_options& plan)
{
    const host_services& host = enc.host;
    sequence_params& seq = enc.seq;
    host.inf_printf("Initializing video encoder");
    enc.pic.temporal_offset = seq.temporal_offset;
    enc.pic.matrices = seq.matrices;
    enc.raw_input.pass_through = options.has(TVX_INIT_PASS_THROUGH);
    // The `||` chain fixes the order and leaves at the first failure, whose message has been given
    // by the step itself where it calls `fail`.
    if (!allocate_macroblocks(enc) ||
        !create_raw_queues(enc.raw_input, host, seq, enc.pool.slot_count()) ||
        !allocate_pictures(enc))
        return false;

    // The worker count and the kernels are settled before the motion search and the picture
    // encoder, which are set up from `seq` and `enc.kernels`.
    choose_worker_count(seq, host.inf_printf);
    enc.stats.start_time = std::time(nullptr);
    enc.kernels = select_kernels(enc.cpu_flags, seq.mpeg2, host.inf_printf);
    if (!set_motion_search_method(enc.motion, host, seq, enc.kernels, enc.team))
        return false;
    rate_control_seq_init(enc.rc, host, seq);
    // Comes after the general set-up so that it is not overwritten. The record counts free bits
    // while the call takes used ones: a buffer of 1000 with 400 free continues at 600. A record
    // with 0 free leaves the usual start.
    if (options.continuation && options.continuation->vbv_free != 0)
        continue_vbv(enc.rc, seq.vbv_buffer_bits() - options.continuation->vbv_free);
    build_quant_tables(enc.quant, seq.matrices, seq.chroma_format);
    return set_up_picture_encoder(enc.coder, host, seq, enc.kernels, enc.team) &&
           start_planner(enc, plan);
}

// The picture is the reference that the decoder has, so it is taken with both its fields.
bool import_reference(const encoder_context& enc, const yuv_planes& planes, const host_frame& frame)
{
    return import_host_frame(enc.coded_picture(planes), frame, enc.seq.progressive_frame,
                             enc.cpu_flags) ||
           fail(enc, "tarvexVideoInit: Invalid continuation picture.");
}

// Sets things up as if the earlier stream's last anchor had just been coded.
bool continue_stream(encoder_context& enc, const continuation_record& record)
{
    const sequence_params& seq = enc.seq;
    enc.pic.gop_start = -record.start_frame;
    enc.pic.last_i_number = record.i_gop_position - record.start_frame;

    // The pipeline is not running yet, so nothing else competes for a slot of the new pool.
    frame_slot& slot = *enc.pool.wait_free_frame_slot();
    const yuv_planes source = slot.picture.planes();
    if (!import_reference(enc, source, record.reference))
        return false;
    // The slot is marked and queued only after the import has succeeded.
    slot.set(frame_flag::has_picture);
    enc.pool.enqueue_frame_at();

    picture_set& set = enc.pictures.set;
    rotate_references(enc.motion, set, source);
    // The imported picture serves both as source and as reconstruction, so its samples are copied
    // into the second. This follows the rotation, which works on the same set of references.
    copy_picture(set.bwd_ref.recon, source, seq.coded_width, seq.coded_height, seq.chroma_format);
    return true;
}

} // namespace

// On false, whatever was set up before the failing step stays in `enc`; nothing is released here.
bool init_video_encoder(encoder_context& enc, bufstream& stream, uint32_t option_bits,
                        void* const* option_list)
{
    sequence_params& seq = enc.seq;
    apply_profile(seq, enc.host.inf_printf);
    read_adaptive_quant_keys(enc.rc, enc.host);
    settle_picture_structure(seq, enc.host.wrn_printf);

    const start_options options = read_options(option_bits, option_list);
    if (!is_usable(options, seq))
        return fail(enc, "tarvexVideoInit: Invalid option list.");
    // `smooth_level` is what turns on the adaptive filter in smooth_source_picture; without either
    // request `smooth_source` does not reach it here.
    if (options.has(TVX_INIT_ADAPTIVE_SMOOTHING) || seq.has(TVX_FEATURE_ADAPTIVE_SMOOTHING))
        seq.smooth_level = seq.smooth_source;
    const planner_options plan = choose_pass(enc, options);
    copy_user_data(enc.out.user_data_buf, enc.host, options);

    if (!enc.out.bits.open(stream)) {
        enc.host.err_printf(
            "tarvexVideoInit: The chunks of the video bufstream must hold %d bytes.",
            TVX_MIN_CHUNK_SIZE);
        return false;
    }
    if (!start_pool(enc, plan) || !start_coder(enc, options, plan))
        return false;
    // Needs the pool, the picture buffers and the motion search, and must be finished before the
    // pipeline starts, since it changes the references and queues a frame.
    if (options.continuation && !continue_stream(enc, *options.continuation))
        return false;
    return enc.pool.start_pipeline(encode_queued_frames, enc) || fail(enc, no_queue);
}

} // namespace tarvex
