// Hosts, the settings dialog and multiplexers rely on these layouts, byte for byte.
#include <tarvex/video.h>

#include <cstddef>

// The size is odd, and a size is a multiple of its type's alignment, so the record has an
// alignment of 1: no padding at its end, and no promise that its address suits an int or a double.
// These checks run at compile time and cost nothing afterwards.
static_assert(sizeof(mpeg_v_settings) == 877);
static_assert(offsetof(mpeg_v_settings, video_type) == 0x000);
static_assert(offsetof(mpeg_v_settings, pulldown) == 0x004);
static_assert(offsetof(mpeg_v_settings, constrained_parameters) == 0x008);
static_assert(offsetof(mpeg_v_settings, i_frame_distance) == 0x00C);
static_assert(offsetof(mpeg_v_settings, p_frame_distance) == 0x010);
static_assert(offsetof(mpeg_v_settings, drop_frame) == 0x014);
static_assert(offsetof(mpeg_v_settings, temporal_offset) == 0x018);
static_assert(offsetof(mpeg_v_settings, closed_gop_interval) == 0x01C);
static_assert(offsetof(mpeg_v_settings, single_field_input) == 0x020);
static_assert(offsetof(mpeg_v_settings, frame_skip_interval) == 0x024);
static_assert(offsetof(mpeg_v_settings, feature_flags) == 0x028);
static_assert(offsetof(mpeg_v_settings, fieldpic) == 0x02C);
static_assert(offsetof(mpeg_v_settings, aspect_ratio) == 0x030);
static_assert(offsetof(mpeg_v_settings, frame_rate_code) == 0x034);
// Eight bytes lie between this offset and the next, and again up to `max_bit_rate` and
// `max_quant`. Narrowing one of these fields to four bytes would pull everything behind it
// forward.
static_assert(offsetof(mpeg_v_settings, frame_rate) == 0x038);
static_assert(offsetof(mpeg_v_settings, bit_rate) == 0x040);
static_assert(offsetof(mpeg_v_settings, max_bit_rate) == 0x048);
static_assert(offsetof(mpeg_v_settings, max_quant) == 0x050);
static_assert(offsetof(mpeg_v_settings, vbv_buffer_size) == 0x054);
static_assert(offsetof(mpeg_v_settings, rate_mode) == 0x058);
static_assert(offsetof(mpeg_v_settings, cqt_quant) == 0x05C);
static_assert(offsetof(mpeg_v_settings, write_sequence_header) == 0x060);
static_assert(offsetof(mpeg_v_settings, write_sequence_end) == 0x064);
static_assert(offsetof(mpeg_v_settings, profile) == 0x068);
static_assert(offsetof(mpeg_v_settings, level) == 0x06C);
static_assert(offsetof(mpeg_v_settings, progressive_sequence) == 0x070);
static_assert(offsetof(mpeg_v_settings, chroma_format) == 0x074);
static_assert(offsetof(mpeg_v_settings, min_gop_distance) == 0x078);
// The table spans 0x17C - 0x07C = 256 bytes. A change to its element type or its dimensions shows
// up in the check of the next field.
static_assert(offsetof(mpeg_v_settings, motion_data) == 0x07C);
// Reserved space is part of the layout: these 12 bytes keep `video_format` at 0x188. A field can
// take over some of them only if the rest still adds up to 12.
static_assert(offsetof(mpeg_v_settings, reserved2) == 0x17C);
static_assert(offsetof(mpeg_v_settings, video_format) == 0x188);
static_assert(offsetof(mpeg_v_settings, color_primaries) == 0x18C);
static_assert(offsetof(mpeg_v_settings, transfer_characteristics) == 0x190);
static_assert(offsetof(mpeg_v_settings, matrix_coefficients) == 0x194);
static_assert(offsetof(mpeg_v_settings, display_horizontal_size) == 0x198);
static_assert(offsetof(mpeg_v_settings, display_vertical_size) == 0x19C);
static_assert(offsetof(mpeg_v_settings, write_sequence_display_extension) == 0x1A0);
static_assert(offsetof(mpeg_v_settings, smooth_strength) == 0x1A4);
static_assert(offsetof(mpeg_v_settings, bit_target_reduction) == 0x1A8);
static_assert(offsetof(mpeg_v_settings, load_intra_matrix) == 0x1AC);
static_assert(offsetof(mpeg_v_settings, load_non_intra_matrix) == 0x1B0);
static_assert(offsetof(mpeg_v_settings, dc_precision) == 0x1B4);
static_assert(offsetof(mpeg_v_settings, topfirst) == 0x1B8);
// Five tables of 12 bytes each follow one another from here, the spare one included, and end at
// 0x1BC + 5 * 12 = 0x1F8, where `repeatfirst` begins.
static_assert(offsetof(mpeg_v_settings, frame_pred_dct_tab) == 0x1BC);
static_assert(offsetof(mpeg_v_settings, spare_tab) == 0x1C8);
static_assert(offsetof(mpeg_v_settings, qscale_tab) == 0x1D4);
static_assert(offsetof(mpeg_v_settings, intravlc_tab) == 0x1E0);
static_assert(offsetof(mpeg_v_settings, altscan_tab) == 0x1EC);
static_assert(offsetof(mpeg_v_settings, repeatfirst) == 0x1F8);
static_assert(offsetof(mpeg_v_settings, progressive_frame) == 0x1FC);
static_assert(offsetof(mpeg_v_settings, reserved3) == 0x200);
static_assert(offsetof(mpeg_v_settings, r) == 0x20C);
static_assert(offsetof(mpeg_v_settings, d0i) == 0x210);
static_assert(offsetof(mpeg_v_settings, d0p) == 0x214);
static_assert(offsetof(mpeg_v_settings, d0b) == 0x218);
static_assert(offsetof(mpeg_v_settings, avg_act) == 0x21C);
static_assert(offsetof(mpeg_v_settings, fixed_vbv_delay) == 0x220);
static_assert(offsetof(mpeg_v_settings, vbv_fullness_percent) == 0x224);
static_assert(offsetof(mpeg_v_settings, padding_option) == 0x228);
// Four matrices of 64 bytes each, so an entry has one byte if there are 64 of them. They end at
// 0x22C + 4 * 0x40 = 0x32C.
static_assert(offsetof(mpeg_v_settings, intra_matrix) == 0x22C);
static_assert(offsetof(mpeg_v_settings, non_intra_matrix) == 0x26C);
static_assert(offsetof(mpeg_v_settings, chroma_intra_matrix) == 0x2AC);
static_assert(offsetof(mpeg_v_settings, chroma_non_intra_matrix) == 0x2EC);
// One byte wide, which makes the offset of every later field checked here odd. With default
// packing the compiler would insert padding after it, and the checks from `align_log2` on would
// fail.
static_assert(offsetof(mpeg_v_settings, search_method) == 0x32C);
static_assert(offsetof(mpeg_v_settings, align_log2) == 0x32D);
static_assert(offsetof(mpeg_v_settings, embed_svcd_user_blocks) == 0x331);
// An eight-byte span at an odd offset. Read and write such fields through the record itself: an
// ordinary pointer or reference to one would be misaligned.
static_assert(offsetof(mpeg_v_settings, avg_bit_rate) == 0x335);
static_assert(offsetof(mpeg_v_settings, min_bit_rate) == 0x33D);
static_assert(offsetof(mpeg_v_settings, stats_level) == 0x345);
static_assert(offsetof(mpeg_v_settings, reserved4) == 0x349);
static_assert(offsetof(mpeg_v_settings, me_enable) == 0x34D);
static_assert(offsetof(mpeg_v_settings, mv_qscale) == 0x351);
static_assert(offsetof(mpeg_v_settings, reserved5) == 0x355);
static_assert(offsetof(mpeg_v_settings, frame_centre_offsets) == 0x359);
static_assert(offsetof(mpeg_v_settings, frame_centre_horizontal_offset) == 0x35D);
static_assert(offsetof(mpeg_v_settings, frame_centre_vertical_offset) == 0x361);
static_assert(offsetof(mpeg_v_settings, horizontal_size) == 0x365);
// The last field checked starts at 873, and the four bytes from there complete the 877 of the
// whole record. Anything appended after it changes the size.
static_assert(offsetof(mpeg_v_settings, vertical_size) == 0x369);

