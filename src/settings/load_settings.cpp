/*
 * Turns the user's settings into the sequence_params that the encoder works from, filling in
 * derived values and replacing zeros that mean "choose for me". load_settings runs one loader per
 * subject, each writing its own part of the same structure. The order matters where a loader reads
 * what an earlier step stored: load_rates asks for a feature flag that load_format has set, and
 * load_timing computes the frame duration from the rate and pulldown it has just written.
 * vbv_buffer_size_of reads the settings alone, so the rule checks can call it before anything is
 * loaded and get the same answer.
 */
#include "settings/load_settings.h"

#include "core/numeric.h"
#include "settings/level_limits.h"
#include "settings/settings_view.h"

#include <algorithm>

namespace tarvex {
namespace {

void load_format(sequence_params& seq, const mpeg_v_settings& s)
{
    seq.video_type = s.video_type;
    seq.mpeg2 = !is_mpeg1_type(s.video_type);
    seq.d10_intra_only =
        is_d10_type(s.video_type) && s.i_frame_distance == 1 && s.p_frame_distance == 1;
    seq.constrained_parameters = s.constrained_parameters;
    seq.profile = s.profile;
    seq.level = s.level;
    seq.feature_flags = s.feature_flags;
    seq.stats_level = s.stats_level;
}

void load_geometry(sequence_params& seq, const mpeg_v_settings& s)
{
    seq.fieldpic = s.fieldpic;
    seq.horizontal_size = s.horizontal_size;
    seq.vertical_size = s.vertical_size;
    seq.chroma_format = static_cast<chroma>(s.chroma_format);
    // Later sizes build on these two counts. 1920x1080 gives 120 columns and 68 rows, so the coded
    // size is 1920x1088, and in 4:2:0 the chroma size is 960x544.
    seq.mb_columns = static_cast<int>(macroblocks_in(s.horizontal_size));
    seq.mb_rows = static_cast<int>(macroblock_rows(s));
    seq.mbs_per_picture = seq.mb_columns * seq.mb_rows;
    seq.blocks_per_mb = block_count(seq.chroma_format);
    seq.coded_width = 16 * seq.mb_columns;
    seq.coded_height = 16 * seq.mb_rows;
    seq.chroma_width = seq.coded_width >> chroma_shift_x(seq.chroma_format);
    seq.chroma_height = seq.coded_height >> chroma_shift_y(seq.chroma_format);
}

// Under 3:2 pulldown, the period is that of the frame rate which the stream is shown at. Under 2:2
// pulldown it is that of the frames, each of which lasts two periods of the stream.
int frame_duration(const sequence_params& seq)
{
    const int shown_at = seq.pulldown_32() ? seq.displayed_rate_code() : seq.frame_rate_code;
    constexpr double ticks_per_second = 27'000'000;
    // Durations are in ticks of the 27 MHz system clock: 25 frames per second gives 1080000, and
    // 30000/1001 gives 900900. Rounding keeps an inexact quotient from falling one tick short.
    return round_to(ticks_per_second / frame_rate_of(shown_at));
}

void load_timing(sequence_params& seq, const mpeg_v_settings& s)
{
    seq.frame_rate_code = s.frame_rate_code;
    seq.frame_rate_value = frame_rate_of(s.frame_rate_code);
    // pulldown_asked keeps the user's choice, while pulldown may be cleared below.
    seq.pulldown = seq.pulldown_asked = s.pulldown;
    seq.progressive_sequence = s.progressive_sequence;
    seq.progressive_frame = s.progressive_frame;
    seq.topfirst = s.topfirst;
    seq.repeatfirst = s.repeatfirst;
    // An interlaced sequence shows a progressive frame as its two fields, which is all that 2:2
    // pulldown asks for. Repeating a field there would show each frame for three fields instead.
    if (seq.pulldown_22() && !seq.progressive_sequence) {
        seq.pulldown = TVX_PULLDOWN_NONE;
        seq.topfirst = seq.repeatfirst = false;
    }
    seq.drop_frame = s.drop_frame;
    seq.temporal_offset = s.temporal_offset;
    // Must come after the pulldown is settled, since frame_duration reads the rate and pulldown
    // from `seq`, not from the settings.
    seq.frame_duration = frame_duration(seq);
}

// `m` divides below, so the distance between P frames must be at least 1 by the time this runs.
void load_gop(sequence_params& seq, const mpeg_v_settings& s)
{
    const int n = s.i_frame_distance;
    const int m = s.p_frame_distance;
    const int asked = s.min_gop_distance;
    seq.i_frame_distance = n;
    seq.p_frame_distance = m;
    seq.gop_anchor_count = (n + m - 1) / m;
    seq.closed_gop_interval = s.closed_gop_interval;
    // A distance that was asked for is cut to the full group length. Otherwise the default is m,
    // or one more when closed groups are in use: with m = 3, that is 3 or 4.
    seq.min_gop_distance = asked > 0 ? std::min(asked, n) : s.closed_gop_interval ? m + 1 : m;
}

void load_source_and_search(sequence_params& seq, const mpeg_v_settings& s)
{
    seq.single_field_input = s.single_field_input;
    seq.frame_skip_interval = s.frame_skip_interval;
    seq.smooth_strength = s.smooth_strength;
    seq.smooth_source = s.mv_qscale;
    seq.search_method = s.search_method;
    seq.me_qscale = s.mv_qscale;
    // The whole array is copied, but motion_data_count limits how much of it counts: one entry for
    // each step of the P frame distance.
    std::ranges::copy(s.motion_data, seq.motion_data.begin());
    seq.motion_data_count = s.p_frame_distance;
}

int greatest_vbv_size(const mpeg_v_settings& s)
{
    // A decoder that is built for constrained streams need hold no more.
    if (s.video_type == TVX_TYPE_MPEG1)
        return s.constrained_parameters ? constrained_vbv_size : max_mpeg1_vbv_size;

    // Used when the pair has no row in level_table. It equals the size for main profile at high
    // level.
    constexpr int without_limits = 597;
    // level_table has no unlimited level, so the high level of the same profile stands in. Simple
    // profile has no such row either and ends with without_limits.
    const int level = s.level == TVX_LEVEL_UNLIMITED ? TVX_LEVEL_HIGH : s.level;
    const level_limits* limits = find_level_limits(s.profile, level);
    const int size = limits ? limits->vbv_buffer_size : without_limits;
    // ATSC has a cap of its own that only ever lowers the result: main profile at high level drops
    // from 597 to 488, while main level stays at 112.
    return one_of(s.video_type, TVX_TYPE_ATSC, TVX_TYPE_ATSC_HDR) ? std::min(size, atsc_vbv_size)
                                                                  : size;
}

} // namespace

// Settles the size in order of precedence: the user's own value, then the fixed size of a disc
// format, then an estimate from the bit rate. A size given by the user is returned as it is,
// without the cap of greatest_vbv_size.
int vbv_buffer_size_of(const mpeg_v_settings& s)
{
    if (s.vbv_buffer_size > 0)
        return s.vbv_buffer_size;
    if (one_of(s.video_type, TVX_TYPE_VCD, TVX_TYPE_DVD_MPEG1, TVX_TYPE_DVD_VR_MPEG1))
        return constrained_vbv_size;
    if (one_of(s.video_type, TVX_TYPE_SVCD, TVX_TYPE_DVD))
        return main_level_vbv_size;

    constexpr double units_per_bit_rate = 0.000023; // 0.38 seconds of stream
    // A variable rate is judged by its peak, since the buffer must cope with the busiest stretch.
    // 4500000 bit/s gives 103.5, cut to 103; 15000000 gives 345, which main profile at main level
    // caps at 112.
    const double rate = s.rate_mode == TVX_RATE_VBR ? s.max_bit_rate : s.bit_rate;
    const int size = trunc_to(rate * units_per_bit_rate);
    // The constant-quantiser modes need not name a rate, but no picture fits a buffer of size 0.
    return size > 0 ? std::min(size, greatest_vbv_size(s)) : greatest_vbv_size(s);
}

namespace {

rc_kind rate_control_mode(const mpeg_v_settings& s)
{
    switch (s.rate_mode) {
    case TVX_RATE_CBR:
        return rc_kind::cbr;
    case TVX_RATE_CQT:
        return rc_kind::cqt;
    case TVX_RATE_CQT_STRICT:
        return rc_kind::cqt_strict;
    default:
        // A variable rate with no average has no target to steer by, so it is coded with constant
        // quantisers instead.
        return s.avg_bit_rate != 0 ? rc_kind::vbr : rc_kind::cqt;
    }
}

// The inverse of TVX_QUANTISERS.
per_type<int> unpack_quantisers(uint32_t packed)
{
    const auto byte = [packed](int index) {
        // A value up to 0xFF is one quantiser for all three types: 8 gives 8, 8, 8. A larger one
        // holds a byte for each, above an unused lowest byte: 0x06050400 gives 4, 5, 6. The clamp
        // raises a zero byte to 1, as a quantiser of 0 is not valid.
        const uint32_t value = packed > 0xFF ? packed >> (8 * index) & 0xFF : packed;
        return std::clamp(static_cast<int>(value), 1, max_quant_code);
    };
    return {byte(1), byte(2), byte(3)};
}

void load_rates(sequence_params& seq, const mpeg_v_settings& s)
{
    seq.rc_mode = rate_control_mode(s);
    seq.rates.bit_rate = trunc_to<uint32_t>(is_cbr(s) ? s.bit_rate : s.avg_bit_rate);
    // The peak is never left below the target, so a maximum of 0 becomes the bit rate itself.
    seq.rates.max_bit_rate = std::max(trunc_to<uint32_t>(s.max_bit_rate), seq.rates.bit_rate);
    seq.rates.min_bit_rate = trunc_to<uint32_t>(s.min_bit_rate);

    // The signed cast makes 0 and values with the top bit set mean "no cap". The table then holds
    // the largest quantiser code for each type.
    const bool capped = !seq.constant_quantiser() && static_cast<int32_t>(s.max_quant) > 0;
    seq.cqt_quant_tab = unpack_quantisers(seq.constant_quantiser() ? s.cqt_quant : 0);
    seq.max_quant_tab = unpack_quantisers(capped ? s.max_quant : max_quant_code);

    // Pictures of one size make a constant rate, which is the one chosen above.
    if (seq.has(TVX_FEATURE_CONSTANT_FRAME_SIZE))
        seq.rc_mode = rc_kind::cbr;
}

void load_rate_control(sequence_params& seq, const mpeg_v_settings& s)
{
    constexpr int max_align_log2 = 10;
    constexpr double percent = 0.01;

    seq.vbv_buffer_size = vbv_buffer_size_of(s);
    seq.fixed_vbv_delay = s.fixed_vbv_delay;
    seq.vbv_fullness_percent = s.vbv_fullness_percent;
    seq.padding_option = s.padding_option;
    // The setting is an exponent: 3 aligns to 8. A value outside the range falls back to 1, which
    // also keeps the shift within bounds.
    seq.stuffing_alignment = within(s.align_log2, 1, max_align_log2) ? 1 << s.align_log2 : 1;
    seq.bit_target_reduction = s.bit_target_reduction;
    seq.r = s.r;
    seq.initial_q_ratio = {s.d0i * percent, s.d0p * percent, s.d0b * percent};
    seq.avg_act = s.avg_act;
    seq.rc_weight_a = 0.7;
    seq.rc_weight_b = 1.8;
}

void load_macroblock_flags(sequence_params& seq, const mpeg_v_settings& s)
{
    seq.dc_precision = s.dc_precision;
    // The settings list each flag by position, while `seq` is indexed by picture type; coded_types
    // links the two.
    for (size_t t = 0; t < coded_types.size(); ++t) {
        const pic_type type = coded_types[t];
        seq.frame_pred_dct_tab[type] = s.frame_pred_dct_tab[t];
        seq.qscale_tab[type] = s.qscale_tab[t];
        seq.intravlc_tab[type] = s.intravlc_tab[t];
        seq.altscan_tab[type] = s.altscan_tab[t];
    }
}

// Reads as many bytes as a quant_matrix has entries, so `entries` must be at least that long. A
// zero entry becomes 1, because MPEG does not allow 0 in a matrix.
quant_matrix widen(const uint8_t* entries)
{
    quant_matrix matrix;
    std::transform(entries, entries + matrix.size(), matrix.begin(),
                   [](uint8_t entry) { return std::max<int16_t>(entry, 1); });
    return matrix;
}

// The DC coefficient has its own quantiser, and the stream must carry 8 in its place.
quant_matrix widen_intra(const uint8_t* entries)
{
    quant_matrix matrix = widen(entries);
    matrix[0] = default_intra_matrix[0];
    return matrix;
}

// A matrix that is not loaded is the one a decoder assumes in its absence: the default for luma,
// the luma matrix for chroma.
quant_matrices settle_matrices(const mpeg_v_settings& s)
{
    const bool predicts = s.i_frame_distance != 1;
    const bool own_chroma = s.chroma_format != TVX_CHROMA_420;
    const bool always_loaded = s.video_type >= TVX_TYPE_IMX_25;

    const int usable = TVX_LOAD_LUMA_MATRIX | (own_chroma ? TVX_LOAD_CHROMA_MATRIX : 0);
    const int intra = s.load_intra_matrix & usable;
    const int non_intra = predicts ? s.load_non_intra_matrix & usable : 0;

    quant_matrices m;
    if (intra & TVX_LOAD_LUMA_MATRIX)
        m.intra = widen_intra(s.intra_matrix);
    if (non_intra & TVX_LOAD_LUMA_MATRIX)
        m.non_intra = widen(s.non_intra_matrix);
    // The luma matrices must be final by now, because chroma falls back to them.
    m.chroma_intra = intra & TVX_LOAD_CHROMA_MATRIX ? widen_intra(s.chroma_intra_matrix) : m.intra;
    m.chroma_non_intra =
        non_intra & TVX_LOAD_CHROMA_MATRIX ? widen(s.chroma_non_intra_matrix) : m.non_intra;

    // A matrix is marked as loaded only if it differs from what the decoder would assume: the
    // default for luma, the luma matrix for chroma. A custom matrix equal to the default is
    // therefore not marked, unless the video type always loads its matrices.
    m.intra_matrix_loaded = always_loaded || m.intra != default_intra_matrix;
    m.non_intra_matrix_loaded =
        predicts && (always_loaded || m.non_intra != default_non_intra_matrix);
    m.chroma_intra_matrix_loaded = own_chroma && (always_loaded || m.chroma_intra != m.intra);
    m.chroma_non_intra_matrix_loaded =
        own_chroma && predicts && (always_loaded || m.chroma_non_intra != m.non_intra);
    return m;
}

void load_headers(sequence_params& seq, const mpeg_v_settings& s)
{
    seq.write_sequence_header = s.write_sequence_header;
    seq.write_sequence_end = s.write_sequence_end;
    seq.write_sequence_display_extension = s.write_sequence_display_extension;
    seq.aspect_ratio = s.aspect_ratio;
    seq.video_format = s.video_format;
    seq.color_primaries = s.color_primaries;
    seq.transfer_characteristics = s.transfer_characteristics;
    seq.matrix_coefficients = s.matrix_coefficients;
    // No picture is shown on an area of no size: 0 shows the whole picture along that side.
    seq.display_horizontal_size =
        s.display_horizontal_size != 0 ? s.display_horizontal_size : s.horizontal_size;
    seq.display_vertical_size =
        s.display_vertical_size != 0 ? s.display_vertical_size : s.vertical_size;
    seq.frame_centre_offsets = s.frame_centre_offsets;
    seq.frame_centre_horizontal_offset = static_cast<int16_t>(s.frame_centre_horizontal_offset);
    seq.frame_centre_vertical_offset = static_cast<int16_t>(s.frame_centre_vertical_offset);
}

} // namespace

void load_settings(sequence_params& seq, const mpeg_v_settings& settings)
{
    load_format(seq, settings);
    load_geometry(seq, settings);
    load_timing(seq, settings);
    load_gop(seq, settings);
    load_source_and_search(seq, settings);
    load_rates(seq, settings);
    load_rate_control(seq, settings);
    load_macroblock_flags(seq, settings);
    seq.matrices = settle_matrices(settings);
    load_headers(seq, settings);
}

} // namespace tarvex
