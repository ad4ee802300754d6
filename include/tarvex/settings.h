/* The settings record of tarvexVideo, with the names of its codes and flags. */
#ifndef TARVEX_SETTINGS_H
#define TARVEX_SETTINGS_H

#include <stdint.h>

/* mpeg_v_settings.video_type: the delivery format. It chooses between MPEG-1 (the types marked
 * so) and MPEG-2 syntax, and the format rules of the settings check. Types 5 to 7 are invalid. */
enum {
    TVX_TYPE_MPEG1 = 0, /* MPEG-1 */
    TVX_TYPE_VCD = 1,   /* MPEG-1 */
    TVX_TYPE_MPEG2 = 2,
    TVX_TYPE_SVCD = 3,
    TVX_TYPE_DVD = 4,
    TVX_TYPE_DVB = 8,
    TVX_TYPE_MICROMV = 9,
    TVX_TYPE_DVHS = 10,
    TVX_TYPE_ATSC = 11,
    TVX_TYPE_ATSC_HDR = 12,
    TVX_TYPE_DVD_MPEG1 = 13, /* MPEG-1 */
    TVX_TYPE_DVD_VR = 14,
    TVX_TYPE_DVD_VR_MPEG1 = 15, /* MPEG-1 */
    TVX_TYPE_GENERIC_A = 16,    /* standard definition without format rules */
    TVX_TYPE_GENERIC_B = 17,    /* likewise */
    TVX_TYPE_HDV_HD1 = 18,
    TVX_TYPE_HDV_HD2 = 19,
    TVX_TYPE_D10_25 = 20,
    TVX_TYPE_D10_30 = 21,
    TVX_TYPE_D10_40 = 22,
    TVX_TYPE_D10_50 = 23,
    TVX_TYPE_CABLELABS = 24,
    TVX_TYPE_HD_DVD = 25,
    TVX_TYPE_BD = 26,
    TVX_TYPE_BD_HD = 27,
    /* From here on the stream always carries its quantiser matrices. */
    TVX_TYPE_IMX_25 = 28,
    TVX_TYPE_IMX_30 = 29,
    TVX_TYPE_IMX_40 = 30,
    TVX_TYPE_IMX_50 = 31,
    TVX_TYPE_XDCAM_1080_CBR_25 = 32,
    TVX_TYPE_XDCAM_1080_VBR_17 = 33,
    TVX_TYPE_XDCAM_1080_VBR_35 = 34,
    TVX_TYPE_XDCAM_540_CBR_12 = 35,
    TVX_TYPE_XDCAM_540_VBR_8 = 36,
    TVX_TYPE_XDCAM_540_VBR_17 = 37,
    /* From here on there are no format rules. */
    TVX_TYPE_XDCAM_720_VBR_35 = 38,
    TVX_TYPE_XDCAM_422_1080_CBR_50 = 39,
    TVX_TYPE_XDCAM_422_720_CBR_50 = 40,
    TVX_TYPE_XDCAM_EX_1920_VBR_35 = 41,
    TVX_TYPE_XDCAM_EX_1440_CBR_25 = 42,
    TVX_TYPE_XDCAM_EX_720_VBR_35 = 43
};

