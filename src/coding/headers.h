// The output stream, and everything in it above the slices: headers, extensions and user data.
#pragma once

#include "bitstream/bit_writer.h"
#include "core/memory.h"
#include "core/picture_params.h"
#include "core/sequence_params.h"

#include <array>
#include <cstdint>
#include <span>

namespace tarvex {

// What the writers note about the current picture. Positions are bytes from the stream's start.
struct stream_marks {
    int16_t header_flags = 0; // TVX_HEADER_
    int64_t previous_picture_end = 0;
    int64_t picture_start = 0; // of its start code
    int64_t header_end = 0;    // where its user data or first slice follows
    int64_t last_slice = 0;    // of the start code

    // The marks of a picture whose headers will begin at `position`.
    static stream_marks at(int64_t position) { return {0, position, position, position, position}; }
};

struct sequence_user_data {
    buffer<uint8_t> bytes;
    bool repeat = false; // behind every sequence header, not only the first
};

struct output_stream {
    bit_writer bits;
    stream_marks marks;
    sequence_user_data user_data_buf;
    int64_t sequence_headers = 0; // written so far
};

// The user data of Super Video CD I pictures, with every offset left unknown.
inline constexpr std::array<uint8_t, 14> scan_information{0x10, 0x0e, 0x00, 0x80, 0x80, 0x00, 0x80,
                                                          0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80};

// With its extensions and the sequence-level user data.
void put_sequence_hdr(output_stream& out, const sequence_params& seq,
                      const quant_matrices& matrices);

// `frame_number` is what the time code counts. `broken_link` tells decoders that the B pictures
// before the I picture cannot be shown as they were meant.
void put_gop_hdr(output_stream& out, const sequence_params& seq, int64_t frame_number,
                 bool closed_gop, bool broken_link = false);

// The picture start code and the 29 bits behind it, up to and including vbv_delay, which is in
// 90 kHz ticks. This much is also written anew for a picture that is passed through.
void put_picture_start(output_stream& out, const sequence_params& seq, const picture_params& pic,
                       double vbv_delay);

// The matrices whose load flags are set.
void put_quant_matrix_extension(bit_writer& bits, chroma format, const quant_matrices& m);

// The whole header with its extensions. It leaves the writer aligned.
void put_picture_hdr(output_stream& out, const sequence_params& seq, const picture_params& pic,
                     double vbv_delay);

// Whether the data would put a start code other than that of user data into the stream. A prefix
// at the very end counts, since the first byte of the next start code would complete it.
bool has_foreign_start_code(std::span<const uint8_t> data);

// Data that would put any other start code into the stream is left out.
void put_user_data(output_stream& out, std::span<const uint8_t> data);

void put_scan_information(output_stream& out);
void put_time_code_data(output_stream& out, const sequence_params& seq, const picture_params& pic);

// Does nothing unless the settings ask for the code.
void put_sequence_end(output_stream& out, const sequence_params& seq);

} // namespace tarvex
