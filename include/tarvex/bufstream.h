/* The byte stream that receives the output of tarvexVideo, and the records it is told. */
#ifndef TARVEX_BUFSTREAM_H
#define TARVEX_BUFSTREAM_H

#include <stdint.h>

/* The calling convention of every function and callback. */
#if defined(_WIN32)
#define TVX_CALL __cdecl
#else
#define TVX_CALL
#endif

/* The smallest chunk_size that tarvexVideoInit accepts. */
enum { TVX_MIN_CHUNK_SIZE = 16 };

/* A byte stream, implemented and owned by the host.
 *
 * On the output stream the library calls only chunk_size, get_write_ptr, commit and info, from one
 * thread at a time: the host's, or the instance's pipeline thread. The host finishes and destroys
 * its stream itself, after tarvexVideoDone. A multipass store needs only info. */
typedef struct bufstream bufstream;
struct bufstream {
    int32_t(TVX_CALL* free_bytes)(bufstream* stream);
    /* Lends memory for at least `size` bytes until the next commit. Null fails the stream. */
    uint8_t*(TVX_CALL* get_write_ptr)(bufstream* stream, uint32_t size);
    /* Takes the first `size` bytes of the lent memory. A result other than `size` fails the
     * stream. */
    uint32_t(TVX_CALL* commit)(bufstream* stream, uint32_t size);
    uint32_t(TVX_CALL* put_bytes)(bufstream* stream, const uint8_t* source, uint32_t size);
    /* How many bytes the library should ask get_write_ptr for. */
    uint32_t(TVX_CALL* chunk_size)(bufstream* stream);
    /* A notification (BS_INFO_) or a request to a multipass store (MD_). For a notification,
     * `offset` plus the bytes committed so far is its position in the stream, the record is valid
     * during the call only, and the result is ignored. */
    int32_t(TVX_CALL* info)(bufstream* stream, uint32_t offset, uint32_t id, void* record,
                            uint32_t size);
    int32_t(TVX_CALL* spare_op)(bufstream* stream);
    void(TVX_CALL* finish)(bufstream* stream, int32_t abort);
    void(TVX_CALL* destroy)(bufstream* stream);

    /* The implementation's own; the library does not touch them in a host's stream. */
    void* chain_head;
    void(TVX_CALL* chain_notify)(void);
    int32_t stream_flags;
    void(TVX_CALL* extra_op)(void);
    void* stream_state;
};

/* Notifications. A start code is announced under its own value just before it is written. */
enum {
    BS_INFO_PICTURE_START = 0x100,   /* bs_picture_start_info */
    BS_INFO_USER_DATA = 0x1B2,       /* the first bytes of the user data, or null */
    BS_INFO_SEQUENCE_HEADER = 0x1B3, /* bs_sequence_info */
    BS_INFO_EXTENSION = 0x1B5,       /* no record */
    BS_INFO_SEQUENCE_END = 0x1B7,    /* no record */
    BS_INFO_GOP_HEADER = 0x1B8,      /* bs_gop_header_info */
    BS_INFO_PICTURE = 0xf0001,       /* bs_picture_info, once all its bytes are committed */
    BS_INFO_GOP = 0xf0008,           /* bs_gop_info, before the headers of every I picture */
    BS_INFO_FLUSH = 0xf0010,         /* only sent to the library's own memory streams */
    BS_INFO_FRAME_TAG = 0xf000000,   /* bs_frame_tag_info, before a picture with PF_FRAME_TAG */
    BS_INFO_FRAME = 0xf000001,       /* bs_frame_info, after every frame */
    BS_INFO_RAW_VBV = 0xf000002      /* bs_vbv_info, after every picture */
};

/* Requests to a multipass store. `offset` is a file number from 0 to 7, and the result is 0, or -1
 * for a failure. File 0 holds the records of the first pass, file 1 the plan of the second. */
