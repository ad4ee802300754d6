// The decoder of pictures that are handed in already compressed.
#pragma once

#include "core/macroblock.h"
#include "core/picture.h"
#include "core/sequence_params.h"
#include "decoder/headers.h"
#include "kernels/kernel_table.h"
#include "motion/predict.h"

namespace tarvex {

// What the decoder knows of a macroblock before it reconstructs it.
struct decoded_mb {
    const picture_header& picture;
    int address; // in a field picture, within the field
    // The modes, the vectors, `mb_bits` and the flag `skipped`. `mquant` is doubled for MPEG-1, as
    // everywhere. In a field picture the vectors are in field units and not doubled.
    const mb_info& info;
    // The dequantised coefficients of the blocks that coded_block_pattern names, the others being
    // zero; intra blocks lack the DC of mid-grey. Empty for a skipped macroblock.
    std::span<const block> blocks;
};

// One frame to decode. All planes have the coded size of the stream.
struct decode_job {
    byte_span data; // from the picture start code on
    yuv_planes target;
    // By direction; null planes where there is none. A picture that lacks a reference it needs is
    // not decoded.
    std::array<yuv_planes, 2> references{};
    bool backward_only = false; // a leading B picture of a closed GOP
    quant_matrices matrices{};  // in force before the picture's own extension

    void (*mb_info_callback)(void* argument, const decoded_mb& mb) = nullptr;
    void* mb_info_arg = nullptr;
};

struct frame_damage {
    // Some macroblocks were not decoded, and the target keeps there what it held.
    bool incomplete = false;
    bool vector_replaced = false; // by the zero vector, since it left the reference picture
    // Bits that the syntax forbids, which decoders read each in a way of their own: a skipped
    // macroblock in an I picture, a quantiser_scale_code of 0, anything but zeros behind the last
    // macroblock of a slice.
    bool forbidden = false;

    friend bool operator==(frame_damage, frame_damage) = default;
};

struct decode_report {
    frame_damage damage;
    // By direction: some macroblock predicts from that reference. The first field of a frame does
    // not count as a reference of the second.
    std::array<bool, 2> referenced{};
};

// What stays the same from picture to picture. The decoder owns no memory and remembers no
// picture: the references are those of the encoder, which a decoder of its output has too.
struct mpeg_decoder {
    const sequence_params* seq = nullptr;
    const kernel_table* kernels = nullptr;
    mb_predictor mb_predictor_slot;
    block_transform decoder_idct = nullptr;
};

mpeg_decoder decoder_init(const sequence_params& seq, const kernel_table& kernels,
                          uint32_t cpu_flags);

// Decodes a frame picture or a pair of field pictures, whatever the data holds. After a syntax
// error it goes on at the next slice.
decode_report decode_stream(const mpeg_decoder& decoder, const decode_job& job);

} // namespace tarvex
