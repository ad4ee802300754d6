/* Pictures on their way into and out of tarvexVideo, and the records that travel with them. */
#ifndef TARVEX_FRAME_H
#define TARVEX_FRAME_H

#include <stdint.h>

#include "bufstream.h"

#define TVX_FOURCC(a, b, c, d) ((a) | (b) << 8 | (c) << 16 | (d) << 24)

/* Picture layouts: "in" can be handed in, "out" can be asked for in a host_frame.
 *
 * A packed picture's pointer addresses its top-left pixel; a negative stride describes a bottom-up
 * picture. A planar picture that is handed in is one block: the Y plane, then two chroma planes
 * with half its stride. Colours follow ITU-R BT.601. */
enum {
    TVX_FOURCC_BGRA = TVX_FOURCC('B', 'G', 'R', 'A'), /* in, out: B G R A, full range */
    TVX_FOURCC_BGR4 = TVX_FOURCC('B', 'G', 'R', '4'), /* in, out: the same */
    TVX_FOURCC_R32C = TVX_FOURCC('R', '3', '2', 'C'), /* in, out: the same in studio range */
    TVX_FOURCC_BGR3 = TVX_FOURCC('B', 'G', 'R', '3'), /* in, out: B G R, full range */
    TVX_FOURCC_R24C = TVX_FOURCC('R', '2', '4', 'C'), /* in: the same in studio range */
    TVX_FOURCC_R565 = TVX_FOURCC('R', '5', '6', '5'), /* out: 16-bit RGB, dithered */
    TVX_FOURCC_R555 = TVX_FOURCC('R', '5', '5', '5'), /* out: 15-bit RGB, dithered */
    TVX_FOURCC_VUYA = TVX_FOURCC('V', 'U', 'Y', 'A'), /* in: Cr Cb Y A */
    TVX_FOURCC_YUY2 =
        TVX_FOURCC('Y', 'U', 'Y', '2'), /* in, out: Y Cb Y Cr, clamped to studio range */
    TVX_FOURCC_YUYV = TVX_FOURCC('Y', 'U', 'Y', 'V'),           /* in, out: the same */
    TVX_FOURCC_YUYV_UNCLAMPED = TVX_FOURCC('Y', 'u', 'Y', 'v'), /* in, out */
    TVX_FOURCC_UYVY = TVX_FOURCC('U', 'Y', 'V', 'Y'),           /* in, out: Cb Y Cr Y, clamped */
    TVX_FOURCC_UYVY_UNCLAMPED = TVX_FOURCC('U', 'y', 'V', 'y'), /* in */
    TVX_FOURCC_I420 = TVX_FOURCC('I', '4', '2', '0'),           /* in, out: planar 4:2:0, Y Cb Cr */
    TVX_FOURCC_YV12 = TVX_FOURCC('Y', 'V', '1', '2'),           /* in, out: planar 4:2:0, Y Cr Cb */
    TVX_FOURCC_YV16 = TVX_FOURCC('Y', 'V', '1', '6'),           /* in: planar 4:2:2, Y Cr Cb */
    TVX_FOURCC_ARGB = TVX_FOURCC('A', 'R', 'G', 'B'),           /* always refused */
    TVX_FOURCC_ARGB_STUDIO = TVX_FOURCC('a', 'r', 'g', 'b')     /* always refused */
};

/* The flags of a frame call. */
enum {
    /* The low four bits of a frame that becomes an I or P picture are a request to the rate
     * control for that picture and the B pictures before it. A skipped picture repeats a
     * reference picture at almost no cost. */
    PF_REQUEST_MASK = 0xf,
    PF_SKIP_FIRST_B = 1,
    PF_SKIP_OUTER_B = 2, /* the first and the last */
    PF_SKIP_ALL_B = 3,
    PF_SKIP_ALL = 4,         /* the P picture too */
    PF_STRICT_VBV = 13,      /* as PF_NO_PLANNED_SKIP, and abort when the buffer underflows */
    PF_ABORT_ON_SKIP = 14,   /* abort rather than skip */
    PF_NO_PLANNED_SKIP = 15, /* skip only a picture that proves not to fit */