/* Preset codes of tarvexVideoDefaults. A bare TVX_TYPE_ value selects the same preset. */
enum {
    TVX_PRESET_MPEG1 = 0,
    TVX_PRESET_MPEG2 = 2,
    TVX_PRESET_VCD = 0x1000,
    TVX_PRESET_SVCD = 0x1001,
    TVX_PRESET_DVD = 0x1010,
    TVX_PRESET_DVD_MPEG1 = 0x1011,
    TVX_PRESET_DVD_VR = 0x1012,
    TVX_PRESET_DVD_VR_MPEG1 = 0x1013,
    TVX_PRESET_GENERIC_A = 0x1014,
    TVX_PRESET_GENERIC_B = 0x1015,
    TVX_PRESET_DVB = 0x1020,
    TVX_PRESET_MICROMV = 0x1021,
    TVX_PRESET_DVHS = 0x1022,
    TVX_PRESET_ATSC = 0x1023,
    TVX_PRESET_ATSC_HDR = 0x1024,
    TVX_PRESET_CABLELABS = 0x1025,
    TVX_PRESET_HDV_HD1 = 0x1030,
    TVX_PRESET_HDV_HD2 = 0x1031,
    TVX_PRESET_D10_25 = 0x1040,
    TVX_PRESET_D10_30 = 0x1041,
    TVX_PRESET_D10_40 = 0x1042,
    TVX_PRESET_D10_50 = 0x1043,
    TVX_PRESET_HD_DVD = 0x2000,
    TVX_PRESET_BD = 0x3000,
    TVX_PRESET_BD_HD = 0x3001,
    TVX_PRESET_IMX_25 = 0x10000,
    TVX_PRESET_IMX_30 = 0x10001,
    TVX_PRESET_IMX_40 = 0x10002,
    TVX_PRESET_IMX_50 = 0x10003,
    TVX_PRESET_XDCAM_1080_CBR_25 = 0x10100,
    TVX_PRESET_XDCAM_1080_VBR_17 = 0x10101,
    TVX_PRESET_XDCAM_1080_VBR_35 = 0x10102,
    TVX_PRESET_XDCAM_540_CBR_12 = 0x10103,
    TVX_PRESET_XDCAM_540_VBR_8 = 0x10104,
    TVX_PRESET_XDCAM_540_VBR_17 = 0x10105,
    TVX_PRESET_XDCAM_EX_1920_VBR_35 = 0x10110,
    TVX_PRESET_XDCAM_EX_1440_CBR_25 = 0x10111,
    TVX_PRESET_XDCAM_EX_720_VBR_35 = 0x10112,
    TVX_PRESET_XDCAM_1440_CBR_25 = 0x10113, /* the same as TVX_PRESET_XDCAM_1080_CBR_25 */
    TVX_PRESET_XDCAM_720_VBR_35 = 0x10114,
    TVX_PRESET_XDCAM_422_1080_CBR_50 = 0x10115,
    TVX_PRESET_XDCAM_422_720_CBR_50 = 0x10116
};

/* mpeg_v_settings.pulldown, which shows frames of frame_rate_code at their own rate. The "P" forms
 * belong to progressive sequences. 3:2 pulldown takes film of 23.976 or 24 Hz, which the stream
 * announces at 29.97 or 30 Hz, or in a progressive sequence at 59.94 or 60 Hz. 2:2 pulldown repeats
 * each frame of a progressive sequence of 25, 29.97 or 30 Hz, which the stream announces at twice
 * that rate; an interlaced one shows each frame as its two fields, at the settings' frame rate and
 * without repeated fields, whatever the rate. The settings check refuses the other pairs of
 * pulldown and frame rate (V305). */
enum {
    TVX_PULLDOWN_NONE = 0,
    TVX_PULLDOWN_32 = 1,
    TVX_PULLDOWN_23 = 2,
    TVX_PULLDOWN_32P = 4,
    TVX_PULLDOWN_23P = 5,
    TVX_PULLDOWN_22 = 6,
    TVX_PULLDOWN_22P = 7
};

/* mpeg_v_settings.frame_rate_code */
enum {
    TVX_FPS_23_976 = 1,
    TVX_FPS_24 = 2,
    TVX_FPS_25 = 3,
    TVX_FPS_29_97 = 4,
    TVX_FPS_30 = 5,
    TVX_FPS_50 = 6,
    TVX_FPS_59_94 = 7,
    TVX_FPS_60 = 8
};

