#include "encoder/intake.h"

#include "convert/import.h"
#include "encoder/copy/copy_path.h"
#include "encoder/encoder_context.h"
#include "encoder/host_records.h"
#include "encoder/pointer_list.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace tarvex {
namespace {

// The flags that mean something without a record array.
constexpr uint32_t plain_flags = 0xfff;

// Where the settings keep the default of PF_FIELD_ORDER_MASK.
constexpr int feature_field_order_shift = 16;

// One call's arguments, with its records sorted out.
struct frame_call {
    host_picture picture;
    frame_state frame; // what will travel in the slot
    const vbv_target_rec* vbv_target = nullptr;
    const vbv_target_rec* vbv_reserve = nullptr;
    const raw_picture_rec* raw = nullptr;
    const analysis_hook* analysis = nullptr;

    bool has(uint32_t flag) const { return frame.put_flags & flag; }
};

stream_rates rates_of(const rate_change_rec& record)
{
    const auto rate = [](int32_t value) { return static_cast<uint32_t>(std::max(value, 0)); };
    return {.bit_rate = rate(record.avg_bit_rate),
            .max_bit_rate = rate(std::max(record.max_bit_rate, record.avg_bit_rate)),
            .min_bit_rate = rate(record.min_bit_rate)};
}

frame_call read_call(const host_picture& picture, uint32_t flags, void* const* records)
{
    frame_call call;
    call.picture = picture;
    frame_state& frame = call.frame;
    frame.put_flags = records ? flags : flags & plain_flags;

    pointer_list list(records, frame.put_flags);
    call.vbv_target = list.take<vbv_target_rec>(PF_VBV_TARGET);
    call.vbv_reserve = list.take<vbv_target_rec>(PF_VBV_RESERVE);
    frame.host_frame_1 = list.take<host_frame>(PF_OUT_FRAME);
    frame.host_frame_2 = list.take<host_frame>(PF_OUT_FRAME2);
    frame.user_data = list.take<user_data_rec>(PF_USER_DATA);
    list.take<optional_frame_rec>(PF_OPTIONAL);
    call.raw = list.take<raw_picture_rec>(PF_RAW_PICTURE);
    call.analysis = list.take<analysis_hook>(PF_ANALYSIS_HOOK);
    if (const auto* hook = list.take<picture_report_hook>(PF_REPORT_HOOK))
        frame.report_hook = *hook;
    if (const auto* tag = list.take<frame_tag>(PF_FRAME_TAG))
        frame.tag = *tag;
    if (const auto* change = list.take<rate_change_rec>(PF_RATE_CHANGE))
        frame.rate_change = rates_of(*change);
    return call;
}

bool import_quietly(const encoder_context& enc, const planar_picture& target, host_picture picture)
{
    if (enc.seq.has(TVX_FEATURE_STUDIO_RANGE_INPUT))
        picture.fourcc = studio_range_alias(picture.fourcc);
    const import_options options{enc.seq.progressive_frame, enc.seq.single_field_input};
    return import_picture_centred(target, picture, options, enc.cpu_flags);
}

bool import_or_complain(const encoder_context& enc, const planar_picture& target,
                        const host_picture& picture)
{
    if (import_quietly(enc, target, picture))
        return true;

    if (!picture.data)
        enc.host.err_printf("tarvexVideoPutFrame: Invalid picture pointer.");
    else
        enc.host.err_printf("tarvexVideoPutFrame: Cannot convert a %dx%d picture of FourCC 0x%08x.",
                            picture.width, picture.height, picture.fourcc);
    return false;
}

// Without the memory for it, the frames go back unwritten.
int preview(const encoder_context& enc, frame_call& call)
{
    const sequence_params& seq = enc.seq;
    const int width = std::clamp(call.picture.width, 1, INT_MAX - 15);
    const int height = std::max(call.picture.height, 1);
    picture_buffer temporary;
    plane_stagger stagger(0);
    if (!temporary.allocate(enc.host.memory, align_up(width, 16), height, seq.chroma_format,
                            stagger))
        return TVX_OK;

    planar_picture converted = planar_picture_of(temporary, seq.chroma_format);
    converted.width = width;
    if (!import_or_complain(enc, converted, call.picture))
        return TVX_ERROR;

    converted.width = std::min(width, seq.coded_width);
    converted.height = std::min(height, seq.coded_height);
    give_back_filled(call.frame.host_frame_1, converted, seq, enc.cpu_flags);
    give_back_filled(call.frame.host_frame_2, converted, seq, enc.cpu_flags);
    return TVX_OK;
}

bool is_dropped(intake_state& intake, int frame_skip_interval)
{
    const int count = intake.frame_skip_counter > 0 ? intake.frame_skip_counter
                                                    : std::max(frame_skip_interval, 0);
    intake.frame_skip_counter = count - 1;
    return count == 1;
}

// Moving a picture by one line turns its first field into the stream's first.
void match_field_order(const sequence_params& seq, frame_slot& slot, uint32_t put_flags)
{
    if (seq.progressive_frame)
        return;
    uint32_t order = put_flags & PF_FIELD_ORDER_MASK;
    if (order == 0)
        order = (seq.feature_flags >> feature_field_order_shift) & PF_FIELD_ORDER_MASK;
    if (order == PF_TOP_FIELD_FIRST && !seq.topfirst)
        slot.picture.shift_up();
    else if (order == PF_BOTTOM_FIELD_FIRST && seq.topfirst)
        slot.picture.shift_down();
}

void accept_picture(const sequence_params& seq, frame_call& call, frame_slot& slot)
{
    match_field_order(seq, slot, call.frame.put_flags);
    call.frame.set(frame_flag::has_picture);
}

// The call's own picture is optional here. It is kept for when the bytes prove to be of no use.
// It is the frame as the bytes' own stream shows it, and stays in the place of their lines, since
// the frame keeps their field order also when it is coded again.
bool take_raw_picture(encoder_context& enc, frame_call& call, frame_slot& slot,
                      const raw_picture_info& info)
{
    if (!call.has(PF_NO_PICTURE) &&
        import_quietly(enc, enc.coded_picture(slot.picture.planes()), call.picture))
        call.frame.set(frame_flag::has_picture);
    if (!store_raw_picture(enc.raw_input, enc.host, *call.raw, info, call.frame))
        return false;
    enc.intake.raw_runs.place(call.frame.raw_info, read_source_headers(*call.raw, info));
    return true;
}

// What keeps the record's picture out of our stream, judged from the last sequence header.
cause_text other_form(encoder_context& enc, const raw_picture_rec& record,
                      const raw_picture_info& info)
{
    std::optional<sequence_form>& form = enc.intake.raw_form;
    if (const auto announced = scan_sequence_form({record.data, info.raw_start_offset}))
        form = announced;
    return form ? form_mismatch(enc.seq, *form) : cause_text{};
}

// Every frame queued has a picture or is given the one before it, and a continued stream has its
// last reference picture before the first frame.
bool has_earlier_frame(const encode_reordering_buffer& pool)
{
    return pool.frames_queued() > 0 ||
           pool.get_frame_slot(encode_reordering_buffer::continuation_frame) != nullptr;
}

bool take_picture(encoder_context& enc, frame_call& call, frame_slot& slot)
{
    if (call.raw) {
        if (const auto info = scan_raw_picture(*call.raw, enc.raw_input.pass_through)) {
            const cause_text cause = other_form(enc, *call.raw, *info);
            if (cause.empty())
                return take_raw_picture(enc, call, slot, *info);
            // The slot takes its number when it is queued; until then it holds an earlier one. The
            // host's count of its frames takes in those refused before.
            const int number = enc.pool.frames_queued() + enc.intake.refused_frames;
            // The host's own picture stands in for it.
            if (call.has(PF_NO_PICTURE) || !call.picture.data) {
                enc.host.err_printf("Pre-encoded frame %d %s, and no picture to be coded from.",
                                    number, cause.c_str());
                return false;
            }
            enc.host.wrn_printf("Pre-encoded frame %d %s; it is coded from the host's picture.",
                                number, cause.c_str());
        }
    }
    if (call.has(PF_NO_PICTURE)) {
        if (!has_earlier_frame(enc.pool)) {
            enc.host.err_printf("tarvexVideoPutFrame: PF_NO_PICTURE before any picture, which it "
                                "would repeat.");
            return false;
        }
        call.frame.set(frame_flag::no_picture);
        return true;
    }
    if (!import_or_complain(enc, enc.coded_picture(slot.picture.planes()), call.picture))
        return false;
    accept_picture(enc.seq, call, slot);
    return true;
}

// The call in which the rate control aborted the run has failed. Without the thread the later ones
// can tell the host that nothing broke.
int refusal(const encoder_context& enc)
{
    const bool stopped = enc.abort_flag != 0 && enc.seq.has(TVX_FEATURE_NO_THREADS);
    return stopped ? TVX_STOPPED : enc.pool.error_state();
}

// On success the call's records have moved into the slot.
int queue_frame(encoder_context& enc, frame_call& call)
{
    if (call.has(PF_OPTIONAL) && !call.picture.data)
        return TVX_OK;
    frame_slot* const slot = enc.pool.wait_free_frame_slot();
    if (!slot || !take_picture(enc, call, *slot)) {
        ++enc.intake.refused_frames;
        return TVX_ERROR;
    }

    intake_state& intake = enc.intake;
    static_cast<frame_state&>(*slot) = std::exchange(call.frame, {});
    slot->vbv_target = std::exchange(intake.vbv_target, {});
    slot->vbv_reserve = std::exchange(intake.vbv_reserve, {});
    if (intake.analyse_scenes)
        intake.analyser.push(*slot, call.analysis);
    return enc.pool.enqueue_frame();
}

const char* why_not_running(life_phase phase)
{
    switch (phase) {
    case life_phase::created:
        return "has not been started";
    case life_phase::start_failed:
        return "could not start";
    default:
        return "has been finished";
    }
}

int take_frame(encoder_context& enc, frame_call& call)
{
    if (enc.phase != life_phase::running) {
        enc.host.err_printf("tarvexVideoPutFrame: The encoder %s.", why_not_running(enc.phase));
        return TVX_ERROR;
    }
    // A preview is a call like any other: once coding has failed, it fails too.
    if (enc.pool.error_state() != TVX_OK)
        return refusal(enc);
    if (call.has(PF_PREVIEW) && call.has(PF_OUT_FRAME | PF_OUT_FRAME2))
        return preview(enc, call);

    if (call.vbv_target)
        enc.intake.vbv_target = *call.vbv_target;
    if (call.vbv_reserve)
        enc.intake.vbv_reserve = *call.vbv_reserve;
    // A dropped frame's records go back with the call.
    if (is_dropped(enc.intake, enc.seq.frame_skip_interval))
        return TVX_OK;
    return queue_frame(enc, call);
}

} // namespace

int put_frame(encoder_context* instance, host_picture picture, uint32_t flags, void* const* records)
{
    frame_call call = read_call(picture, flags, records);
    const int result = instance ? take_frame(*instance, call) : TVX_ERROR;
    give_back_records(call.frame);
    return result;
}

} // namespace tarvex