    /* A picture whose field order is not the stream's is moved by one line. */
    PF_FIELD_ORDER_MASK = 0x30,
    PF_TOP_FIELD_FIRST = 0x10,
    PF_BOTTOM_FIELD_FIRST = 0x20,
    PF_NO_FIELD_ORDER = 0x30,

    /* Repeat the previous picture; the data pointer is not read. Before the first picture (or a
     * continued stream's reference) there is none, and the frame is refused with TVX_ERROR. */
    PF_NO_PICTURE = 0x100,
    PF_LOW_PASS = 0x200,         /* soften the picture horizontally */
    PF_TOGGLE_SCENE_CUT = 0x400, /* invert TVX_FEATURE_MOTION_SCENE_CUTS for this frame */
    PF_PREVIEW = 0x4000,         /* only convert the picture into the host frames, at once */

    /* Each of the following flags takes the next pointer of the call's record array, in the order
     * in which they stand here. Without an array they are ignored, as is PF_PREVIEW. */
    PF_VBV_TARGET = 0x1000000,   /* vbv_target_rec: steer towards `bits` of free buffer space */
    PF_VBV_RESERVE = 0x2000000,  /* vbv_target_rec: keep at least `bits` in the buffer */
    PF_OUT_FRAME = 0x1000,       /* host_frame: receives the picture as the encoder saw it */
    PF_OUT_FRAME2 = 0x2000,      /* host_frame: receives the reconstructed picture */
    PF_USER_DATA = 0x10000,      /* user_data_rec */
    PF_OPTIONAL = 0x20000,       /* optional_frame_rec: a null data pointer drops the frame */
    PF_RAW_PICTURE = 0x40000,    /* raw_picture_rec */
    PF_ANALYSIS_HOOK = 0x100000, /* analysis_hook */
    PF_REPORT_HOOK = 0x80000,    /* picture_report_hook */
    PF_FRAME_TAG = 0x10000000,   /* frame_tag */
    PF_RATE_CHANGE = 0x20000000  /* rate_change_rec */
};

/* What the library sets in the flags of a host_frame or user_data_rec. */
enum {
    TVX_RECORD_WRITTEN = 0x20,  /* the host_frame holds a picture */
    TVX_RECORD_RETURNED = 0x100 /* the library is done with the record */
};

/* The argument of tarvexVideoPutFrameV. */
typedef struct mpeg_v_frame mpeg_v_frame;
struct mpeg_v_frame {
    const uint8_t* data;
    int32_t stride; /* in bytes */
    int32_t width;
    int32_t height;
    uint32_t fourcc;
    uint32_t flags; /* PF_ */
    int32_t reserved;
    void(TVX_CALL* release)(mpeg_v_frame* frame); /* optional; called before the call returns */
};

/* A frame of the host for the library to write a picture into. The record and its planes must
 * stay valid until TVX_RECORD_RETURNED appears in `flags`, which may happen on the pipeline thread
 * (as an atomic store with release order) and at the latest in tarvexVideoDone. Packed layouts use
 * plane 0 alone; planar ones have their planes in the order of their FourCC.
 *
 * The library writes every row and column of the top-left w x h pixels that the frame and the
 * stream's coded picture have in common, and nothing else. The coded picture is the picture in
 * whole macroblocks: its width rounded up to a multiple of 16, its height to a multiple of 16, or
 * of 32 in an interlaced sequence. Past the picture's own edge it holds what the encoder codes
 * there, which a decoder does not show but predicts from, so that a frame of the coded size can
 * continue the stream without drift (continuation_record). A preview writes the top-left part that
 * the frame also has in common with the picture handed in. In "I420" and "YV12" that is w x h luma
 * samples and (w + 1) / 2 x (h + 1) / 2 samples of each chroma plane.
 *
 * The reconstructed picture is what a decoder will show, except that a B picture which is skipped
 * on request is represented by its forward reference whenever it has one. */
typedef struct host_frame {
    int32_t width;
    int32_t height;
    uint32_t fourcc;
    uint32_t flags;    /* TVX_RECORD_ */
    uint8_t* plane[4]; /* the fourth is not used */
    int32_t stride[3]; /* in bytes */
} host_frame;