/* mpeg_v_settings.aspect_ratio of MPEG-2 streams. MPEG-1 takes the pel aspect ratios 1 to 14. */
enum { TVX_ASPECT_SQUARE = 1, TVX_ASPECT_4_3 = 2, TVX_ASPECT_16_9 = 3, TVX_ASPECT_221_100 = 4 };

/* mpeg_v_settings.rate_mode. Any other value codes as TVX_RATE_VBR, but for a vbv_buffer_size of 0
 * counts as the modes that derive the buffer from bit_rate. */
enum {
    TVX_RATE_VBR = 0,       /* variable rate; constant quantiser when avg_bit_rate is 0 */
    TVX_RATE_CBR = 1,       /* constant rate */
    TVX_RATE_CQT = 2,       /* constant quantiser, modulated by each macroblock's activity */
    TVX_RATE_CQT_STRICT = 3 /* constant quantiser */
};

/* mpeg_v_settings.profile */
enum { TVX_PROFILE_HIGH = 1, TVX_PROFILE_MAIN = 4, TVX_PROFILE_SIMPLE = 5, TVX_PROFILE_422 = 7 };

/* mpeg_v_settings.level */
enum {
    TVX_LEVEL_HIGH = 4,
    TVX_LEVEL_HIGH_1440 = 6,
    TVX_LEVEL_MAIN = 8,
    TVX_LEVEL_LOW = 10,
    TVX_LEVEL_UNLIMITED = 15 /* with TVX_PROFILE_422 only: no level limit is checked */
};

/* mpeg_v_settings.chroma_format */
enum {
    TVX_CHROMA_420 = 1,
    TVX_CHROMA_422 = 2,
    TVX_CHROMA_444 = 3 /* only pictures that are handed in compressed */
};

/* mpeg_v_settings.load_intra_matrix and load_non_intra_matrix. Other bits are not read, nor is
 * TVX_LOAD_CHROMA_MATRIX in a 4:2:0 stream. */
enum { TVX_LOAD_LUMA_MATRIX = 0x1, TVX_LOAD_CHROMA_MATRIX = 0x2 };

/* mpeg_v_settings.feature_flags */
enum {
    TVX_FEATURE_MOTION_SCENE_CUTS = 0x10,      /* a badly predicted P picture starts a GOP */
    TVX_FEATURE_THUMBNAIL_SCENE_CUTS = 0x20,   /* look-ahead scene detection on thumbnails */
    TVX_FEATURE_CLOSED_GOPS = 0x40,            /* GOPs have no leading B pictures */
    TVX_FEATURE_LEADING_B_AT_START = 0x80,     /* the first GOP has leading B pictures too */
    TVX_FEATURE_ADAPTIVE_SMOOTHING = 0x100,    /* edge-preserving smoothing of strength mv_qscale */
    TVX_FEATURE_STUDIO_RANGE_INPUT = 0x200,    /* packed pictures are already in studio range */
    TVX_FEATURE_HISTOGRAM_SCENE_CUTS = 0x800,  /* look-ahead scene detection on histograms */
    TVX_FEATURE_DVD_GOP_CHECKS = 0x10000,      /* scene cuts respect the lengths of DVD units */
    TVX_FEATURE_NO_THREADS = 0x20000,          /* frames are coded within the frame call */
    TVX_FEATURE_INPUT_TOP_FIRST = 0x100000,    /* the default for PF_TOP_FIELD_FIRST */
    TVX_FEATURE_INPUT_BOTTOM_FIRST = 0x200000, /* the default for PF_BOTTOM_FIELD_FIRST */
    TVX_FEATURE_CONSTANT_FRAME_SIZE = 0x1000000, /* every picture has the same size (D10) */
    TVX_FEATURE_TIME_CODE_DATA = 0x2000000,      /* time-code user data in every picture */
    TVX_FEATURE_QUANT_FLOOR = 0x4000000 /* busy macroblocks never get the finest quantisers */
};

