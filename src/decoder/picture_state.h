// What the layers of the decoder share while they work on one frame or field picture.
#pragma once

#include "decoder/mpeg_decoder.h"

namespace tarvex {

struct picture_state {
    const mpeg_decoder& decoder;
    const sequence_params& seq;
    const decode_job& job;

    picture_header header{};
    quant_matrices matrices = job.matrices;
    std::array<yuv_planes, 2> references = job.references; // never null once a slice is decoded
    bool second_field = false;

    int mbs_decoded = 0;
    frame_damage damage{};
    std::array<bool, 2> referenced{};

    int mb_limit() const
    {
        return header.is_frame() ? seq.mbs_per_picture : seq.mb_rows / 2 * seq.mb_columns;
    }
};

// Decodes the macroblocks of one slice. False after a syntax error.
[[nodiscard]] bool decode_slice(picture_state& picture, const syntax_unit& slice);

} // namespace tarvex
