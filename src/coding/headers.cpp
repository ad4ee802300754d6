/*
 * Writes the headers above the slice layer: sequence, group and picture headers, their MPEG-2
 * extensions, and user data. The public functions take their values from the sequence and picture
 * parameters and send the fields through the output stream's bit_writer in the order of the
 * syntax. Start codes go through put_start_code, which completes the last byte first, so most
 * headers may end in the middle of one. Some start codes carry a record that informs the host, and
 * header_flags in the stream's marks collects what has been written.
 */
#include "coding/headers.h"

#include "coding/time_code.h"
#include "core/numeric.h"
#include "settings/level_limits.h"

#include <algorithm>

namespace tarvex {
namespace {

// The syntax counts bit rates in units of 400 bits per second.
constexpr uint32_t bit_rate_unit = 400;
// All 18 bits set, which is how MPEG-1 marks a variable rate.
constexpr uint32_t mpeg1_variable_bit_rate = 0x3ffff;
// Tells an MPEG-2 decoder to take the real values from the picture coding extension.
constexpr uint32_t f_code_in_extension = 7;

constexpr std::array<uint8_t, 4> user_data_start{0, 0, 1, start_code::user_data & 0xff};

void start_extension(bit_writer& bits, extension_id id)
{
    bits.put_start_code(start_code::extension);
    bits.put_bits(static_cast<uint32_t>(id), 4);
}

void put_matrix(bit_writer& bits, bool loaded, const quant_matrix& matrix)
{
    bits.put_flag(loaded);
    if (loaded) {
        // The values go out in zigzag order even when the pictures use the alternate scan.
        for (const uint8_t index : zigzag_order)
            bits.put_bits(matrix[index], 8);
    }
}

// ISO/IEC 13818-2 forbids a bit_rate of 0. A stream that names no rate may use all that its
// level allows.
uint64_t level_bit_rate(const sequence_params& seq)
{
    constexpr uint64_t bits_per_mbit = 1'000'000;
    // An unlimited level has no limits of its own here, so it is looked up as High. A profile and
    // level without an entry get 0x3ffff units, which is 104,857,200 bits per second.
    const int level = seq.level == TVX_LEVEL_UNLIMITED ? TVX_LEVEL_HIGH : seq.level;
    const level_limits* limits = find_level_limits(seq.profile, level);
    return limits ? limits->mbit_rate * bits_per_mbit
                  : uint64_t{mpeg1_variable_bit_rate} * bit_rate_unit;
}

// All 30 bits, of which MPEG-1 has 18.
uint32_t bit_rate_value(const sequence_params& seq)
{
    const bool constant = seq.rc_mode == rc_kind::cbr;
    if (!constant && !seq.mpeg2)
        return mpeg1_variable_bit_rate;
    uint64_t rate = constant ? seq.rates.bit_rate : seq.rates.max_bit_rate;
    if (rate == 0)
        rate = level_bit_rate(seq);
    // Rounds up, so that the stream does not announce less than its rate: 1,000,001 bits per
    // second become 2501 units, not 2500.
    return static_cast<uint32_t>((rate + bit_rate_unit - 1) / bit_rate_unit);
}

// The 4:2:2 profile is named by escape codes (ISO/IEC 13818-2, table 8-7).
uint32_t profile_and_level(const sequence_params& seq)
{
    // The profile goes above the low four bits, which hold the level.
    if (seq.profile != TVX_PROFILE_422)
        return seq.profile << 4 | seq.level;
    return seq.level == TVX_LEVEL_HIGH ? 0x82 : seq.level == TVX_LEVEL_MAIN ? 0x85 : 0x80;
}

void put_sequence_extension(bit_writer& bits, const sequence_params& seq)
{
    start_extension(bits, extension_id::sequence);
    bits.put_bits(profile_and_level(seq), 8);
    bits.put_flag(seq.progressive_sequence);
    bits.put_bits(static_cast<uint32_t>(seq.chroma_format), 2);
    // The sequence header holds the low 12 bits of each size. A width of 4352 is split into 1 here
    // and 256 there.
    bits.put_bits(seq.horizontal_size >> 12, 2);
    bits.put_bits(seq.vertical_size >> 12, 2);
    // The header holds the low 18 bits. At 300 Mbit/s the value is 750,000, of which 2 goes here
    // and 225,712 there. With d10_intra_only this part is 0 whatever the rate.
    bits.put_bits(seq.d10_intra_only ? 0 : bit_rate_value(seq) >> 18, 12);
    bits.put_marker();
    // The upper 8 bits of the size, whose low 10 are in the sequence header.
    bits.put_bits(seq.vbv_buffer_size >> 10, 8);
    bits.put_flag(false); // low_delay
    bits.put_bits(0, 7);  // frame_rate_extension_n and _d
}

void put_sequence_display_extension(bit_writer& bits, const sequence_params& seq)
{
    start_extension(bits, extension_id::sequence_display);
    bits.put_bits(seq.video_format, 3);
    bits.put_flag(true); // colour_description
    bits.put_bits(seq.color_primaries, 8);
    bits.put_bits(seq.transfer_characteristics, 8);
    bits.put_bits(seq.matrix_coefficients, 8);
    bits.put_bits(seq.display_horizontal_size, 14);
    // Marker bits break up long runs of zeros, which could otherwise look like the beginning of a
    // start code.
    bits.put_marker();
    bits.put_bits(seq.display_vertical_size, 14);
}

void put_sequence_user_data(output_stream& out)
{
    if (out.user_data_buf.bytes.size() == 0)
        return;
    put_user_data(out, out.user_data_buf.bytes.span());
    out.marks.header_flags |= TVX_HEADER_SEQUENCE_USER_DATA;
    // Data that is not to be repeated goes out with one sequence header only.
    if (!out.user_data_buf.repeat)
        out.user_data_buf.bytes.reset();
}

void put_f_code(bit_writer& bits, const sequence_params& seq, xy f_code)
{
    bits.put_flag(false); // full_pel_vector
    // MPEG-1 has a single code for both components of a vector, so x has to cover y as well.
    bits.put_bits(seq.mpeg2 ? f_code_in_extension : f_code.x, 3);
}

void put_picture_coding_extension(bit_writer& bits, const sequence_params& seq,
                                  const picture_params& pic)
{
    start_extension(bits, extension_id::picture_coding);
    for (const xy f_code : pic.f_code) {
        bits.put_bits(f_code.x, 4);
        bits.put_bits(f_code.y, 4);
    }
    bits.put_bits(seq.dc_precision, 2);
    bits.put_bits(static_cast<uint32_t>(pic_structure::frame), 2);
    bits.put_flag(pic.top_field_first);
    bits.put_flag(pic.frame_pred_frame_dct);
    bits.put_flag(false); // concealment_motion_vectors
    bits.put_flag(pic.q_scale_type);
    bits.put_flag(pic.intra_vlc_format);
    bits.put_flag(pic.alternate_scan);
    bits.put_flag(pic.repeat_first_field);
    // For 4:2:0 this flag has to equal progressive_frame, and for the other formats it has to be
    // 0.
    bits.put_flag(seq.chroma_format == chroma::yuv420 && pic.progressive_frame); // chroma_420_type
    bits.put_flag(pic.progressive_frame);
    bits.put_flag(false); // composite_display_flag
}

// How many frames, or in an interlaced sequence fields, the picture is shown for.
int frame_centre_offset_count(const sequence_params& seq, const picture_params& pic)
{
    // In an interlaced sequence a repeated field makes three fields of two. In a progressive one
    // the two flags together count whole frames: one without a repeat, two with repeat_first_field
    // alone, three when top_field_first is set as well.
    if (!seq.progressive_sequence)
        return pic.repeat_first_field ? 3 : 2;
    return !pic.repeat_first_field ? 1 : pic.top_field_first ? 3 : 2;
}

void put_picture_display_extension(bit_writer& bits, const sequence_params& seq,
                                   const picture_params& pic)
{
    start_extension(bits, extension_id::picture_display);
    // The syntax wants one pair of offsets for each of those frames or fields, so the count must
    // agree with the flags in the picture coding extension.
    for (int left = frame_centre_offset_count(seq, pic); left > 0; --left) {
        bits.put_bits(seq.frame_centre_horizontal_offset, 16);
        bits.put_marker();
        bits.put_bits(seq.frame_centre_vertical_offset, 16);
        bits.put_marker();
    }
}

constexpr uint32_t bcd(int value)
{
    // Two decimal digits, one in each half of a byte: 59 gives 0x59. The value must be from 0 to
    // 99.
    return (value / 10) << 4 | value % 10;
}

} // namespace

bool has_foreign_start_code(std::span<const uint8_t> data)
{
    // Adding to i rather than subtracting from the size keeps data shorter than three bytes from
    // wrapping the bound.
    for (size_t i = 0; i + 3 <= data.size(); ++i) {
        const bool prefix = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
        // A prefix at the very end counts too, because the next byte in the stream would complete
        // it. The user data code itself is allowed, so one buffer may hold several sections.
        if (prefix && (i + 3 == data.size() || data[i + 3] != user_data_start[3]))
            return true;
    }
    return false;
}

void put_sequence_hdr(output_stream& out, const sequence_params& seq,
                      const quant_matrices& matrices)
{
    // The rates are wider than the record's fields, so large ones are held at the largest 32-bit
    // value instead of wrapping.
    const bs_sequence_info record{seq.video_type,
                                  seq.frame_rate_code,
                                  saturate<int32_t>(seq.rates.bit_rate),
                                  saturate<int32_t>(seq.rates.max_bit_rate),
                                  seq.pulldown_asked,
                                  seq.vbv_buffer_size};
    bit_writer& bits = out.bits;
    bits.put_start_code(start_code::sequence_header, &record);
    bits.put_bits(seq.horizontal_size, 12);
    bits.put_bits(seq.vertical_size, 12);
    bits.put_bits(seq.aspect_ratio, 4);
    // The host's record has frame_rate_code, while the stream gets the displayed rate.
    bits.put_bits(seq.displayed_rate_code(), 4);
    bits.put_bits(bit_rate_value(seq), 18);
    bits.put_marker();
    bits.put_bits(seq.vbv_buffer_size, 10);
    bits.put_flag(seq.constrained_parameters);
    put_matrix(bits, matrices.intra_matrix_loaded, matrices.intra);
    put_matrix(bits, matrices.non_intra_matrix_loaded, matrices.non_intra);

    if (seq.mpeg2) {
        // Must come straight after the sequence header, since a decoder takes a stream without
        // this extension for MPEG-1. User data may only follow the extensions.
        put_sequence_extension(bits, seq);
        if (seq.write_sequence_display_extension)
            put_sequence_display_extension(bits, seq);
    }
    out.marks.header_flags |= TVX_HEADER_SEQUENCE;
    ++out.sequence_headers;
    put_sequence_user_data(out);
}

void put_gop_hdr(output_stream& out, const sequence_params& seq, int64_t frame_number,
                 bool closed_gop, bool broken_link)
{
    const bs_gop_header_info record{.size = 4 * sizeof(int32_t),
                                    .i_frame_distance = seq.i_frame_distance,
                                    .p_frame_distance = seq.p_frame_distance,
                                    .always_one = {1, 1},
                                    .reserved = {}};
    const time_code time = make_time_code(seq, frame_number);
    bit_writer& bits = out.bits;
    bits.put_start_code(start_code::group, &record);
    bits.put_flag(time.drop_frame);
    bits.put_bits(time.hours, 5);
    bits.put_bits(time.minutes, 6);
    bits.put_marker();
    bits.put_bits(time.seconds, 6);
    bits.put_bits(time.pictures, 6);
    bits.put_flag(closed_gop);
    bits.put_flag(broken_link);
    out.marks.header_flags |= TVX_HEADER_GOP;
}

void put_picture_start(output_stream& out, const sequence_params& seq, const picture_params& pic,
                       double vbv_delay)
{
    const bs_picture_start_info record{static_cast<int32_t>(pic.picture_type),
                                       pic.temporal_reference,
                                       pic.repeat_first_field,
                                       round_to(vbv_delay),
                                       pic.top_field_first,
                                       pic.progressive_frame};
    bit_writer& bits = out.bits;
    // Without this, an unfinished byte would be missing from the count, and the mark would lie one
    // byte before the start code. The alignment in put_start_code then adds nothing.
    bits.align();
    out.marks.picture_start = bits.byte_count();
    bits.put_start_code(start_code::picture, &record);
    bits.put_bits(record.temporal_reference, 10);
    bits.put_bits(record.picture_coding_type, 3);
    // The record keeps the computed delay even when the stream itself says that the delay is
    // unspecified.
    bits.put_bits(seq.fixed_vbv_delay ? unspecified_vbv_delay : record.vbv_delay, 16);
}

void put_quant_matrix_extension(bit_writer& bits, chroma format, const quant_matrices& m)
{
    // In 4:2:0 the chroma blocks share the luma matrices, so the chroma flags are written as 0
    // even if such matrices are loaded.
    const bool own_chroma = format != chroma::yuv420;
    start_extension(bits, extension_id::quant_matrix);
    put_matrix(bits, m.intra_matrix_loaded, m.intra);
    put_matrix(bits, m.non_intra_matrix_loaded, m.non_intra);
    put_matrix(bits, own_chroma && m.chroma_intra_matrix_loaded, m.chroma_intra);
    put_matrix(bits, own_chroma && m.chroma_non_intra_matrix_loaded, m.chroma_non_intra);
}

void put_picture_hdr(output_stream& out, const sequence_params& seq, const picture_params& pic,
                     double vbv_delay)
{
    bit_writer& bits = out.bits;
    put_picture_start(out, seq, pic, vbv_delay);
    if (!pic.is(pic_type::i))
        put_f_code(bits, seq, pic.f_code[forward]);
    if (pic.is(pic_type::b))
        put_f_code(bits, seq, pic.f_code[backward]);
    bits.put_flag(false); // extra_bit_picture

    if (seq.mpeg2) {
        put_picture_coding_extension(bits, seq, pic);
        if (pic.matrices.any_loaded())
            put_quant_matrix_extension(bits, seq.chroma_format, pic.matrices);
        // The syntax allows this extension only after a sequence display extension, so both
        // conditions are needed.
        if (seq.write_sequence_display_extension && seq.frame_centre_offsets)
            put_picture_display_extension(bits, seq, pic);
    }
    bits.align();
}

void put_user_data(output_stream& out, std::span<const uint8_t> data)
{
    // Such data is dropped without notice, because a decoder would read the code inside it as the
    // beginning of another header.
    if (data.empty() || has_foreign_start_code(data))
        return;
    constexpr size_t start_size = user_data_start.size();
    // put_start_code writes the code itself, so leading copies are taken off: 00 00 01 B2 41
    // leaves 41. The strict comparison keeps at least one byte.
    while (data.size() > start_size && std::ranges::equal(data.first(start_size), user_data_start))
        data = data.subspan(start_size);

    // The host is told to expect this many bytes behind the pointer, however short the data.
    std::array<uint8_t, 3> padded{};
    const bool too_short = data.size() < padded.size();
    if (too_short)
        std::ranges::copy(data, padded.begin());
    out.bits.put_start_code(start_code::user_data, too_short ? padded.data() : data.data());
    // Only the caller's bytes enter the stream; the padding is for the host's record alone.
    out.bits.put_data(data);
}

void put_scan_information(output_stream& out)
{
    put_user_data(out, scan_information);
    out.marks.header_flags |= TVX_HEADER_SCAN_INFO;
}

void put_time_code_data(output_stream& out, const sequence_params& seq, const picture_params& pic)
{
    constexpr uint32_t time_code_identifier = 0x000103;
    constexpr uint32_t drop_frame_bit = 0x40;

    // The sum is made in 64 bits, so a large offset cannot overflow it.
    const time_code time =
        make_time_code(seq, int64_t{pic.display_number} + seq.frame_number_offset);
    // The digits count no further than 30, so faster streams count pairs of frames.
    const int pictures = seq.displayed_rate_code() > TVX_FPS_30 ? time.pictures / 2 : time.pictures;
    // The tens digit of a frame number below 30 leaves bit 6 free for the flag: frame 29 with
    // drop-frame counting gives 0x69.
    const uint32_t frame_digits = bcd(pictures) | (time.drop_frame ? drop_frame_bit : 0);

    bit_writer& bits = out.bits;
    bits.put_start_code(start_code::user_data);
    bits.put_bits(time_code_identifier, 24);
    // For 01:02:03 and frame 4 the first words are 0x0403 and 0x0201. The marker after each word
    // keeps the two zero words from forming a start code prefix.
    for (const uint32_t word : {frame_digits << 8 | bcd(time.seconds),
                                bcd(time.minutes) << 8 | bcd(time.hours), 0u, 0u}) {
        bits.put_bits(word, 16);
        bits.put_marker();
    }
    // The 24 bits of the identifier and four times 17 make 92, so four zeros complete the twelfth
    // byte.
    bits.align();
}

void put_sequence_end(output_stream& out, const sequence_params& seq)
{
    if (seq.write_sequence_end)
        out.bits.put_start_code(start_code::sequence_end);
}

} // namespace tarvex
