// The decoder with the bookkeeping that the encoder does for it.
#pragma once

#include "decoder/mpeg_decoder.h"
#include "platform/cpu.h"
#include "support/clip.h"
#include "support/coded_frames.h"
#include "support/random_stream.h"

namespace tarvex::test {

struct decoded_frame {
    pic_type type;
    picture contents;
    frame_damage damage;
    std::vector<mb_info> mbs; // as reported
};

// Keeps between calls what one picture hands to the next: the two latest reference pictures and
// the quantiser matrices. Frames must therefore be decoded one after another, and a fresh object
// starts without references.
class test_decoder {
public:
    explicit test_decoder(const stream_recipe& shape)
    {
        seq_.mpeg2 = shape.mpeg2;
        seq_.chroma_format = shape.format;
        seq_.coded_width = shape.width;
        seq_.coded_height = seq_.vertical_size = shape.height;
        // The divisions round down, so a shape is expected in whole macroblocks of 16 samples.
        seq_.mb_columns = shape.width / 16;
        seq_.mb_rows = shape.height / 16;
        seq_.mbs_per_picture = seq_.mb_columns * seq_.mb_rows;
        seq_.blocks_per_mb = block_count(shape.format);
        kernels_ = select_kernels(detect_cpu_features(), shape.mpeg2, null_printf);
    }

    // Frames come in coding order.
    decoded_frame decode(const coded_frame& frame, bool backward_only = false)
    {
        decoded_frame result{
            frame.type, {seq_.coded_width, seq_.coded_height, seq_.chroma_format}, {}, {}};
        byte_span rest = frame.bytes;
        // A sequence header at the front replaces the matrices before the picture is decoded; if
        // it can't be read, the old ones stay. This step also moves rest on, and the loop further
        // down continues from there.
        if (const auto unit = next_start_code(rest);
            unit && unit->code() == start_code::sequence_header)
            matrices_ = read_sequence_matrices(*unit).value_or(matrices_);

        decode_job job{frame.picture(), result.contents.planes()};
        // A B picture gets the older and the newer reference, in this order; other types get the
        // latest one first and an empty second.
        job.references = frame.type == pic_type::b
                             ? std::array{planes_of(older_), planes_of(newer_)}
                             : std::array{planes_of(newer_), yuv_planes{}};
        job.backward_only = backward_only;
        job.matrices = matrices_;
        job.mb_info_arg = &result.mbs;
        // The callback is a plain function pointer and can't capture, so the list travels through
        // mb_info_arg.
        job.mb_info_callback = [](void* mbs, const decoded_mb& mb) {
            static_cast<std::vector<mb_info>*>(mbs)->push_back(mb.info);
        };
        result.damage =
            decode_stream(decoder_init(seq_, kernels_, detect_cpu_features()), job).damage;

        // Runs after the decoding, so the job is set up with the matrices that held before this
        // picture, and those loaded within it carry over to the next.
        while (const auto unit = next_start_code(rest)) {
            if (is_extension(*unit, extension_id::quant_matrix))
                read_quant_matrix_extension(*unit, seq_.chroma_format, matrices_);
        }
        if (frame.type != pic_type::b)
            older_ = std::exchange(newer_, result.contents);
        return result;
    }

private:
    static yuv_planes planes_of(const picture& frame)
    {
        // Before the first references arrive the pictures are empty, and empty planes stand for a
        // missing reference.
        return frame.samples.empty() ? yuv_planes{} : frame.planes();
    }

    sequence_params seq_;
    kernel_table kernels_;
    quant_matrices matrices_;
    picture older_;
    picture newer_;
};

} // namespace tarvex::test
