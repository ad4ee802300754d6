// The exported functions that work on an instance.
#include "encoder/encoder_context.h"
#include "encoder/intake.h"
#include "encoder/lifecycle.h"

#include <tarvex/video.h>

using tarvex::life_phase;

// The parameters without names are accepted and ignored. The new instance still needs
// tarvexVideoInit before it can produce a stream.
encoder_context* tarvexVideoNew(tvx_get_rc get_rc, mpeg_v_settings* settings, int32_t /*reserved*/,
                                int32_t processor_mode, int32_t frame_number_offset,
                                int32_t /*spare*/)
{
    return tarvex::create_instance(get_rc, settings, processor_mode, frame_number_offset);
}

int32_t tarvexVideoInit(encoder_context* instance, bufstream* stream, uint32_t options,
                        void* const* option_list)
{
    if (!instance)
        return TVX_ERROR;
    // Only one start is allowed per instance. A refused stream or a failed start also leaves the
    // created phase, so a second call ends here, and it leaves the phase as it is.
    if (instance->phase != life_phase::created) {
        instance->host.err_printf("tarvexVideoInit: The instance has been started before.");
        return TVX_ERROR;
    }
    if (!stream || !stream->chunk_size || !stream->get_write_ptr || !stream->commit ||
        !stream->info) {
        instance->host.err_printf("tarvexVideoInit: Invalid video bufstream.");
        instance->phase = life_phase::start_failed;
        return TVX_ERROR;
    }
    const bool started = tarvex::init_video_encoder(*instance, *stream, options, option_list);
    instance->phase = started ? life_phase::running : life_phase::start_failed;
    return started ? TVX_OK : TVX_ERROR;
}

int32_t tarvexVideoPutFrame(encoder_context* instance, const uint8_t* data, int32_t stride,
                            int32_t width, int32_t height, uint32_t fourcc, uint32_t flags,
                            void* const* records)
{
    return tarvex::put_frame(instance, {data, stride, width, height, fourcc}, flags, records);
}

int32_t tarvexVideoPutFrameV(encoder_context* instance, mpeg_v_frame* frame, void* const* records)
{
    // Without the flags nobody can tell which records the list holds.
    if (!frame) {
        if (instance)
            instance->host.err_printf("tarvexVideoPutFrameV: Invalid frame record.");
        return TVX_ERROR;
    }
    const int32_t result = tarvexVideoPutFrame(instance, frame->data, frame->stride, frame->width,
                                               frame->height, frame->fourcc, frame->flags, records);
    // The release callback runs whether or not the frame was accepted, so the caller must not use
    // the frame's data after this call. A null frame returns earlier, with nothing to release.
    if (frame->release)
        frame->release(frame);
    return result;
}

int32_t tarvexVideoPut(encoder_context* instance, const uint8_t* data)
{
    if (!instance)
        return TVX_ERROR;
    const tarvex::sequence_params& seq = instance->seq;
    // The picture is taken as packed 32-bit pixels whose lines are as long as the coded width,
    // while only the visible size is passed on. With a coded width of 720, the stride is 2880
    // bytes.
    return tarvexVideoPutFrame(instance, data, 4 * seq.coded_width, seq.horizontal_size,
                               seq.vertical_size, TVX_FOURCC_BGR4, 0, nullptr);
}

int32_t tarvexVideoDone(encoder_context* instance, int32_t abort)
{
    if (!instance)
        return TVX_ERROR;
    const tarvex::host_services& host = instance->host;
    switch (instance->phase) {
    case life_phase::created:
        host.err_printf("tarvexVideoDone: The encoder has not been started.");
        return TVX_ERROR;
    // A repeated call after success is harmless and reports success again, whereas done_incomplete
    // below keeps reporting its failure.
    case life_phase::done:
        return TVX_OK;
    case life_phase::done_incomplete:
        host.err_printf("tarvexVideoDone: The encoder has been finished before, and its stream "
                        "is incomplete.");
        return TVX_ERROR;
    case life_phase::start_failed:
    case life_phase::running:
        break;
    }

    if (abort != 0)
        instance->abort_flag = abort;
    const bool started = instance->phase == life_phase::running;
    // The finishing call stands on the left of && so that it also runs for an instance whose start
    // failed. Such an instance can never count as complete.
    const bool complete = tarvex::finish_video_encoder(*instance) && started;
    if (!started && abort == 0)
        host.err_printf("tarvexVideoDone: The encoder could not start, so there is no stream.");
    // An aborted run counts as success even though its stream is cut short. Without abort, a
    // failed start or a failed finish ends in done_incomplete.
    const bool success = complete || abort != 0;
    instance->phase = success ? life_phase::done : life_phase::done_incomplete;
    return success ? TVX_OK : TVX_ERROR;
}

uint32_t tarvexVideoGetMaxBitrate(encoder_context* instance)
{
    return instance ? instance->max_bit_rate_seen.load() : 0;
}

void tarvexVideoFree(encoder_context* instance)
{
    if (!instance)
        return;
    // An instance that was started, even in vain, must be finished before it is destroyed. Passing
    // 1 as abort keeps that from being reported as a missing stream. The created phase and both
    // finished phases go straight to destruction.
    if (instance->phase == life_phase::start_failed || instance->phase == life_phase::running)
        tarvexVideoDone(instance, 1);
    tarvex::destroy_instance(*instance);
}