/* The mode argument of tarvexVideoPerformance. The first two take levels 0 to 31, and a level
 * outside them as the nearest; each sets search_method, mv_qscale and the ranges. A range is given
 * for one picture distance: a P picture M pictures away gets M times it, up to the largest that
 * the stream allows (63 in the MPEG-1 types and at the low level, 127 otherwise), and every range
 * is at least one pixel for each picture distance. */
enum {
    /* Search methods 4 to 11, one more every four levels, with half pels; mv_qscale 7, from level
     * 16 up 5. Ranges of about (level + 1) / 512 of each side, growing twice as fast from level 23
     * up: 25 by 21 at level 16 in 720 x 576. */
    TVX_PERFORMANCE_QUALITY = 0,
    /* Search method 0 at level 0, 1 at level 1, 2 at levels 2 to 6 and one more every five levels
     * after them, up to 7 at levels 27 to 31; with half pels from level 20 up. Up to level 7
     * mv_qscale 9 and ranges of 1; above it mv_qscale 12 and ranges of about (level - 7) / 1024 of
     * each side: 9 by 8 at level 20 in 720 x 576. */
    TVX_PERFORMANCE_SPEED = 1,
    /* Only the ranges change: the level is the range of the longer side in pixels, and the shorter
     * side gets its share of it, so that level 8 in 720 x 576 gives 8 by 6, and P pictures three
     * pictures away 24 by 18. Level 0 counts as 1. */
    TVX_PERFORMANCE_RANGES_ONLY = 2
};

/* The value of mpeg_v_settings.search_method for a method (0 to 17) and its half-pel flag. Of other
 * values bits 6 and 7 are not read, and the methods 18 to 31 search as method 16. */
#define TVX_SEARCH_METHOD(method, half_pel) ((uint8_t)((method) << 1 | ((half_pel) ? 1 : 0)))

/* The value of mpeg_v_settings.max_quant or cqt_quant for one quantiser (1 to 31) per picture
 * type. A plain number from 1 to 31 serves all three types. A value above 255 is read as made by
 * this macro, without its lowest byte. Each quantiser below 1 counts as 1 and each above 31 as 31:
 * 0 as 1 in either field, so that a packed value must name all three. */
#define TVX_QUANTISERS(i, p, b) ((uint32_t)(i) << 8 | (uint32_t)(p) << 16 | (uint32_t)(b) << 24)

/* Options of tarvexVideoChkSettings. */
enum {
    CHK_OPT_SYNTAX_ONLY = 0x1, /* leave out the rules of the delivery format */
    CHK_OPT_ALL = 0x2          /* print every broken rule, not only the first */
};

/* The first result code of each class of rules; a result is its class plus a small item number.
 * Only results from CHK_SYNTAX up keep tarvexVideoNew from making an instance. */
enum {
    CHK_VCD = 0x100,
    CHK_SVCD = 0x800,
    CHK_DVD = 0x4000,
    CHK_DVB = 0x12000,
    CHK_MICROMV = 0x13000,
    CHK_DVHS = 0x14000,
    CHK_ATSC = 0x15000,
    CHK_HDV = 0x16000,
    CHK_CABLELABS = 0x17000,
    CHK_XDCAM = 0x18000,
    CHK_IMX = 0x18500,
    CHK_HDDVD = 0x19000,
    CHK_BD = 0x19500,
    CHK_SYNTAX = 0x20000
};

#pragma pack(push, 1)

/* The f_codes, and the search ranges in pixels, of one picture distance. An f_code f allows ranges
 * up to (4 << f) - 1. */
typedef struct mpeg_v_motion_data {
    int32_t forw_hor_f_code;
    int32_t forw_vert_f_code;
    int32_t sxf;
    int32_t syf;
    int32_t back_hor_f_code;
    int32_t back_vert_f_code;
    int32_t sxb;
    int32_t syb;
} mpeg_v_motion_data;

