/*
 * Walks a pre-encoded frame from start code to start code and writes it out again. put_raw_hdr
 * hands the units in stream order to one frame_copier, which copies slices as they are but
 * rewrites what depends on our stream: the start of the picture headers and, in the first picture,
 * the display flags and the matrices. The copier counts pictures to tell the first from a second
 * field, and notes byte offsets in `out.marks` as it goes.
 */
#include "encoder/copy/raw_writer.h"

#include "core/numeric.h"
#include "decoder/headers.h"

#include <algorithm>

namespace tarvex {
namespace {

// The byte of a picture header in which vbv_delay ends, and the bits that follow it there.
constexpr size_t header_tail_byte = 7;
constexpr int header_tail_bits = 3;

// The bytes of a picture coding extension that hold top_field_first (its top bit),
// repeat_first_field and chroma_420_type (its two lowest), and progressive_frame (the top bit of
// the next).
constexpr size_t field_order_byte = 7;
constexpr size_t progressive_frame_byte = field_order_byte + 1;
constexpr uint8_t top_field_first_bit = 0x80;
constexpr uint8_t repeat_first_field_bit = 0x02;
constexpr uint8_t chroma_420_type_bit = 0x01;
constexpr uint8_t progressive_frame_bit = 0x80;

void set_bit(uint8_t& byte, uint8_t bit, bool value)
{
    byte = static_cast<uint8_t>(value ? byte | bit : byte & ~bit);
}

// One byte holds the extension's four-bit identifier and its four load flags; then come four
// matrices of 64 bytes.
constexpr size_t longest_matrix_extension = start_code_size + 1 + 4 * 64;

bool carries_scan_information(const sequence_params& seq, const picture_params& pic)
{
    return seq.video_type == TVX_TYPE_SVCD && pic.is(pic_type::i);
}

// Compares the two tag bytes only, so a unit whose later bytes differ from ours still counts. A
// payload shorter than the tag does not.
bool is_scan_information(const syntax_unit& unit)
{
    constexpr size_t tag_size = 2;
    return unit.code() == start_code::user_data && unit.payload().size() >= tag_size &&
           std::ranges::equal(unit.payload().first(tag_size),
                              std::span(scan_information).first(tag_size));
}

// Serves for one frame: its counter and its two flags are not reset. It holds references to its
// arguments, so they must outlive it.
class frame_copier {
public:
    frame_copier(output_stream& out, const sequence_params& seq, const picture_params& pic,
                 const raw_copy& copy)
        : out_(out), bits_(out.bits), seq_(seq), pic_(pic), copy_(copy),
          scan_information_due_(carries_scan_information(seq, pic))
    {
    }

    void put_unit(const syntax_unit& unit)
    {
        if (unit.code() == start_code::picture)
            return put_picture_header(unit);
        // Between the first picture header and the second. The extensions of a second field, and
        // those of an MPEG-1 stream, are copied as they are.
        if (seq_.mpeg2 && pictures_ == 1) {
            if (is_extension(unit, extension_id::picture_coding))
                return put_coding_extension(unit);
            if (copy_.load_matrices && is_extension(unit, extension_id::quant_matrix))
                return;
        }
        // Whichever of the two comes first ends the headers, so our scan information goes in front
        // of any user data of the picture.
        if (unit.code() == start_code::first_slice || unit.code() == start_code::user_data)
            end_headers(unit);
        // Overwritten at each slice, so that after the frame it holds the offset at which the last
        // one starts.
        if (is_slice(unit.code()))
            out_.marks.last_slice = bits_.byte_count();
        bits_.put_data(unit.bytes);
    }

private:
    void put_picture_header(const syntax_unit& unit)
    {
        // The first header needs no length check, because `raw_copy::frame` must hold it whole. A
        // second one that is too short to rewrite is copied as it is.
        if (++pictures_ == 1)
            put_picture_start(out_, seq_, pic_, copy_.vbv_delay);
        else if (unit.bytes.size() >= min_picture_header_size)
            put_second_field_start(unit);
        else
            return bits_.put_data(unit.bytes);
        // The fields before this take 10 + 3 + 16 = 29 bits after the start code. These three make
        // it 32, so the rest of the header follows on a byte boundary.
        bits_.put_bits(unit.bytes[header_tail_byte], header_tail_bits);
        bits_.put_data(unit.bytes.subspan(header_tail_byte + 1));
    }

