/* tarvexVideo: an MPEG-1 and MPEG-2 video encoder.
 *
 * The life of a stream:
 *
 *     tarvexVideoDefaults      fill a settings record from a preset, then change what you like
 *     tarvexVideoChkSettings   see whether it still meets its format (optional)
 *     tarvexVideoNew           make an instance
 *     tarvexVideoInit          start it on your bufstream
 *     tarvexVideoPutFrame      hand in every picture, in display order
 *     tarvexVideoDone          code what is left
 *     tarvexVideoFree          release the instance
 *
 * One instance is used by one thread of the host at a time. Instances are independent of each
 * other, and the functions that take no instance may be called from anywhere. */
#ifndef TARVEX_VIDEO_H
#define TARVEX_VIDEO_H

#include <stdint.h>

#include "bufstream.h"
#include "frame.h"
#include "settings.h"

/* Hosts need no attribute. On Windows the functions realign the stack, which a host keeps aligned
 * to 4 bytes only. */
#if !defined(TVX_BUILDING_LIBRARY)
#define TVX_API
#elif defined(_WIN32)
#define TVX_API __attribute__((dllexport, force_align_arg_pointer))
#else
#define TVX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct encoder_context encoder_context;

/* Results. */
enum {
    TVX_OK = 0,
    TVX_ERROR = 2, /* the reason went to err_printf */
    /* Without threads: an earlier frame call aborted the run (PF_ABORT_ON_SKIP, PF_STRICT_VBV). */
    TVX_STOPPED = -1
};

/* The host's look-up of services: returns the function of that name, cast to tvx_service, or null
 * to leave the default in place.
 *
 *     "malloc"      void* (size_t size)                   default: the C runtime's
 *     "free"        void (void* block)                    default: the C runtime's
 *     "err_printf"  void (const char* format, ...)        default: the debugger output, which on
 *     "wrn_printf"  likewise                                       Linux is standard error
 *     "inf_printf"  likewise
 *     "prg_printf"  likewise; never called
 *     "dbg_printf"  void (encoder_context* instance, uint32_t level, const char* format, ...)
 *                   default: inf_printf, up to the level of the profile key "Trace"
 *
 * The services are called from the host's thread and from the instance's own threads. */
typedef void(TVX_CALL* tvx_service)(void);
typedef tvx_service(TVX_CALL* tvx_get_rc)(const char* name);

/* The processor_mode argument of tarvexVideoNew. A forced mode goes without the features that the
 * processor lacks, and any other value than these runs the plain C code; either says so through
 * wrn_printf. */
enum {
    TVX_CPU_DETECT = -1,
    TVX_CPU_PLAIN = 0,
    TVX_CPU_MMX = 1,
    TVX_CPU_3DNOW = 2,
    TVX_CPU_SSE = 3,
    TVX_CPU_3DNOW_EXT = 4,
    TVX_CPU_SSE2 = 5
};

/* The options of tarvexVideoInit. */
enum {
    TVX_INIT_RESERVED = 0x1,           /* no effect */
    TVX_INIT_ADAPTIVE_SMOOTHING = 0x2, /* as TVX_FEATURE_ADAPTIVE_SMOOTHING */

    /* Each of these takes the next pointer of the option list, in the order in which they stand
     * here. */
    TVX_INIT_SKIP_ENTRY = 0x10,          /* not read */
    TVX_INIT_MULTIPASS_STORE = 0x100,    /* bufstream that serves the MD_ requests, until Done */
    TVX_INIT_FORCED_FRAMES = 0x1000,     /* array of forced_frame, read until Done */
    TVX_INIT_CONTINUATION = 0x2000,      /* continuation_record, read during the call */
    TVX_INIT_USER_DATA_ONCE = 0x10000,   /* user_data_rec for the first sequence header, copied */
    TVX_INIT_USER_DATA_ALWAYS = 0x20000, /* or for every sequence header. Data that holds another
                                          * start code is left out, with a warning. */

    /* Two passes: code the same frames with the same settings twice, each time with a new
     * instance, and keep the second stream.
     *
     * TVX_INIT_FIRST_PASS and TVX_INIT_SECOND_PASS include TVX_INIT_MULTIPASS_STORE: the data goes
     * through the host's store, and the host deletes it. TVX_INIT_MULTIPASS alone, at variable
     * rate, uses the files vbrdata.md0 and vbrdata.md1 in the working directory: a run that finds
     * them is the second pass, any other the first. They stay behind, and the host must delete
     * them before it codes other material. In the other rate modes it codes one pass and deletes
     * those files.
     *
     * A second pass whose store holds no first pass, holds damaged records, or fails a request
     * while the plan is made is coded as a single pass; with TVX_INIT_MULTIPASS such files are
     * replaced by a new first pass. Either says so through wrn_printf, as does a second pass
     * that finds no sound record for a frame, which is then planned as in a single pass. */
    TVX_INIT_MULTIPASS_MASK = 0xf00,
    TVX_INIT_MULTIPASS = 0x800,
    TVX_INIT_FIRST_PASS = 0x900,
    TVX_INIT_SECOND_PASS = 0xf00,

