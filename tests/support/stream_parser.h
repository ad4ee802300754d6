// Splits an MPEG-1 or MPEG-2 video elementary stream into its headers and pictures.
//
// Written from the standards alone and sharing nothing with the library, so that it can judge it.
// Fields without a comment are the syntax elements of that name. Offsets and sizes are in bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvex::test {

// In row order; empty when the header does not load it.
using parsed_matrix = std::optional<std::array<uint8_t, 64>>;

// One entry for each user_data_start_code, without the code.
using parsed_user_data = std::vector<std::vector<uint8_t>>;

struct parsed_display_extension {
    int video_format = 0;
    int colour_primaries = 0; // the three are 0 without a colour description
    int transfer_characteristics = 0;
    int matrix_coefficients = 0;
    int horizontal_size = 0;
    int vertical_size = 0;
};

// A sequence header with its extensions. Their extension bits are part of the values.
struct parsed_sequence {
    size_t offset = 0;
    int horizontal_size = 0;
    int vertical_size = 0;
    int aspect_ratio = 0;
    int frame_rate_code = 0;
    double frame_rate = 0;
    int64_t bit_rate = 0;    // in bit/s, a multiple of 400
    int vbv_buffer_size = 0; // in units of 16384 bits
    bool constrained_parameters = false;
    parsed_matrix intra_matrix, non_intra_matrix;

    bool mpeg2 = false; // there is a sequence extension
    int profile_and_level = 0;
    bool progressive_sequence = true;
    int chroma_format = 1;
    bool low_delay = false;

    std::optional<parsed_display_extension> display;
    parsed_user_data user_data;
};

struct time_code {
    int hours = 0, minutes = 0, seconds = 0, pictures = 0;
    bool drop_frame = false;

    friend bool operator==(const time_code&, const time_code&) = default;
};

struct parsed_gop {
    size_t offset = 0;
    size_t first_picture = 0; // its index in coding order
    time_code time;
    bool closed = false;
    bool broken_link = false;
    parsed_user_data user_data;
};

struct parsed_picture {
    // What leaves the VBV buffer at once: the headers before the picture, the picture, and the
    // stuffing and end code behind it. These spans cover the stream without a gap.
    size_t offset = 0;
    size_t size = 0;
    size_t start_code_offset = 0;
    size_t stuffing = 0; // zero bytes behind the last slice, one of which may still belong to it

    size_t sequence = 0;   // the index of the sequence header in force
    int gop = -1;          // likewise; -1 before the first GOP header
    int display_index = 0; // of its frame in the whole stream, by the order of types alone

    char type = '?'; // 'I', 'P', 'B' or 'D'
    int temporal_reference = 0;
    int vbv_delay = 0;
    // [forward, backward][horizontal, vertical]; 15 for a direction that is not used.
    std::array<std::array<int, 2>, 2> f_code{{{15, 15}, {15, 15}}};

    // The picture coding extension, or what MPEG-1 implies.
    int intra_dc_precision = 0;
    int picture_structure = 3;
    bool top_field_first = false;
    bool frame_pred_frame_dct = true;
    bool concealment_motion_vectors = false;
    bool q_scale_type = false;
    bool intra_vlc_format = false;
    bool alternate_scan = false;
    bool repeat_first_field = false;
    bool chroma_420_type = true;
    bool progressive_frame = true;
    bool second_field = false;

    // The quant matrix extension and the picture display extension.
    parsed_matrix intra_matrix, non_intra_matrix, chroma_intra_matrix, chroma_non_intra_matrix;
    std::vector<std::array<int, 2>> frame_centre_offsets;

    parsed_user_data user_data;
    int slice_count = 0;
    std::vector<int> slice_quantisers; // the quantiser_scale_code in each slice header
};

struct parsed_stream {
    std::vector<parsed_sequence> sequences;
    std::vector<parsed_gop> gops;
    std::vector<parsed_picture> pictures; // in coding order
    bool has_end_code = false;            // nothing but zeros follows it

    // One letter for each frame, such as "IPBB" and "IBBP".
    std::string coded_types() const;
    std::string displayed_types() const;

    // The first picture of each frame.
    std::vector<parsed_picture> in_display_order() const;

    // Frames in each GOP, from its header to the next.
    std::vector<int> gop_lengths() const;
};

// What a display shows, in display order: in an interlaced sequence the parity of each field (0 for
// a top field, 1 for a bottom one), in a progressive sequence a 0 for each frame period.
std::vector<int> displayed_fields(const parsed_stream& stream);

// How often a field follows one of its own parity.
int parity_breaks(const std::vector<int>& fields);

// Throws std::runtime_error for a header that is cut short, misplaced or lacks a marker bit.
parsed_stream parse_stream(std::span<const uint8_t> stream);

} // namespace tarvex::test