    // The two fields share their temporal_reference, and are decoded half a frame apart. The host
    // has been told of the frame already.
    void put_second_field_start(const syntax_unit& unit)
    {
        const int64_t first_field_bits = 8 * (bits_.byte_count() - out_.marks.picture_start);
        // Half a frame period is gained and the time that the first field's bits take is lost. At
        // 25 frames a second, with a delay of 20000 ticks and 400000 bits of 0.015 ticks each, it
        // is 20000 + 1800 - 6000 = 15800.
        const double delay = copy_.vbv_delay + vbv_ticks_per_second / 2 / seq_.frame_rate_value -
                             static_cast<double>(first_field_bits) * copy_.bit_duration;
        bits_.put_data(unit.bytes.first(start_code_size));
        bits_.put_bits(pic_.temporal_reference, 10);
        bits_.put_bits(static_cast<uint32_t>(read_picture_header(unit).picture_coding_type), 3);
        // The upper limit is one below unspecified_vbv_delay, so that a long delay is not read as
        // none given.
        bits_.put_bits(seq_.fixed_vbv_delay
                           ? unspecified_vbv_delay
                           : std::clamp(round_to(delay), 0, unspecified_vbv_delay - 1),
                       16);
    }

    void put_coding_extension(const syntax_unit& unit)
    {
        // Needs at least nine bytes, up to the one with progressive_frame; a shorter extension is
        // copied unchanged. Other bits of the two bytes are kept. In 4:2:0, with top_field_first
        // and progressive_frame set and repeat_first_field clear, a first byte of 0x02 becomes
        // 0x81.
        if (copy_.flags && unit.bytes.size() > progressive_frame_byte) {
            const display_flags& flags = *copy_.flags;
            std::array<uint8_t, progressive_frame_byte + 1> head{};
            std::copy_n(unit.bytes.begin(), head.size(), head.begin());
            uint8_t& field_order = head[field_order_byte];
            set_bit(field_order, top_field_first_bit, flags.top_field_first);
            set_bit(field_order, repeat_first_field_bit, flags.repeat_first_field);
            // For 4:2:0 it is progressive_frame again; otherwise 0.
            if (seq_.chroma_format == chroma::yuv420)
                set_bit(field_order, chroma_420_type_bit, flags.progressive_frame);
            set_bit(head[progressive_frame_byte], progressive_frame_bit, flags.progressive_frame);
            bits_.put_data(head);
            bits_.put_data(unit.bytes.subspan(head.size()));
        } else {
            bits_.put_data(unit.bytes);
        }

        // The matrix extension has to follow the coding extension. The flag keeps a repeated
        // coding extension from bringing a second copy, and the alignment lets the next start code
        // begin on a whole byte.
        if (copy_.load_matrices && !std::exchange(matrices_written_, true)) {
            put_quant_matrix_extension(bits_, seq_.chroma_format, pic_.matrices);
            bits_.align();
        }
    }

    void end_headers(const syntax_unit& next)
    {
        if (!std::exchange(scan_information_due_, false))
            return;
        // Marks where the scan information begins, whether it is ours or the frame's own, which
        // the caller copies next. The header flag is therefore set in both cases.
        out_.marks.header_end = bits_.byte_count();
        if (!is_scan_information(next))
            put_scan_information(out_);
        out_.marks.header_flags |= TVX_HEADER_SCAN_INFO;
    }

    output_stream& out_;
    bit_writer& bits_;
    const sequence_params& seq_;
    const picture_params& pic_;
    const raw_copy& copy_;
    bool scan_information_due_;
    bool matrices_written_ = false;
    int pictures_ = 0;
};

} // namespace

// An upper bound that does not look into the frame: it subtracts nothing for a matrix extension
// that is dropped, or for scan information that is already there.
size_t raw_copy_growth(const sequence_params& seq, const picture_params& pic, bool load_matrices)
{
    return (load_matrices ? longest_matrix_extension : 0) +
           (carries_scan_information(seq, pic) ? start_code_size + scan_information.size() : 0);
}

bool put_raw_hdr(output_stream& out, const host_services& host, const sequence_params& seq,
                 const picture_params& pic, const raw_copy& copy)
{
    frame_copier copier(out, seq, pic, copy);
    for (byte_span rest = copy.frame; const auto unit = next_start_code(rest);)
        copier.put_unit(*unit);
    // The writer's failure is asked for once, after the last unit, so a failed write does not stop
    // the loop.
    if (out.bits.failed())
        host.err_printf("V007:Unable to write raw picture data to the output file");
    return !out.bits.failed();
}

} // namespace tarvex