/* The bytes of a user-data block, with or without their start code. Data that contains any other
 * start code is left out of the stream. A frame's record and its bytes must stay valid until they
 * are given back: through `release`, or without one as a host_frame is. */
typedef struct user_data_rec user_data_rec;
struct user_data_rec {
    uint32_t flags; /* TVX_RECORD_RETURNED */
    void(TVX_CALL* release)(user_data_rec* record);
    int32_t length;
    const uint8_t* data;
};

/* The records from here on are copied during the frame call. */

/* A state of the VBV buffer that is to be reached a number of pictures from now. */
typedef struct vbv_target_rec {
    int32_t reserved;
    int32_t bits;
    int32_t pictures;
} vbv_target_rec;

typedef struct optional_frame_rec {
    int32_t reserved[3];
} optional_frame_rec;

/* raw_picture_rec.flags */
#define TVX_RAW_CLOSED_GOP 0x10u   /* pass-through mode: this I picture starts a closed GOP */
#define TVX_RAW_STORED 0x1000000u  /* the bytes stay with the host: refused, with TVX_ERROR */
#define TVX_RAW_DECODE 0x80000000u /* pass-through mode: treat the picture as outside that mode */

/* A picture that is already compressed, in the format and size of the stream, with the sequence
 * and GOP headers that precede it. Such pictures are handed in in display order like all others.
 * Data without an I, P or B picture is left aside, and the call's own picture is coded.
 * Otherwise that picture is optional, and its data pointer may be null; where given, it is the
 * frame as the compressed picture's own stream shows it. It is coded in place of a picture that
 * cannot show in our stream what it showed in its own: a B picture whose I or P picture does not
 * follow (at the end of the stream, or after more B pictures than the library can hold), a
 * damaged picture (whose bits break the syntax, hold values that it forbids, or leave anything
 * but zero bytes behind the last macroblock of a slice) or a lone field, a picture whose references
 * in our stream are not the ones it had, because they were left out, replaced by fresh pictures,
 * coded from the host's pictures or taken from another stream, a picture whose matrices are unknown
 * because no sequence header of its run came before it, under TVX_FEATURE_CLOSED_GOPS the B
 * pictures that lead an open GOP, and in pass-through mode a picture to be decoded whose references
 * were not. Without it these are errors, but for the B pictures before an I picture, which are
 * copied behind a GOP header that says broken_link, and B pictures in pass-through mode, which are
 * copied.
 *
 * Pictures handed in one after another from one stream keep their references. A gap in their
 * temporal references, a sequence header that differs from the run's in more than its matrices,
 * or a GOP time code that does not continue the run's starts another run. A picture whose decode
 * lies far from the picture given with it (below 35 dB) has lost its references or its matrices,
 * and is coded from that picture; an I picture too. Nothing else tells a cut between two streams of
 * one form whose temporal references and time codes line up: without the pictures, cut only in
 * front of the I picture of a closed GOP.
 *
 * A picture is copied when it fits the bit rate and its references were copied too, and else
 * decoded and coded again. It fits when the buffer holds it and it keeps near the share of the
 * bits that the library planned for it, or else keeps the stream within a quarter of the buffer
 * (at constant rate) or half of it (at variable rate) of what the rate has granted so far; at a
 * constant frame size or quantiser only the share counts. When the bytes that are waiting
 * leave no room for it, the call fails with TVX_ERROR and queues nothing.
 *
 * Copies keep our stream's GOP rules. In a stream of I pictures alone (an I frame distance of 1,
 * as in D10) only I pictures are copied: a P picture is coded again from its decode, and a B
 * picture, whose anchor has not come when it is due, from the call's own picture, without which
 * it is an error. Where a GOP of the compressed stream runs on past our I frame distance, or past
 * where the DVD units need a GOP to end, its next I or P picture starts one of ours: it is coded
 * again from its decode as an I picture, and so are the pictures that predict from it. Under
 * TVX_FEATURE_CLOSED_GOPS the last B picture that fits the GOP becomes its P picture instead, from
 * the call's own picture, without which it is an error.
 *
 * A copy carries the top_field_first and repeat_first_field of the stream's own cadence, so that
 * its fields alternate and each frame lasts as long as the settings say; an interlaced frame keeps
 * its field order outside pulldown. A frame without field modes becomes a progressive frame where
 * a progressive sequence or a repeated field needs one. Field modes there, and an intra DC of 11
 * bits outside the high and 4:2:2 profiles, are coded again from the decode; in pass-through mode,
 * which decodes nothing, from the call's own picture, and without one that is an error. Data whose
 * sequence header, or the last one handed in before it, gives another size, chroma format, MPEG or
 * number of macroblock rows is coded from the call's own picture; without one the call fails with
 * TVX_ERROR.
 *
 * A frame of such a stream that is coded again shows its fields in the order that the copies
 * around it carry, from the call's own picture as that stream shows it: the PF_FIELD_ORDER_MASK
 * flags do not move it by a line. Under 3:2 pulldown a frame of two field pictures is copied only
 * where the cadence shows its first field first and repeats none, and is coded again elsewhere. */
