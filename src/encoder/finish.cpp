/*
 * Ends a run: codes what is left, closes the stream, prints the totals and frees the working
 * memory. A failed step does not stop the later ones, but any failure, or a stream buffer that ran
 * dry, makes the result false. The instance itself stays, with its host services and settings.
 */
#include "encoder/encoder_context.h"
#include "encoder/lifecycle.h"

#include <memory>

namespace tarvex {
namespace {

// Frees a record's memory and ends its threads.
template <class... Records>
void renew(Records&... records)
{
    ((std::destroy_at(&records), std::construct_at(&records)), ...);
}

bool flush_frames(encoder_context& enc)
{
    // This comes first, because flush_pipeline returns only after the last frame has been through
    // the coder.
    enc.intake.analyser.flush();
    return enc.pool.flush_pipeline() == TVX_OK;
}

} // namespace

bool finish_video_encoder(encoder_context& enc)
{
    // An encoder that is not running has nothing to flush, which counts as success.
    const bool all_coded = enc.phase != life_phase::running || flush_frames(enc);
    enc.host.inf_printf("Finishing video encoder");

    const int64_t total_bits = enc.out.bits.bit_count();
    if (enc.stats.frames_coded > 0) {
        finish_rate_statistics(enc.rc, enc.stats.frames_coded, total_bits);
        enc.max_bit_rate_seen = enc.rc.stats.max_bit_rate_seen();
    }
    const bool all_written = enc.out.bits.close();
    if (all_coded && !all_written)
        enc.host.err_printf("tarvexVideoDone: Unable to write to the output stream.");
    print_summary(enc.host, enc.seq, enc.stats, enc.rc.stats,
                  {enc.abort_flag, total_bits, enc.coder.skipped_pictures});
    // A stream whose buffer ran dry is broken, though every picture is in it.
    const int underflows = enc.rc.stats.vbv_delay_underflows;
    if (underflows > 0)
        enc.host.err_printf("tarvexVideoDone: The stream's buffer ran dry %d times.", underflows);

    // The same holds for a plan that was never allocated.
    const bool records_kept = !enc.plan || close_planner(*enc.plan);
    enc.pool.destroy_frame_pool();
    renew(enc.pool, enc.raw_input, enc.intake, enc.team, enc.coder, enc.motion, enc.plan,
          enc.own_store, enc.pictures, enc.out);
    return all_coded && all_written && underflows == 0 && records_kept;
}

} // namespace tarvex