/* Everything that describes a stream: 877 bytes, the same on every system. Start from
 * tarvexVideoDefaults. Fields without a comment are the syntax elements of ISO/IEC 13818-2 of that
 * name; the tables of three hold the values for I, P and B pictures. */
typedef struct mpeg_v_settings {
    int32_t video_type; /* TVX_TYPE_ */
    int32_t pulldown;   /* TVX_PULLDOWN_ */
    /* MPEG-1 constrained_parameters_flag; 0 for MPEG-2. The check holds such a stream to the limits
     * of ISO/IEC 11172-2: at most 768x576 and 396 macroblocks, 9900 macroblocks and 30 pictures
     * a second, a constant rate of at most 1856000 bit/s, a VBV buffer of 20 and f_codes of 4. */
    int32_t constrained_parameters;
    int32_t i_frame_distance;    /* N: 1 to 128 */
    int32_t p_frame_distance;    /* M: 1 to 8, at most N */
    int32_t drop_frame;          /* drop-frame time codes where the frame rate allows them */
    int32_t temporal_offset;     /* added to frame numbers in time codes and time stamps */
    int32_t closed_gop_interval; /* every n-th GOP is closed; 0: only the first */
    int32_t single_field_input;  /* use the first field of each picture and interpolate the other */
    int32_t frame_skip_interval; /* every n-th frame handed in is dropped; 0: none */
    uint32_t feature_flags;      /* TVX_FEATURE_ */
    int32_t fieldpic;            /* checked, but the encoder always codes frame pictures, and
                                  * warns "FIELD_PICTURE : UNSUPPORTED" for values but 0 and 1 */
    int32_t aspect_ratio;        /* TVX_ASPECT_ */
    int32_t frame_rate_code;     /* TVX_FPS_ */
    double frame_rate;           /* written by the presets for the host; never read */
    double bit_rate;             /* bit/s at constant rate */
    double max_bit_rate;         /* peak bit/s in the other modes */
    /* Coarsest quantiser (TVX_QUANTISERS) of the rate control; 0, or a value with the sign bit
     * set: no limit, as 31. A picture that would not fit the VBV buffer is coded coarser still, up
     * to 31. The constant-quantiser modes do not read it. */
    uint32_t max_quant;
    /* In units of 16384 bits. 0: derived from the rate (max_bit_rate under TVX_RATE_VBR, bit_rate
     * in the other modes), within the limit of the level, or of constrained parameters; the types
     * VCD, SVCD, DVD, DVD_MPEG1 and DVD_VR_MPEG1 take the size of their format. */
    int32_t vbv_buffer_size;
    int32_t rate_mode;             /* TVX_RATE_ */
    uint32_t cqt_quant;            /* quantiser of the constant-quantiser modes (TVX_QUANTISERS),
                                    * 1 to 31 */
    int32_t write_sequence_header; /* repeat the sequence header before every GOP */
    int32_t write_sequence_end;    /* end the stream with sequence_end_code */
    int32_t profile;               /* TVX_PROFILE_ */
    int32_t level;                 /* TVX_LEVEL_ */
    int32_t progressive_sequence;
    int32_t chroma_format;    /* TVX_CHROMA_ */
    int32_t min_gop_distance; /* shortest GOP that a scene cut may leave; 0: derived */
    /* Entry 0 serves P pictures, entry d the B picture d frames behind its forward reference. */
    mpeg_v_motion_data motion_data[8];
    uint8_t reserved2[12];
    int32_t video_format;
    int32_t color_primaries;
    int32_t transfer_characteristics;
    int32_t matrix_coefficients;
    /* The size of the area to show; 0 shows the whole width or height of the picture. */
    int32_t display_horizontal_size;
    int32_t display_vertical_size;
    int32_t write_sequence_display_extension; /* write the six fields above (MPEG-2) */
    int32_t smooth_strength;                  /* 3x3 smoothing of the source; off at 0 and
                                               * below, else the low four bits are the strength:
                                               * 0 (the lightest, as at 16) to 15 */
    int32_t bit_target_reduction;             /* percent taken off every picture's bit target,
                                               * 0 to 100; above 100 as 100, and a negative
                                               * value adds that percent instead */
    int32_t load_intra_matrix;                /* TVX_LOAD_ */
    int32_t load_non_intra_matrix;            /* TVX_LOAD_ */
    int32_t dc_precision;                     /* intra_dc_precision: 0 to 3 for 8 to 11 bits */
    int32_t topfirst;                         /* top_field_first */
    int32_t frame_pred_dct_tab[3];            /* frame_pred_frame_dct */
    int32_t spare_tab[3];                     /* not read */
    int32_t qscale_tab[3];                    /* q_scale_type */
    int32_t intravlc_tab[3];                  /* intra_vlc_format */
    int32_t altscan_tab[3];                   /* alternate_scan */
    int32_t repeatfirst;                      /* repeat_first_field */
    int32_t progressive_frame;
    int32_t reserved3[3];
    int32_t r;               /* pictures over which variable rate is averaged; 0: 200 */
    int32_t d0i;             /* first quantiser correction of I pictures in percent; 0: 100 */
    int32_t d0p;             /* likewise for P pictures */
    int32_t d0b;             /* likewise for B pictures */
    int32_t avg_act;         /* not read: it has no effect */
    int32_t fixed_vbv_delay; /* write vbv_delay as 0xFFFF; follows rate_mode: 0 with
                              * TVX_RATE_CBR and 1 with any other, or tarvexVideoNew refuses
                              * the record (V159) */
    /* How much of the VBV buffer is still empty when decoding starts: a percentage, or with the
     * sign bit set a number of bits in the low 31 bits. The buffer is kept at most 15/16 full, and
     * a start above that lies half the amount below 15/16 instead: 0 starts 15/16 full. */
    int32_t vbv_fullness_percent;
    int32_t padding_option; /* variable rate: pad pictures to this percentage of their target */
    /* The matrices are in row order, and an entry of 0 counts as 1. The first entry of an intra
     * matrix is written as 8 whatever it holds: the DC term has a quantiser of its own. */
    uint8_t intra_matrix[64];
    uint8_t non_intra_matrix[64];
    uint8_t chroma_intra_matrix[64];
    uint8_t chroma_non_intra_matrix[64];
    uint8_t search_method;          /* TVX_SEARCH_METHOD */
    int32_t align_log2;             /* 1 to 10: pad pictures to multiples of 2^n bytes;
                                     * any other value pads none */
    int32_t embed_svcd_user_blocks; /* must be 1 for Super Video CD */
    double avg_bit_rate;            /* average bit/s at variable rate */
    double min_bit_rate;            /* least bit/s at variable rate */
    int32_t stats_level;            /* 1: measure PSNR; 2: also print it for every frame */
    int32_t reserved4;
    int32_t me_enable; /* motion estimation; 0 counts as 1 */
    /* Quantiser that prices vectors in the search, up to 1024 (higher as 1024); 0 and below: by
     * activity. Also the strength of TVX_FEATURE_ADAPTIVE_SMOOTHING: off at 0 and below, at most
     * 1000. */
    int32_t mv_qscale;
    int32_t reserved5;
    /* Write a picture display extension with the two offsets in every picture of an MPEG-2 stream
     * that writes the sequence display extension; without it, or in MPEG-1, the offsets are not
     * written and not read. */
    int32_t frame_centre_offsets;
    /* In 1/16 sample, from -32768 to 32767; the check refuses others where they are written (V306,
     * V307). */
    int32_t frame_centre_horizontal_offset;
    int32_t frame_centre_vertical_offset;
    int32_t horizontal_size;
    int32_t vertical_size;
} mpeg_v_settings;

#pragma pack(pop)

#endif