typedef struct raw_picture_rec {
    uint32_t flags; /* TVX_RAW_ */
    int32_t reserved;
    const uint8_t* data;
    int32_t length;
    int32_t user_word; /* not read */
} raw_picture_rec;

/* analysis_hook.tm_class */
enum {
    TVX_SCENE_NONE = 0,
    TVX_SCENE_CUT = 2,   /* start a GOP here if the GOP rules allow it */
    TVX_SCENE_FORCED = 3 /* start a GOP here */
};

/* analysis_hook.tm_flags */
enum {
    TVX_SCENE_CHANGED = 0x1, /* the frame differs from the one before */
    TVX_SCENE_FLASH = 0x2    /* the frames before and after it match each other */
};

/* Lets the host see and change the scene verdict of a frame. The callback runs on the host's
 * thread: with the thumbnail matcher on a copy of the record, two frame calls later (or in
 * tarvexVideoDone); without any analyser at once, with `preset_flags` as the verdict. */
typedef struct analysis_hook analysis_hook;
struct analysis_hook {
    int32_t reserved1;
    void(TVX_CALL* callback)(analysis_hook* verdict); /* optional */
    int32_t user_word[2];
    int32_t preset_flags; /* TVX_SCENE_CHANGED */
    int32_t reserved2[3];
    int32_t tm_class;
    uint32_t forced_flags; /* TVX_FORCE_ */
    uint32_t tm_flags;
    int32_t tm_confidence; /* 0 to 255 */
};

enum { TVX_REPORT_PICTURE = 3 };

typedef struct picture_report {
    int32_t kind;         /* TVX_REPORT_PICTURE */
    int32_t user_word[2]; /* of the hook */
    int32_t vbv_free;     /* bits of the VBV buffer that are empty when the next I or P picture
                           * is decoded, its headers in: at constant rate as the vbv_delay values
                           * of the stream tell */
    int32_t pic_bits;
    int32_t pic_bits_with_headers;
    int32_t picture_type;
    int32_t gop_position;   /* of this frame, in display order */
    int32_t i_gop_position; /* of the GOP's I picture */
    int32_t coded_count;    /* pictures coded before this one */
    int32_t gop_start;      /* frame number of the GOP's first frame */
    int32_t average_quant;
    int32_t activity;    /* the root of the mean macroblock variance */
    int32_t intra_count; /* macroblocks that motion estimation found no prediction for */
    int32_t quality;     /* an estimate in dB */
} picture_report;

/* The callback runs when the frame has been coded, on the thread that coded it. */
typedef struct picture_report_hook {
    int32_t reserved;
    int32_t user_word[2];
    void(TVX_CALL* callback)(picture_report* report);
} picture_report_hook;

/* `tag` comes back with BS_INFO_FRAME_TAG. A B frame with a positive `repeat` is skipped when the
 * I or P frame before it has a non-zero one; so is a P frame with all the B frames before it, when
 * the first of those frames has a non-zero one. */
typedef struct frame_tag {
    int32_t tag[4];
    int32_t repeat;
} frame_tag;

/* New rates in bit/s, which take effect at the next I picture. */
typedef struct rate_change_rec {
    int32_t max_bit_rate;
    int32_t avg_bit_rate;
    int32_t min_bit_rate;
} rate_change_rec;

#endif