    /* Copy every PF_RAW_PICTURE without decoding it, unless it carries TVX_RAW_DECODE, whatever
     * its size where the buffer holds it: one that would run the buffer dry is coded from the
     * call's own picture, and without one the run fails. Pictures that fresh ones are to be
     * predicted from need that flag; an I or P picture without it that a coded picture predicts
     * from is decoded then, from the I picture of its GOP on, and the call fails when that cannot
     * be done. */
    TVX_INIT_PASS_THROUGH = 0x10000000
};

/* forced_frame.flags */
enum {
    TVX_FORCE_KEEP_OPEN = 0x1, /* do not restart the count of closed_gop_interval */
    TVX_FORCE_CLOSED = 0x2,    /* the frame itself is the I picture, and its GOP is closed */
    TVX_FORCE_RENUMBER = 0x4,  /* the time code goes on from frame (flags >> 8) */
    TVX_FORCE_SPREAD = 0x10,   /* even out the GOPs before it rather than leave a short one */
    TVX_FORCE_NUMBER_SHIFT = 8
};

#define TVX_FORCED_FRAMES_END 0xFFFFFFFFu

/* A frame that must start a GOP. The list rises by frame number and ends with an entry whose
 * number is TVX_FORCED_FRAMES_END. */
typedef struct forced_frame {
    uint32_t frame_number;
    uint32_t flags;
} forced_frame;

/* Where an earlier stream stopped, so that the new one can be appended to it. The picture_report
 * of that stream's last frame gives both positions, and its PF_OUT_FRAME2 the reference; vbv_free
 * comes from the last report of all. Keep the positions of that one report together: the library
 * cannot tell them from those of another GOP, whose temporal references would then repeat. Init
 * refuses a record that no stream leaves: a negative field, an I picture at or behind start_frame
 * (but for 0 and 0: the next frame starts a GOP), or a vbv_free above the buffer. */
typedef struct continuation_record {
    int32_t reserved1[2];
    int32_t start_frame;    /* frames of the unfinished GOP so far: gop_position + 1 */
    int32_t i_gop_position; /* of that GOP's I picture */
    int32_t vbv_free;       /* up to vbv_buffer_size * 16384; 0: start the buffer afresh */
    int32_t reserved2[3];
    host_frame reference; /* that picture; at the coded size it continues without any drift */
} continuation_record;

/* Fills the whole record with a preset (TVX_PRESET_ or TVX_TYPE_) for 25 Hz (`pal` not 0) or
 * 29.97 Hz. Returns the preset's name, a constant string, or null for a preset without one. */
TVX_API const char* TVX_CALL tarvexVideoDefaults(mpeg_v_settings* settings, int32_t code,
                                                 int32_t pal);

/* Chooses the motion search by a mode (TVX_PERFORMANCE_) and a level; higher levels search harder.
 * Call it again after changing the picture size or p_frame_distance. */
TVX_API void TVX_CALL tarvexVideoPerformance(mpeg_v_settings* settings, int32_t mode,
                                             int32_t level);

/* Checks the record against the MPEG syntax and its delivery format, and prints what is wrong
 * through the "err_printf" of `get_rc`, if there is one. `options` holds CHK_OPT_ bits. Returns 0,
 * the code of the first broken rule (CHK_), or TVX_ERROR for a null record. */
TVX_API int32_t TVX_CALL tarvexVideoChkSettings(tvx_get_rc get_rc, const mpeg_v_settings* settings,
                                                uint32_t options, void* reserved);

/* tarvexVideoChkSettings without options and without messages. */
TVX_API int32_t TVX_CALL tarvexVideoCheckSettings(const mpeg_v_settings* settings);

/* tarvexVideoChkSettings without options. */
TVX_API int32_t TVX_CALL tarvexVideoCheckFirst(tvx_get_rc get_rc, const mpeg_v_settings* settings);

/* Always 0, as the check keeps no state: use CHK_OPT_ALL to see every broken rule. */
TVX_API int32_t TVX_CALL tarvexVideoCheckNext(void);

