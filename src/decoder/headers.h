// The headers of a compressed picture. None of them has a say in the geometry, which is the
// encoder's.
#pragma once

#include "core/picture_params.h"
#include "decoder/bit_reader.h"

namespace tarvex {

// A start code, temporal_reference, picture_coding_type and vbv_delay, rounded up to bytes.
inline constexpr size_t min_picture_header_size = 8;

// A picture header and its coding extension. The defaults are what MPEG-1 implies.
struct picture_header {
    int temporal_reference = 0;
    pic_type picture_coding_type = pic_type::none; // also for the reserved values

    // By direction.
    std::array<bool, 2> full_pel{};
    std::array<xy, 2> f_code{};

    bool extended = false; // the coding extension has been read
    int intra_dc_precision = 0;
    pic_structure picture_structure = pic_structure::frame;
    bool top_field_first = false;
    bool frame_pred_frame_dct = true;
    bool concealment_motion_vectors = false;
    bool q_scale_type = false;
    bool intra_vlc_format = false;
    bool alternate_scan = false;
    bool repeat_first_field = false;
    bool progressive_frame = true;

    bool is(pic_type type) const { return picture_coding_type == type; }
    bool is_frame() const { return picture_structure == pic_structure::frame; }
    // 1 for a bottom field.
    int parity() const { return picture_structure == pic_structure::bottom_field; }
};

constexpr bool is_slice(uint32_t code)
{
    return code >= start_code::first_slice && code <= start_code::last_slice;
}

bool is_extension(const syntax_unit& unit, extension_id id);

picture_header read_picture_header(const syntax_unit& unit);

// An extension with the reserved picture_structure is ignored.
void read_picture_coding_extension(const syntax_unit& unit, picture_header& header);

// The matrices that a sequence header puts in force, unless it is cut short. This function and the
// next leave the load flags alone, and take the forbidden entry 0 as 1.
std::optional<quant_matrices> read_sequence_matrices(const syntax_unit& unit);

void read_quant_matrix_extension(const syntax_unit& unit, chroma format, quant_matrices& matrices);

// Whether a sequence header or a quant matrix extension loads a matrix with an entry of 0.
// Decoders read such a matrix each in a way of their own.
bool loads_forbidden_matrix(const syntax_unit& unit, chroma format);

bool read_closed_gop(const syntax_unit& unit);

// The shape of the pictures that a sequence header and its extension announce. The defaults are
// what MPEG-1 implies.
struct sequence_form {
    int horizontal_size = 0;
    int vertical_size = 0;
    bool mpeg2 = false;
    bool progressive_sequence = true;
    chroma chroma_format = chroma::yuv420;

    // Interlaced sequences round their height up to whole pairs of field macroblock rows.
    int mb_rows() const
    {
        return progressive_sequence ? (vertical_size + 15) / 16 : (vertical_size + 31) / 32 * 2;
    }
};

sequence_form read_sequence_form(const syntax_unit& sequence_header);

// Adds what a sequence extension says.
void read_sequence_extension(const syntax_unit& unit, sequence_form& form);

// `data` begins with a picture start code. Returns that frame picture, or that pair of field
// pictures, without whatever follows it.
byte_span first_frame(byte_span data, bool mpeg2);

} // namespace tarvex