enum {
    MD_OPEN_WRITE = 0x100001,       /* create or empty the file; fails when it is open */
    MD_OPEN_READ = 0x100002,        /* fails when the file is open or missing */
    MD_CLOSE = 0x100003,            /* also called on closed files */
    MD_WRITE = 0x100004,            /* append `size` bytes from `record` */
    MD_READ = 0x100005,             /* read `size` bytes into `record`; a short read fails */
    MD_REWIND = 0x100006,           /* back to the start */
    MD_DELETE = 0x100007,           /* delete a closed file now, and all others at finish */
    MD_DELETE_ON_FINISH = 0x100008, /* delete all files at finish */
    MD_SIZE = 0x100009              /* the size in bytes into the uint32_t at `record` */
};

/* Picture types in the records. */
enum { TVX_PICTURE_I = 1, TVX_PICTURE_P = 2, TVX_PICTURE_B = 3 };

/* bs_picture_info.header_flags: what stands in front of the picture's slices. */
enum {
    TVX_HEADER_SEQUENCE = 0x1,
    TVX_HEADER_GOP = 0x2,
    TVX_HEADER_SCAN_INFO = 0x4, /* the user data of Super Video CD I pictures */
    TVX_HEADER_SEQUENCE_USER_DATA = 0x8,
    TVX_HEADER_PICTURE_USER_DATA = 0x10
};

#pragma pack(push, 1)

typedef struct bs_sequence_info {
    int32_t video_type;
    int32_t frame_rate_code; /* of the settings; under pulldown the header carries another */
    int32_t bit_rate;
    int32_t max_bit_rate;
    int32_t pulldown;
    int32_t vbv_buffer_size; /* in units of 16384 bits */
} bs_sequence_info;

typedef struct bs_gop_header_info {
    int32_t size; /* of the four fields that follow: 16 */
    int32_t i_frame_distance;
    int32_t p_frame_distance;
    int32_t always_one[2];
    uint8_t reserved[128];
} bs_gop_header_info;

typedef struct bs_picture_start_info {
    int32_t picture_coding_type;
    int32_t temporal_reference;
    int32_t repeat_first_field;
    int32_t vbv_delay; /* in 90 kHz ticks, even where the header carries 0xFFFF */
    int32_t top_field_first;
    int32_t progressive_frame;
} bs_picture_start_info;

/* Offsets count bytes from the end of the previous picture; times are in 27 MHz ticks. */
typedef struct bs_picture_info {
    int32_t size; /* in bytes, with the headers in front and the stuffing behind */
    int16_t picture_type;
    int16_t header_flags;      /* TVX_HEADER_ */
    int16_t header_end_offset; /* where the picture's user data or first slice follows */
    int16_t start_code_offset; /* of the picture start code */
    int32_t i_offset;          /* I pictures: display time after the first frame of the GOP */
    int64_t decode_time;
    int64_t present_time;
} bs_picture_info;

typedef struct bs_gop_info {
    int32_t scene_cut;       /* 1 when a scene cut or the forced-frame list started the GOP */
    int32_t time_code_frame; /* the GOP's first frame plus temporal_offset */
    int32_t frame_number;    /* the GOP's first frame plus frame_number_offset */
    int32_t reserved;
} bs_gop_info;

typedef struct bs_frame_tag_info {
    int32_t tag[4]; /* frame_tag.tag */
    int32_t reserved[2];
} bs_frame_tag_info;

/* The PSNR fields (Y, Cb, Cr in dB) are 0 unless stats_level is set. */
typedef struct bs_frame_info {
    int32_t frames_in; /* frames handed in so far */
    int32_t frames_coded;
    uint8_t reserved1[16];
    double average_bit_rate;
    double reserved2;
    double psnr[3];
    double reserved3;
    double average_psnr[3]; /* over all frames coded */
    double overall_psnr;    /* likewise, over the three planes */
    double min_quant;       /* quantiser_scale_codes of the picture's macroblocks */
    double max_quant;
    double average_quant;
} bs_frame_info;

typedef struct bs_vbv_info {
    int32_t start_level; /* the buffer's fullness before the picture is taken out */
    int32_t end_level;   /* and after */
    int32_t reserved1;
    int32_t in_bits;     /* 1: the levels are bits; 0: percent of the buffer */
    int32_t buffer_size; /* in bits */
    uint8_t reserved2[28];
} bs_vbv_info;

#pragma pack(pop)

#endif
