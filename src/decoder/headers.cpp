/*
 * Extracts the fields that decoding needs from the headers between start codes. The readers of
 * single units each put a fresh `bit_reader` on the payload and share no state. What MPEG-2
 * spreads over two units is built in two calls: the header's reader makes the structure, and the
 * extension's reader then completes it. Bits missing from a short unit read as zeros, so most
 * functions report no error.
 */
#include "decoder/headers.h"

#include <algorithm>

namespace tarvex {
namespace {

constexpr int extension_id_bits = 4;

// Reads a load flag and, when it is set, the matrix.
bool load_matrix(bit_reader& in, quant_matrix& matrix)
{
    if (!in.get_bit())
        return false;
    // The weights arrive in zigzag order and are stored in row order. A weight of 0 is raised to
    // 1.
    for (const uint8_t index : zigzag_order)
        matrix[index] = static_cast<int16_t>(std::max(in.get_bits(8), 1));
    return true;
}

// A luma matrix serves the chroma blocks too, until they get their own.
void load_luma_matrices(bit_reader& in, quant_matrices& matrices)
{
    if (load_matrix(in, matrices.intra))
        matrices.chroma_intra = matrices.intra;
    if (load_matrix(in, matrices.non_intra))
        matrices.chroma_non_intra = matrices.non_intra;
}

bool belongs_to_picture(uint32_t code)
{
    return is_slice(code) || code == start_code::extension || code == start_code::user_data;
}

} // namespace

bool is_extension(const syntax_unit& unit, extension_id id)
{
    return unit.code() == start_code::extension &&
           bit_reader(unit.payload()).show_bits(extension_id_bits) == static_cast<int>(id);
}

picture_header read_picture_header(const syntax_unit& unit)
{
    bit_reader in(unit.payload());
    picture_header header;
    header.temporal_reference = in.get_bits(10);
    // The types 5 to 7 have no enumerator and leave the field at its default.
    if (const int type = in.get_bits(3); type <= static_cast<int>(pic_type::d))
        header.picture_coding_type = static_cast<pic_type>(type);
    in.flush_bits(16); // vbv_delay

    const int directions_used = header.is(pic_type::b) ? 2 : header.is(pic_type::p) ? 1 : 0;
    for (int dir = 0; dir < directions_used; ++dir) {
        header.full_pel[dir] = in.get_bit();
        // This header has one f_code for both axes; the picture coding extension replaces it with
        // separate ones.
        header.f_code[dir].x = header.f_code[dir].y = in.get_bits(3);
    }
    return header;
}

void read_picture_coding_extension(const syntax_unit& unit, picture_header& header)
{
    bit_reader in(unit.payload());
    in.flush_bits(extension_id_bits);

    // Filled as a copy, so that an extension with the undefined structure 0 leaves `header`
    // untouched, `extended` included.
    picture_header read = header;
    read.extended = true;
    read.full_pel = {};
    for (xy& f_code : read.f_code) {
        f_code.x = in.get_bits(4);
        f_code.y = in.get_bits(4);
    }
    read.intra_dc_precision = in.get_bits(2);
    const int structure = in.get_bits(2);
    read.picture_structure = static_cast<pic_structure>(structure);
    read.top_field_first = in.get_bit();
    read.frame_pred_frame_dct = in.get_bit();
    read.concealment_motion_vectors = in.get_bit();
    read.q_scale_type = in.get_bit();
    read.intra_vlc_format = in.get_bit();
    read.alternate_scan = in.get_bit();
    read.repeat_first_field = in.get_bit();
    in.flush_bits(1); // chroma_420_type
    read.progressive_frame = in.get_bit();
    if (structure != 0)
        header = read;
}

std::optional<quant_matrices> read_sequence_matrices(const syntax_unit& unit)
{
    // Two sizes of 12 bits, two codes of 4, the bit rate of 18, a marker, the buffer size of 10
    // and a flag make 62.
    constexpr int bits_before_load_flags = 62;
    bit_reader in(unit.payload());
    in.flush_bits(bits_before_load_flags);

    quant_matrices matrices;
    load_luma_matrices(in, matrices);
    // Without this, a header cut short would pass off the zeros behind its end as matrix weights.
    if (in.overran())
        return std::nullopt;
    return matrices;
}

void read_quant_matrix_extension(const syntax_unit& unit, chroma format, quant_matrices& matrices)
{
    bit_reader in(unit.payload());
    in.flush_bits(extension_id_bits);
    // The luma matrices come first because loading one overwrites its chroma counterpart; a chroma
    // matrix loaded below then replaces that copy.
    load_luma_matrices(in, matrices);
    if (format != chroma::yuv420) {
        load_matrix(in, matrices.chroma_intra);
        load_matrix(in, matrices.chroma_non_intra);
    }
}

// Looks at the raw weights, since `load_matrix` hides zeros by raising them to 1.
bool loads_forbidden_matrix(const syntax_unit& unit, chroma format)
{
    constexpr int bits_before_load_flags = 62;
    bit_reader in(unit.payload());
    int matrices = 2;
    if (unit.code() == start_code::sequence_header) {
        in.flush_bits(bits_before_load_flags);
    } else if (is_extension(unit, extension_id::quant_matrix)) {
        in.flush_bits(extension_id_bits);
        matrices = format == chroma::yuv420 ? 2 : 4;
    } else {
        return false;
    }
    bool forbidden = false;
    for (int i = 0; i < matrices; ++i) {
        if (!in.get_bit())
            continue;
        // Goes on after a zero has been found, because the next load flag lies behind all 64
        // weights.
        for (size_t entry = 0; entry < zigzag_order.size(); ++entry)
            forbidden |= in.get_bits(8) == 0;
    }
    // A sequence header cut short says nothing of its matrices. An extension cut short in a matrix
    // loads the zeros of the next start code, as decoders read it.
    return forbidden && (!in.overran() || unit.code() != start_code::sequence_header);
}

bool read_closed_gop(const syntax_unit& unit)
{
    // The drop-frame flag, 5 bits of hours, 6 of minutes, a marker, 6 of seconds and 6 of pictures
    // make 25.
    constexpr int time_code_bits = 25;
    bit_reader in(unit.payload());
    in.flush_bits(time_code_bits);
    return in.get_bit();
}

sequence_form read_sequence_form(const syntax_unit& sequence_header)
{
    bit_reader in(sequence_header.payload());
    sequence_form form;
    form.horizontal_size = in.get_bits(12);
    form.vertical_size = in.get_bits(12);
    return form;
}

void read_sequence_extension(const syntax_unit& unit, sequence_form& form)
{
    constexpr int profile_and_level_bits = 8;
    bit_reader in(unit.payload());
    in.flush_bits(extension_id_bits + profile_and_level_bits);
    form.mpeg2 = true;
    form.progressive_sequence = in.get_bit();
    form.chroma_format = static_cast<chroma>(in.get_bits(2));
    // The extension holds bits 12 and 13 of each size: 3584 from the header and a 1 here give 3584
    // + 4096 = 7680. The header must have been read into `form` before.
    form.horizontal_size |= in.get_bits(2) << 12;
    form.vertical_size |= in.get_bits(2) << 12;
}

// Returns a view of the leading units that make up one frame: a single frame picture or two
// fields. `data` must begin with a picture's start code, because bytes skipped in front of it
// would not be counted in `size`, and a sequence or group header there ends the search at once.
byte_span first_frame(byte_span data, bool mpeg2)
{
    picture_header header;
    int pictures = 0;
    size_t size = 0;
    for (byte_span rest = data; const auto unit = next_start_code(rest);) {
        if (unit->code() == start_code::picture) {
            // When the second picture starts, `header` already holds the structure from the first
            // one's extension. A field therefore lets one more picture in, and the third ends the
            // frame.
            if (++pictures > (header.is_frame() ? 1 : 2))
                break;
        } else if (!belongs_to_picture(unit->code())) {
            break;
        } else if (mpeg2 && is_extension(*unit, extension_id::picture_coding)) {
            read_picture_coding_extension(*unit, header);
        }
        size += unit->bytes.size();
    }
    return data.first(size);
}

} // namespace tarvex
