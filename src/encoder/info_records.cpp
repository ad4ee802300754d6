/*
 * Gathers figures from the rate control, the motion search and the run's statistics into records
 * for the host. Most travel through the bit writer beside the stream, while the picture report
 * goes straight to the host's callback. The last record also closes the picture's bytes and moves
 * the stream marks on, so the order of the calls matters.
 */
#include "encoder/info_records.h"

#include "core/numeric.h"
#include "encoder/encoder_context.h"
#include "encoder/picture_setup.h"

#include <algorithm>
#include <cmath>

namespace tarvex {
namespace {

constexpr uint32_t vbv_trace_level = 4;

// The ratio in dB of the picture's contrast to the noise that its quantiser is expected to leave.
int estimated_quality(double average_quant, int activity, int intra_count)
{
    constexpr double decibels_per_neper = 8.6858;
    constexpr double noise_per_root = 0.08865248226950355;
    // The noise is half the average quantiser, held to this bound but never below 1. For a
    // quantiser of 8, an activity of 20 and an intra_count of 500, the bound is about 8.87 and the
    // noise 4, so the result is 0.5 + 8.6858 * 0.223, cut to 2. `activity` must not be 0.
    const double bound = noise_per_root * std::sqrt(static_cast<double>(intra_count) * activity);
    const double noise = std::max(1.0, std::min(average_quant / 2, bound));
    return trunc_to(0.5 - decibels_per_neper * std::log(4 * noise / activity));
}

} // namespace

void send_frame_tag_record(bit_writer& bits, const frame_tag& tag)
{
    bits.send_info(BS_INFO_FRAME_TAG,
                   bs_frame_tag_info{{tag.tag[0], tag.tag[1], tag.tag[2], tag.tag[3]}, {}});
}

void send_gop_record(encoder_context& enc, int first_frame)
{
    const int gop_start = enc.pic.gop_start;
    // The plan is asked with the encoder's own frame number, while the record carries it moved by
    // the host's offset, which wraps around instead of overflowing.
    const bs_gop_info record{
        .scene_cut = (plan_get_scene_class(*enc.plan, gop_start) & TVX_SCENE_FORCED) != 0,
        .time_code_frame = first_frame,
        .frame_number = wrapping_add(gop_start, enc.seq.frame_number_offset),
        .reserved = 0,
    };
    enc.out.bits.send_info(BS_INFO_GOP, record, enc.out.bits.chunk_offset());
}

void send_vbv_record(encoder_context& enc)
{
    // A negative fullness setting makes the record give its levels in bits, any other in percent
    // of the buffer.
    const bool in_bits = enc.seq.vbv_fullness_percent < 0;
    const int32_t size = saturate<int32_t>(enc.seq.vbv_buffer_bits());
    const auto level = [&](double bits) {
        // A level of 1000 bits in a buffer of 4096 gives 24 percent. The lower limit of 1 avoids a
        // division by zero.
        return in_bits ? round_to(bits) : trunc_to(100.0 / std::max(size, 1) * round_to(bits));
    };
    bs_vbv_info record{};
    record.start_level = level(enc.rc.next_budget);
    record.end_level = level(enc.rc.budget_carry);
    record.in_bits = in_bits;
    record.buffer_size = size;
    enc.out.bits.send_info(BS_INFO_RAW_VBV, record);
    enc.host.dbg_printf(&enc, vbv_trace_level, "MPEG: beg fullness = %d, end fullness = %d",
                        record.start_level, record.end_level);
}

// The hook must have a callback, as it is called without a test. The report lives on this
// function's stack, so the pointer is good only during the call.
void report_picture(const encoder_context& enc, const picture_report_hook& hook)
{
    const picture_params& pic = enc.pic;
    const me_stats& measures = enc.motion.stats;
    const double average_quant = enc.rc.stats.picture_quant.average();
    // The added 1 keeps the activity from reaching 0, by which estimated_quality would divide. A
    // mean variance of 399 gives 20.
    const int activity = trunc_to(
        std::sqrt(static_cast<double>(measures.me_variance_sum) / enc.seq.mbs_per_picture + 1));
    picture_report report{
        .kind = TVX_REPORT_PICTURE,
        .user_word = {hook.user_word[0], hook.user_word[1]},
        .vbv_free =
            saturate<int32_t>(enc.seq.vbv_buffer_bits() - buffer_before_next_picture(enc.rc)),
        .pic_bits = saturate<int32_t>(enc.rc.pic_bits),
        .pic_bits_with_headers = saturate<int32_t>(enc.rc.pic_bits_with_headers),
        .picture_type = static_cast<int32_t>(pic.picture_type),
        .gop_position = pic.display_number - pic.gop_start,
        .i_gop_position = pic.last_i_number - pic.gop_start,
        .coded_count = pic.coded_count,
        .gop_start = pic.gop_start,
        .average_quant = trunc_to(average_quant),
        .activity = activity,
        .intra_count = measures.me_intra_count,
        .quality = estimated_quality(average_quant, activity, measures.me_intra_count),
    };
    hook.callback(&report);
}

void send_frame_record(encoder_context& enc)
{
    const run_statistics& stats = enc.stats;
    const quant_stats& quant = enc.rc.stats.picture_quant;
    // At least one picture must have been counted in frames_coded, which divides the bit rate:
    // 4,000,000 bits in 100 frames at 25 frames per second make 1,000,000. With a stats_level of 0
    // the PSNR fields keep their initial values.
    bs_frame_info record{};
    record.frames_in = enc.pool.frames_queued();
    record.frames_coded = stats.frames_coded;
    record.average_bit_rate = static_cast<double>(enc.out.bits.bit_count()) *
                              enc.seq.frame_rate_value / stats.frames_coded;
    if (enc.seq.stats_level != 0) {
        for (int plane = 0; plane < 3; ++plane) {
            record.psnr[plane] = stats.psnr_last[plane];
            record.average_psnr[plane] = stats.average_psnr(plane);
        }
        record.overall_psnr = stats.overall_psnr();
    }
    record.min_quant = quant.min;
    record.max_quant = quant.max;
    record.average_quant = quant.average();
    enc.out.bits.send_info(BS_INFO_FRAME, record);
}

void send_picture_record(output_stream& out, const sequence_params& seq, const picture_params& pic)
{
    // Aligning first makes the picture end on a whole byte, so the count below includes its last
    // bits.
    out.bits.align();
    const int64_t end = out.bits.byte_count();
    // The end of this picture becomes the start of the next in the same step. If the previous one
    // ended at 1000 and this one ends at 5200 with its headers up to 1040, the size is 4200 and
    // the header offset 40.
    const stream_marks marks = std::exchange(out.marks, stream_marks::at(end));
    const picture_times times = compute_picture_times(pic, seq);
    out.bits.end_picture({
        .size = saturate<int32_t>(end - marks.previous_picture_end),
        .picture_type = static_cast<int16_t>(pic.picture_type),
        .header_flags = marks.header_flags,
        .header_end_offset = saturate<int16_t>(marks.header_end - marks.previous_picture_end),
        .start_code_offset = saturate<int16_t>(marks.picture_start - marks.previous_picture_end),
        .i_offset = saturate<int32_t>(times.i_offset),
        .decode_time = times.decode_time,
        .present_time = times.present_time,
    });
}

} // namespace tarvex