// For these records the total alone is checked. Two fields of equal size that trade places would
// leave it unchanged, so keep the order of the fields when editing them.
static_assert(sizeof(bs_sequence_info) == 24);
static_assert(sizeof(bs_gop_header_info) == 148);
static_assert(sizeof(bs_picture_start_info) == 24);
static_assert(sizeof(bs_gop_info) == 16);
static_assert(sizeof(bs_frame_tag_info) == 24);
static_assert(sizeof(picture_report) == 60);

// This check and those down to `continuation_record` stand outside the conditional block, so they
// must hold for 32-bit and 64-bit pointers alike. Offsets that are multiples of 8 help: an
// eight-byte field lands there whether the platform aligns it to 4 bytes or to 8.
static_assert(sizeof(bs_picture_info) == 32);
static_assert(offsetof(bs_picture_info, header_end_offset) == 8);
static_assert(offsetof(bs_picture_info, decode_time) == 16);

static_assert(sizeof(bs_frame_info) == 128);
// The checked offsets split the record into spans of 24, 16, 32, 32 and 24 bytes, 128 together. A
// field that grows within one span moves all the later ones.
static_assert(offsetof(bs_frame_info, average_bit_rate) == 24);
static_assert(offsetof(bs_frame_info, psnr) == 40);
static_assert(offsetof(bs_frame_info, average_psnr) == 72);
static_assert(offsetof(bs_frame_info, min_quant) == 104);

static_assert(sizeof(bs_vbv_info) == 48);
static_assert(offsetof(bs_vbv_info, buffer_size) == 16);

// Counted in pointers, since the size follows the pointer width: 56 bytes with 32-bit pointers,
// 112 with 64-bit ones. One more entry breaks the check on both.
static_assert(sizeof(bufstream) == 14 * sizeof(void*));
// Both offsets are the same at either pointer width, so a pointer placed before `reference` needs
// care: it takes four bytes on one platform and eight on the other.
static_assert(offsetof(continuation_record, start_frame) == 8);
static_assert(offsetof(continuation_record, reference) == 32);

// Where pointers have 32 bits, every field of a record is one word.
#if UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(mpeg_v_frame) == 32);
// Eleven words, of which `stride` is the ninth, at 8 * 4 = 32. With wider pointers these numbers
// would differ, which is why the checks are conditional.
static_assert(sizeof(host_frame) == 44 && offsetof(host_frame, stride) == 32);
static_assert(sizeof(user_data_rec) == 16);
static_assert(sizeof(raw_picture_rec) == 20);
// Twelve words; `tm_class` is the ninth, with 16 bytes from its start to the end of the record.
static_assert(sizeof(analysis_hook) == 48 && offsetof(analysis_hook, tm_class) == 32);
static_assert(sizeof(picture_report_hook) == 16);
#endif
