/*
 * Turns a preset code or video type into a complete settings record. A constexpr table holds a row
 * for each format, and `set_preset` finds the row and lays its values down in layers: defaults for
 * the broadcast system, the row's columns, the row's own function if it has one, and last the
 * values computed from the rest. Each layer may overwrite the one before and reads fields that it
 * left, so the order of the calls is part of the result. The record is the only state that the
 * steps share, and the table is never changed.
 */
#include "settings/presets.h"

#include "core/sequence_params.h"
#include "settings/performance.h"
#include "settings/settings_view.h"

#include <algorithm>
#include <array>

namespace tarvex {
namespace {

// A value for 25 Hz and one for 29.97 Hz, or one for both.
template <class T>
struct by_system {
    T pal, ntsc;

    // Not explicit, so that a table row can give a plain value such as 720 or `TVX_ASPECT_16_9`
    // where both systems agree.
    constexpr by_system(T both) : pal(both), ntsc(both) {}
    constexpr by_system(T for_pal, T for_ntsc) : pal(for_pal), ntsc(for_ntsc) {}
    constexpr T in(bool is_pal) const { return is_pal ? pal : ntsc; }
};

// The coded picture size. `set_columns` copies it to the display size too, so a format that is
// shown at another width has to correct that in its own function.
struct raster {
    int width;
    by_system<int> height;
    by_system<int> aspect_ratio;
};

constexpr raster sif{352, {288, 240}, {8, 12}}; // the MPEG-1 pel aspect ratios of a 4:3 picture
constexpr raster sd_480{480, {576, 480}, TVX_ASPECT_4_3};
constexpr raster sd_528{528, {576, 480}, TVX_ASPECT_4_3};
constexpr raster sd{720, {576, 480}, TVX_ASPECT_4_3};
constexpr raster sd_tall{720, {608, 512}, TVX_ASPECT_4_3}; // with 32 lines of vertical blanking
constexpr raster hd_720{1280, 720, TVX_ASPECT_16_9};
constexpr raster hd_540{1440, 540, TVX_ASPECT_16_9};
constexpr raster hd_1440{1440, 1080, TVX_ASPECT_16_9};
constexpr raster hd_1920{1920, 1080, TVX_ASPECT_16_9};

struct gop_shape {
    by_system<int> n;
    int m;
};

// 12 pictures at 25 Hz last 0.48 s and 15 at 29.97 Hz about 0.5 s. The count doesn't follow a
// doubled frame rate: in the 720-line rows that run at 50 Hz the same 12 pictures last 0.24 s.
constexpr gop_shape half_second{{12, 15}, 3};
constexpr gop_shape intra_only{1, 1};

// The MPEG-1 rows carry a point as well, because `set_columns` copies these fields for every row.
struct conformance_point {
    int profile, level, chroma_format;
};

constexpr conformance_point mp_ml{TVX_PROFILE_MAIN, TVX_LEVEL_MAIN, TVX_CHROMA_420};
constexpr conformance_point mp_h14{TVX_PROFILE_MAIN, TVX_LEVEL_HIGH_1440, TVX_CHROMA_420};
constexpr conformance_point mp_hl{TVX_PROFILE_MAIN, TVX_LEVEL_HIGH, TVX_CHROMA_420};
constexpr conformance_point p422_ml{TVX_PROFILE_422, TVX_LEVEL_MAIN, TVX_CHROMA_422};
constexpr conformance_point p422_hl{TVX_PROFILE_422, TVX_LEVEL_HIGH, TVX_CHROMA_422};

// A preset names all three rates, so that a host can switch the mode and keep the rest.
struct bit_rates {
    int mode, constant, average, peak;
};

// clang-format off
constexpr bit_rates cbr(int rate, int average, int peak) { return {TVX_RATE_CBR, rate, average, peak}; }
constexpr bit_rates vbr(int rate, int average, int peak) { return {TVX_RATE_VBR, rate, average, peak}; }
// For formats whose three rates are equal, such as the D10 rows.
constexpr bit_rates cbr(int rate)                        { return cbr(rate, rate, rate); }
// Takes the average first and uses it for the constant rate too: `vbr(6'000'000, 9'500'000)` gives
// 6'000'000 constant, 6'000'000 average and 9'500'000 peak. The form with three arguments starts
// with the constant rate instead, so adding an argument shifts the meaning of the others.
constexpr bit_rates vbr(int average, int peak)           { return vbr(average, average, peak); }
// clang-format on

enum class search {
    tuned, // the middle quality level, with ranges that follow the picture size
    narrow // the strongest method over a short range
};

// The numbers are the video_format codes of the MPEG-2 sequence display extension, so they must
// not be renumbered. The enum is unscoped so that a value converts to the integer field.
enum video_format : int { component_video = 0, pal_video = 1, ntsc_video = 2 };

// clang-format off
constexpr std::array<uint8_t, 64> sloped_non_intra_matrix{
    16, 16, 17, 19, 20, 21, 22, 23,
    16, 16, 18, 20, 21, 22, 23, 24,
    17, 18, 19, 21, 22, 23, 24, 25,
    19, 20, 21, 22, 23, 24, 25, 27,
    20, 21, 22, 23, 24, 25, 27, 29,
    21, 22, 23, 24, 25, 27, 29, 31,
    22, 23, 24, 25, 27, 29, 31, 33,
    23, 24, 25, 27, 29, 31, 33, 35};
// clang-format on

void set_colour(mpeg_v_settings& s, colour value)
{
    // One value can serve all three fields because the MPEG-2 code tables give these systems the
    // same number in each. The NTSC defaults mix two values, which is why `set_base_values`
    // doesn't use this function.
    s.color_primaries = s.transfer_characteristics = s.matrix_coefficients = value;
}

// The flags belong together: a progressive sequence holds only progressive frames, and MPEG-2 then
// asks for frame prediction and frame DCT in every picture type. Setting the sequence flag alone
// would give a contradictory record.
void set_progressive(mpeg_v_settings& s)
{
    s.progressive_sequence = s.progressive_frame = 1;
    s.frame_pred_dct_tab[0] = s.frame_pred_dct_tab[1] = s.frame_pred_dct_tab[2] = 1;
}

// Undoes the alternate scan that `set_base_values` chooses for types other than MPEG-1, so it has
// an effect only after that call.
void set_zigzag_scan(mpeg_v_settings& s)
{
    s.altscan_tab[0] = s.altscan_tab[1] = s.altscan_tab[2] = 0;
}

// Replaces only the code. `frame_rate` follows because `set_derived_values` computes it after the
// row's function has run.
void set_double_frame_rate(mpeg_v_settings& s, bool pal)
{
    s.frame_rate_code = pal ? TVX_FPS_50 : TVX_FPS_59_94;
}

// Presumes interlaced video with the top field first, so the progressive formats that build on it
// must clear `topfirst` afterwards. The feature flag is added with an OR, which lets callers add
// their own.
void set_hd_camcorder(mpeg_v_settings& s)
{
    set_colour(s, bt_709);
    s.video_format = component_video;
    s.write_sequence_display_extension = 1;
    s.topfirst = 1;
    s.feature_flags |= TVX_FEATURE_LEADING_B_AT_START;
}

// What single formats ask for beyond the columns of the table.

void sd_colour(mpeg_v_settings& s, bool pal)
{
    // For PAL this repeats the defaults. Only NTSC changes, from the BT.470 values to SMPTE 170M.
    set_colour(s, pal ? bt_470_bg : smpte_170m);
}

// The unused parameter keeps the signature that the `particulars` pointer of a row needs.
void hd_colour(mpeg_v_settings& s, bool /*pal*/)
{
    set_colour(s, bt_709);
}

void video_cd(mpeg_v_settings& s, bool /*pal*/)
{
    // Also limits the search: `set_motion_data` runs later and reads this flag to stop the f_codes
    // at `constrained_f_code`.
    s.constrained_parameters = 1;
    s.load_intra_matrix = s.load_non_intra_matrix = TVX_LOAD_LUMA_MATRIX;
}

void super_video_cd(mpeg_v_settings& s, bool /*pal*/)
{
    s.embed_svcd_user_blocks = 1;
    // The picture is coded 480 wide but shown at 720, so this overrides the display width that
    // `set_columns` took from the raster.
    s.display_horizontal_size = sd.width;
    s.dc_precision = 0;
    s.load_intra_matrix = s.load_non_intra_matrix = TVX_LOAD_LUMA_MATRIX;
}

void d_vhs(mpeg_v_settings& s, bool pal)
{
    set_colour(s, bt_709);
    set_progressive(s);
    set_zigzag_scan(s);
    set_double_frame_rate(s, pal);
}

// Unlike `d_vhs` this keeps the 25 or 29.97 Hz of the defaults, although both use the 720-line
// raster.
void hdv_hd1(mpeg_v_settings& s, bool /*pal*/)
{
    set_colour(s, bt_709);
    set_progressive(s);
    set_zigzag_scan(s);
    // Raises `min_gop_distance` as well, from 3 to 4 with this row's `m` of 3.
    s.closed_gop_interval = 1;
}

void hdv_hd2(mpeg_v_settings& s, bool /*pal*/)
{
    set_hd_camcorder(s);
    // Overrides the 1 from `set_base_values`, which the other presets keep.
    s.write_sequence_end = 0;
}

// Serves rows whose pictures are all intra at a constant rate. At 50'000'000 bits a second and 25
// Hz, each picture's share is 2'000'000 bits, or 250'000 bytes.
void d10(mpeg_v_settings& s, bool /*pal*/)
{
    set_zigzag_scan(s);
    s.dc_precision = 2;
    s.topfirst = 1;
    s.write_sequence_display_extension = 1;
    s.feature_flags |= TVX_FEATURE_CONSTANT_FRAME_SIZE | TVX_FEATURE_TIME_CODE_DATA;
}

void xdcam(mpeg_v_settings& s, bool /*pal*/)
{
    set_hd_camcorder(s);
    s.feature_flags |= TVX_FEATURE_TIME_CODE_DATA;
}

// The 540-line forms are progressive, as their delivery-format check asks; a progressive
// sequence that repeats no field has top_field_first 0 (ISO/IEC 13818-2).
void xdcam_540(mpeg_v_settings& s, bool pal)
{
    xdcam(s, pal);
    set_progressive(s);
    // Must follow the call of `xdcam`, which sets the field to 1.
    s.topfirst = 0;
}

// Differs from `xdcam_540` in the doubled frame rate: 50 or 59.94 Hz instead of 25 or 29.97.
void xdcam_720(mpeg_v_settings& s, bool pal)
{
    xdcam(s, pal);
    set_progressive(s);
    set_double_frame_rate(s, pal);
    s.topfirst = 0;
}

// The rows are initialized by position, so a new field in the middle would shift the values after
// it in every row. `particulars` stands last with a default, so that a row without special needs
// can leave it out.
struct preset {
    int video_type;
    int code;
    by_system<const char*> name;
    raster picture;
    gop_shape gop;
    conformance_point conformance;
    bit_rates rates;
    by_system<int> vbv_buffer_size;
    uint32_t cqt_quant;
    search motion;
    void (*particulars)(mpeg_v_settings&, bool pal) = nullptr;
};

constexpr by_system<const char*> d10_name{"MPEG-2 D10 PAL video", "MPEG-2 D10 NTSC video"};
constexpr by_system<const char*> xdcam_name{"MPEG-2 XDCAM video"};
// Makes `set_preset` return null for the generic rows, and so for a code that has no row.
constexpr by_system<const char*> no_name{nullptr};

using enum search;

// The last row also serves every code that has none.
// clang-format off
constexpr auto presets = std::to_array<preset>({
    {TVX_TYPE_MPEG1, TVX_PRESET_MPEG1, {"MPEG-1 PAL video", "MPEG-1 NTSC video"},
     sif, {15, 3}, mp_ml, cbr(1'700'000, 1'700'000, 1'856'000), 0, 6, narrow},
    {TVX_TYPE_VCD, TVX_PRESET_VCD, {"MPEG-1 VideoCD PAL video", "MPEG-1 VideoCD NTSC video"},
     sif, {{15, 18}, 3}, mp_ml, cbr(1'150'000, 1'140'000, 1'151'929), 20, 8, tuned, video_cd},
    {TVX_TYPE_MPEG2, TVX_PRESET_MPEG2, {"MPEG-2 PAL video", "MPEG-2 NTSC video"},
     sd, half_second, mp_ml, vbr(6'000'000, 4'200'000, 8'000'000), 0, 10, narrow},
    {TVX_TYPE_SVCD, TVX_PRESET_SVCD, {"MPEG-2 SuperVCD PAL video", "MPEG-2 SuperVCD NTSC video"},
     sd_480, {15, 3}, mp_ml, vbr(2'375'000, 2'376'000, 2'420'000), 112, 12, tuned, super_video_cd},
    {TVX_TYPE_DVD, TVX_PRESET_DVD, {"MPEG-2 DVD-Video PAL video", "MPEG-2 DVD-Video NTSC video"},
     sd, half_second, mp_ml, vbr(6'000'000, 9'500'000), 112, 10, tuned},
    {TVX_TYPE_DVD_VR, TVX_PRESET_DVD_VR, {"MPEG-2 DVD-VR PAL video", "MPEG-2 DVD-VR NTSC video"},
     sd, half_second, mp_ml, vbr(6'000'000, 9'500'000), 112, 10, tuned},
    {TVX_TYPE_DVD_MPEG1, TVX_PRESET_DVD_MPEG1, {"MPEG-1 DVD PAL video", "MPEG-1 DVD NTSC video"},
     sif, {15, 3}, mp_ml, vbr(1'856'000, 1'700'000, 1'856'000), 20, 6, narrow},
    {TVX_TYPE_DVD_VR_MPEG1, TVX_PRESET_DVD_VR_MPEG1,
     {"MPEG-1 DVD-VR PAL video", "MPEG-1 DVD-VR NTSC video"},
     sif, {15, 3}, mp_ml, vbr(1'856'000, 1'700'000, 1'856'000), 20, 6, narrow},
    {TVX_TYPE_DVB, TVX_PRESET_DVB, {"MPEG-2 DVB PAL video", "MPEG-2 DVB NTSC video"},
     sd, half_second, mp_ml, vbr(6'000'000, 8'000'000), 112, 10, tuned, sd_colour},
    {TVX_TYPE_MICROMV, TVX_PRESET_MICROMV,
     {"MPEG-2 MicroMV PAL video", "MPEG-2 MicroMV NTSC video"},
     sd, half_second, mp_ml, cbr(12'000'000, 8'000'000, 12'000'000), {82, 112}, 10, tuned, sd_colour},
    {TVX_TYPE_DVHS, TVX_PRESET_DVHS, {"MPEG-2 DVHS PAL video", "MPEG-2 DVHS NTSC video"},
     hd_720, half_second, mp_hl, vbr(10'400'000, 12'000'000), 224, 10, tuned, d_vhs},
    {TVX_TYPE_ATSC, TVX_PRESET_ATSC, {"MPEG-2 ATSC PAL video", "MPEG-2 ATSC NTSC video"},
     hd_1920, half_second, mp_hl, vbr(18'000'000, 19'400'000), 488, 10, tuned, hd_colour},
    {TVX_TYPE_ATSC_HDR, TVX_PRESET_ATSC_HDR,
     {"MPEG-2 ATSC HDR PAL video", "MPEG-2 ATSC HDR NTSC video"},
     hd_1920, half_second, mp_hl, vbr(18'000'000, 19'400'000), 488, 10, tuned, hd_colour},
    {TVX_TYPE_CABLELABS, TVX_PRESET_CABLELABS,
     {"MPEG-2 CableLabs PAL video", "MPEG-2 CableLabs NTSC video"},
     sd_528, half_second, mp_ml, cbr(3'180'000, 0, 0), 112, 10, tuned},
    {TVX_TYPE_HDV_HD1, TVX_PRESET_HDV_HD1,
     {"MPEG-2 HDV HD1 PAL video", "MPEG-2 HDV HD1 NTSC video"},
     hd_720, {6, 3}, mp_hl, cbr(18'300'000, 15'300'000, 18'300'000), 224, 10, tuned, hdv_hd1},
    {TVX_TYPE_HDV_HD2, TVX_PRESET_HDV_HD2,
     {"MPEG-2 HDV HD2 PAL video", "MPEG-2 HDV HD2 NTSC video"},
     hd_1440, half_second, mp_h14, cbr(25'000'000, 22'000'000, 25'000'000), 448, 10, tuned, hdv_hd2},
    {TVX_TYPE_HD_DVD, TVX_PRESET_HD_DVD, {"MPEG-2 DVD-HD PAL video", "MPEG-2 DVD-HD NTSC video"},
     hd_1920, half_second, mp_hl, vbr(20'000'000, 24'000'000), 112, 10, tuned},
    {TVX_TYPE_BD, TVX_PRESET_BD, {"MPEG-2 Blu Ray PAL video", "MPEG-2 Blu Ray NTSC video"},
     sd, {{12, 15}, 2}, mp_ml, cbr(8'000'000, 8'000'000, 10'000'000), 112, 10, tuned, sd_colour},
    {TVX_TYPE_BD_HD, TVX_PRESET_BD_HD, {"MPEG-2 Blu Ray HD PAL video", "MPEG-2 Blu Ray HD video"},
     hd_1920, {{12, 15}, 2}, mp_hl, vbr(30'000'000, 34'000'000), 597, 10, tuned, hd_colour},
    {TVX_TYPE_D10_25, TVX_PRESET_D10_25, d10_name,
     sd_tall, intra_only, p422_ml, cbr(25'000'000), 0, 10, narrow, d10},
    {TVX_TYPE_D10_30, TVX_PRESET_D10_30, d10_name,
     sd_tall, intra_only, p422_ml, cbr(30'000'000), 0, 10, narrow, d10},
    {TVX_TYPE_D10_40, TVX_PRESET_D10_40, d10_name,
     sd_tall, intra_only, p422_ml, cbr(40'000'000), 0, 10, narrow, d10},
    {TVX_TYPE_D10_50, TVX_PRESET_D10_50, d10_name,
     sd_tall, intra_only, p422_ml, cbr(50'000'000), 0, 10, narrow, d10},
    {TVX_TYPE_IMX_25, TVX_PRESET_IMX_25, d10_name,
     sd_tall, intra_only, p422_ml, cbr(25'000'000), 0, 10, narrow, d10},
    {TVX_TYPE_IMX_30, TVX_PRESET_IMX_30, d10_name,
     sd_tall, intra_only, p422_ml, cbr(30'000'000), 0, 10, narrow, d10},
    {TVX_TYPE_IMX_40, TVX_PRESET_IMX_40, d10_name,
     sd_tall, intra_only, p422_ml, cbr(40'000'000), 0, 10, narrow, d10},
    {TVX_TYPE_IMX_50, TVX_PRESET_IMX_50, d10_name,
     sd_tall, intra_only, p422_ml, cbr(50'000'000), 0, 10, narrow, d10},
    {TVX_TYPE_XDCAM_1080_CBR_25, TVX_PRESET_XDCAM_1080_CBR_25, xdcam_name,
     hd_1440, half_second, mp_h14, cbr(25'000'000), 448, 10, narrow, xdcam},
    {TVX_TYPE_XDCAM_1080_VBR_17, TVX_PRESET_XDCAM_1080_VBR_17, xdcam_name,
     hd_1440, half_second, mp_hl, vbr(13'125'000, 17'500'000), 597, 10, narrow, xdcam},
    {TVX_TYPE_XDCAM_1080_VBR_35, TVX_PRESET_XDCAM_1080_VBR_35, xdcam_name,
     hd_1440, half_second, mp_hl, vbr(26'250'000, 35'000'000), 597, 10, narrow, xdcam},
    {TVX_TYPE_XDCAM_540_CBR_12, TVX_PRESET_XDCAM_540_CBR_12, xdcam_name,
     hd_540, half_second, mp_h14, cbr(12'500'000), 448, 10, narrow, xdcam_540},
    {TVX_TYPE_XDCAM_540_VBR_8, TVX_PRESET_XDCAM_540_VBR_8, xdcam_name,
     hd_540, half_second, mp_hl, vbr(6'562'500, 8'750'000), 597, 10, narrow, xdcam_540},
    {TVX_TYPE_XDCAM_540_VBR_17, TVX_PRESET_XDCAM_540_VBR_17, xdcam_name,
     hd_540, half_second, mp_hl, vbr(13'125'000, 17'500'000), 597, 10, narrow, xdcam_540},
    {TVX_TYPE_XDCAM_720_VBR_35, TVX_PRESET_XDCAM_720_VBR_35, xdcam_name,
     hd_720, half_second, mp_hl, vbr(26'250'000, 35'000'000), 597, 10, narrow, xdcam_720},
    {TVX_TYPE_XDCAM_422_1080_CBR_50, TVX_PRESET_XDCAM_422_1080_CBR_50, xdcam_name,
     hd_1920, half_second, p422_hl, cbr(50'000'000), 1088, 10, narrow, xdcam},
    {TVX_TYPE_XDCAM_422_720_CBR_50, TVX_PRESET_XDCAM_422_720_CBR_50, xdcam_name,
     hd_720, half_second, p422_hl, cbr(50'000'000), 1088, 10, narrow, xdcam_720},
    {TVX_TYPE_XDCAM_EX_1920_VBR_35, TVX_PRESET_XDCAM_EX_1920_VBR_35, xdcam_name,
     hd_1920, half_second, mp_hl, vbr(26'250'000, 35'000'000), 597, 10, narrow, xdcam},
    {TVX_TYPE_XDCAM_EX_1440_CBR_25, TVX_PRESET_XDCAM_EX_1440_CBR_25, xdcam_name,
     hd_1440, half_second, mp_h14, cbr(25'000'000), 448, 10, narrow, xdcam},
    {TVX_TYPE_XDCAM_EX_720_VBR_35, TVX_PRESET_XDCAM_EX_720_VBR_35, xdcam_name,
     hd_720, half_second, mp_hl, vbr(26'250'000, 35'000'000), 597, 10, narrow, xdcam_720},
    {TVX_TYPE_GENERIC_A, TVX_PRESET_GENERIC_A, no_name,
     sd, half_second, mp_ml, vbr(6'000'000, 4'200'000, 6'000'000), 112, 10, narrow},
    {TVX_TYPE_GENERIC_B, TVX_PRESET_GENERIC_B, no_name,
     sd, half_second, mp_ml, vbr(6'000'000, 4'200'000, 6'000'000), 112, 10, narrow},
});
// clang-format on

const preset* find_preset(int code)
{
    // This code has no row of its own and shares another's, from which it also gets its video
    // type. Without the mapping it would end in the generic row.
    if (code == TVX_PRESET_XDCAM_1440_CBR_25)
        code = TVX_PRESET_XDCAM_1080_CBR_25;
    // A code may be a preset code or a video type, and both are compared in one pass. Should a
    // number ever occur as both in different rows, the earlier row wins.
    for (const preset& row : presets) {
        if (row.code == code || row.video_type == code)
            return &row;
    }
    // Null rather than the last row, so that `set_preset` can tell a miss and keep the caller's
    // code as the video type.
    return nullptr;
}

// Expects a cleared record with `video_type` already set, since the type decides between the two
// branches at the end.
void set_base_values(mpeg_v_settings& s, bool pal)
{
    s.frame_rate_code = pal ? TVX_FPS_25 : TVX_FPS_29_97;
    s.video_format = pal ? pal_video : ntsc_video;
    s.color_primaries = s.transfer_characteristics = pal ? bt_470_bg : bt_470_m;
    s.matrix_coefficients = bt_470_bg;
    s.write_sequence_header = s.write_sequence_end = 1;
    s.vbv_fullness_percent = 25;
    s.me_enable = 1;
    // Stays in force for the `narrow` rows. For the `tuned` ones `set_performance` replaces it
    // with method 8, from 16 / 4 + 4.
    s.search_method = TVX_SEARCH_METHOD(11, true);

    // The matrices are filled for every preset, but the load flags stay 0 unless `video_cd` or
    // `super_video_cd` sets them.
    for (size_t i = 0; i < sloped_non_intra_matrix.size(); ++i) {
        s.intra_matrix[i] = s.chroma_intra_matrix[i] =
            static_cast<uint8_t>(default_intra_matrix[i]);
        s.non_intra_matrix[i] = s.chroma_non_intra_matrix[i] = sloped_non_intra_matrix[i];
    }

    // MPEG-1 has no interlaced coding and none of the alternative tables, so the fields of the
    // other branch stay 0. Other types start out interlaced, and their row's function makes them
    // progressive where needed.
    if (is_mpeg1_type(s.video_type)) {
        set_progressive(s);
    } else {
        s.dc_precision = 1;
        for (size_t t = 0; t < coded_types.size(); ++t)
            s.qscale_tab[t] = s.intravlc_tab[t] = s.altscan_tab[t] = 1;
    }
}

void set_columns(mpeg_v_settings& s, const preset& row, bool pal)
{
    s.horizontal_size = s.display_horizontal_size = row.picture.width;
    s.vertical_size = s.display_vertical_size = row.picture.height.in(pal);
    s.aspect_ratio = row.picture.aspect_ratio.in(pal);
    s.i_frame_distance = row.gop.n.in(pal);
    s.p_frame_distance = row.gop.m;
    s.profile = row.conformance.profile;
    s.level = row.conformance.level;
    s.chroma_format = row.conformance.chroma_format;
    s.rate_mode = row.rates.mode;
    s.bit_rate = row.rates.constant;
    s.avg_bit_rate = row.rates.average;
    s.max_bit_rate = row.rates.peak;
    // In units of 16384 bits, so 112 stands for 1'835'008 bits. A 0 is kept here, and
    // `vbv_buffer_size_of` derives a size from the type and the rate.
    s.vbv_buffer_size = row.vbv_buffer_size.in(pal);
    s.cqt_quant = row.cqt_quant;
}

// Has to run last. The search ranges read the picture size, the P distance, the level, the type
// and the constrained flag, and the other values read the frame rate code, the GOP fields and the
// rates.
void set_derived_values(mpeg_v_settings& s, search motion)
{
    // Level 16 gives each side 17/512 of its length plus 32. For 720 pixels that is (752 * 17 +
    // 511) >> 9 = 25 pixels for one picture distance, so 75 for a P picture three pictures away,
    // before any cap. A `narrow` row starts from the range of f_code 1 whatever the picture size.
    if (motion == tuned)
        set_performance(s, TVX_PERFORMANCE_QUALITY, 16);
    else
        set_motion_data(s, f_code_range(1), f_code_range(1));

    s.frame_rate = frame_rate_of(s.frame_rate_code);
    // The shortest GOP spans one P distance, and one picture more when GOPs are closed.
    s.min_gop_distance = s.p_frame_distance + (s.closed_gop_interval ? 1 : 0);
    // An average of 6'000'000 with a peak of 9'500'000 gives a floor of about 3'221'000, and a
    // peak equal to the average would give 85 percent of it. The formula divides by the peak, so a
    // variable-rate row must not leave it 0, as the constant-rate CableLabs row does.
    if (!is_cbr(s)) {
        s.fixed_vbv_delay = 1;
        // The further the peak lies above the average, the further the floor lies below it.
        s.min_bit_rate = s.avg_bit_rate * s.avg_bit_rate * 0.85 / s.max_bit_rate;
    }
}

} // namespace

const char* set_preset(mpeg_v_settings& settings, int code, bool pal)
{
    const preset* found = find_preset(code);
    const preset& row = found ? *found : presets.back();

    // Nothing of the host's earlier record survives, and a field that no later step sets is 0.
    settings = {};
    // Must come before `set_base_values`, which reads the type. A code without a row is kept as
    // the type, while its values come from the last row.
    settings.video_type = found ? found->video_type : code;
    set_base_values(settings, pal);
    set_columns(settings, row, pal);
    if (row.particulars)
        row.particulars(settings, pal);
    set_derived_values(settings, row.motion);
    // The name is a string literal, so it stays valid for the whole run and the caller must not
    // free it.
    return row.name.in(pal);
}

} // namespace tarvex