/* Always a constant empty string: messages go to the printers. */
TVX_API const char* TVX_CALL tarvexVideoGetLastErrString(void);

/* Makes an instance from a copy of the settings. `get_rc` may be null. `frame_number_offset` is
 * added to frame numbers in time stamps, bs_gop_info and time-code user data; `reserved` and
 * `spare` have no effect. Returns null when memory is short or the settings break the MPEG syntax.
 *
 * The record is written only by the settings dialog, which the profile key "DisplaySettings"
 * opens; its changes reach the next instance made from the record. */
TVX_API encoder_context* TVX_CALL tarvexVideoNew(tvx_get_rc get_rc, mpeg_v_settings* settings,
                                                 int32_t reserved, int32_t processor_mode,
                                                 int32_t frame_number_offset, int32_t spare);

/* Starts the instance, once, on the host's stream, which must outlive tarvexVideoDone. `options`
 * holds TVX_INIT_ bits and `option_list` the pointers that they ask for. Returns TVX_OK or
 * TVX_ERROR; every call after the first returns TVX_ERROR, whatever the first returned, an invalid
 * stream included. After a failure the instance takes no frames, and is finished and freed as
 * usual. */
TVX_API int32_t TVX_CALL tarvexVideoInit(encoder_context* instance, bufstream* stream,
                                         uint32_t options, void* const* option_list);

/* Hands in the next picture, whose pixels are copied before the call returns. A picture larger
 * than the stream's is cropped around its centre, a smaller one fills the top left. `flags` holds
 * PF_ bits and `records` the pointers that they ask for. The call waits while the queue is full.
 *
 * Returns TVX_OK when the frame was taken, dropped or previewed. TVX_ERROR for a frame that is
 * refused (an unknown FourCC, missing data, PF_NO_PICTURE with no picture before it) leaves the
 * instance usable, and so does a call before
 * tarvexVideoInit; a call after a failed tarvexVideoInit or after tarvexVideoDone is refused too.
 * Once coding has failed or stopped, which with threads shows a few calls later, every call returns
 * TVX_ERROR or TVX_STOPPED. Host frames and user data are given back in all these cases, also by a
 * frame that frame_skip_interval drops, whose host frames are not written. */
TVX_API int32_t TVX_CALL tarvexVideoPutFrame(encoder_context* instance, const uint8_t* data,
                                             int32_t stride, int32_t width, int32_t height,
                                             uint32_t fourcc, uint32_t flags, void* const* records);

/* tarvexVideoPutFrame with the arguments in a record, whose `release` it then calls. Without a
 * record it returns TVX_ERROR and leaves `records` unread. */
TVX_API int32_t TVX_CALL tarvexVideoPutFrameV(encoder_context* instance, mpeg_v_frame* frame,
                                              void* const* records);

/* tarvexVideoPutFrame for a TVX_FOURCC_BGR4 picture of the stream's size, whose rows are padded to
 * a multiple of 16 pixels. */
TVX_API int32_t TVX_CALL tarvexVideoPut(encoder_context* instance, const uint8_t* data);

/* Codes the waiting frames and ends the stream, or drops them when `abort` is not 0. Then prints
 * the summary, gives back every record, stops the threads and frees the buffers. Returns TVX_ERROR
 * when the stream is incomplete for any reason but the host's own abort, a failed tarvexVideoInit
 * included; when its buffer ran dry, at constant or variable rate (V022, V025), with the number of
 * pictures that were late; and when a first pass could not write, or close, the file of its
 * records. An I picture that does not fit gives up its highest frequencies first; one that would
 * not fit even with its DC coefficients alone keeps what the coarsest quantisers give and is
 * written over the buffer's limit. A run that coded no frame writes no byte, not even the sequence
 * end code, and returns TVX_OK. Before tarvexVideoInit it does nothing and returns TVX_ERROR. A
 * second call does nothing and returns what the first did. */
TVX_API int32_t TVX_CALL tarvexVideoDone(encoder_context* instance, int32_t abort);

/* The highest rate in bit/s at which the stream was delivered over any second of its pictures, the
 * last one included; never below the average, nor above what the pictures of any second took.
 * Final after tarvexVideoDone. */
TVX_API uint32_t TVX_CALL tarvexVideoGetMaxBitrate(encoder_context* instance);

/* Releases the instance, aborting it first if tarvexVideoDone has not run. Null is ignored. */
TVX_API void TVX_CALL tarvexVideoFree(encoder_context* instance);

#ifdef __cplusplus
}
#endif

#endif
