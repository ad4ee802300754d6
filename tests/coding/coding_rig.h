// The picture encoder with just enough around it to run: the test says what each picture is to be.
#pragma once

#include "coding/picture_encoder.h"
#include "encoder/picture_setup.h"
#include "motion/estimation.h"
#include "settings/load_settings.h"
#include "support/encoder_host.h"

#include <gtest/gtest.h>

namespace tarvex::test {

// The settings are not checked. Pictures come in coding order, at whole macroblocks.
class coding_rig {
public:
    // Loading the settings comes first, because the macroblock counts, plane sizes, matrices and
    // chroma format used below are read from `seq`. The stream is opened last and gets a sequence
    // header and a GOP header for frame 0, so `stream` already holds bytes before any picture is
    // coded.
    coding_rig(const mpeg_v_settings& settings, int workers, bool second_pass = false)
    {
        load_settings(seq, settings);
        seq.worker_count = workers;
        kernels_ = kernels_of_level(simd_level::plain, seq.mpeg2);
        build_quant_tables(quant_, seq.matrices, seq.chroma_format);
        rate_control_seq_init(rc, host_, seq);
        EXPECT_TRUE(set_motion_search_method(motion_, host_, seq, kernels_, team_));
        EXPECT_TRUE(set_up_picture_encoder(encoder, host_, seq, kernels_, team_));
        EXPECT_TRUE(encoder.saved_mbs.allocate({}, seq.mbs_per_picture));
        enable_intra_redecision(encoder, second_pass);
        EXPECT_TRUE(prediction_.allocate({}, seq.mbs_per_picture * seq.blocks_per_mb * 64));
        mbs.resize(seq.mbs_per_picture);
        p_mbs_.resize(seq.mbs_per_picture);
        pictures_.prediction = prediction_.data();
        // Both references start out as allocated planes, so the first anchor already has a full
        // set to rotate.
        pictures_.fwd_ref = {new_planes(), new_planes()};
        pictures_.bwd_ref = {new_planes(), new_planes()};
        pic.matrices = seq.matrices;

        EXPECT_TRUE(out.bits.open(stream));
        put_sequence_hdr(out, seq, seq.matrices);
        put_gop_hdr(out, seq, 0, true);
    }

    // Everything up to `encode_picture`, so that a test may change the records in between.
    void prepare(pic_type type, int display_number, const picture& source)
    {
        // Each picture gets fresh source planes. An anchor hands them to the reference rotation,
        // while a B picture takes them with new reconstruction planes and leaves both references
        // alone.
        const yuv_planes planes = new_planes();
        copy_picture(planes, source.planes(), source.width, source.height, source.format);
        if (is_anchor(type))
            rotate_references(motion_, pictures_, planes);
        else
            pictures_.cur_pic = {planes, new_planes()};

        pic.picture_type = type;
        pic.display_number = display_number;
        pic.waiting_b = seq.p_frame_distance - 1;
        set_picture_params(pic, seq);
        // Set after `set_picture_params`, so that it stands whatever that call chose; `encode`
        // copies the reconstruction of B pictures too.
        pic.reconstruct = true;
        EXPECT_TRUE(estimate_picture_motion(motion_, seq, pic, pictures_, mbs, p_mbs_));
    }

    // `room` is what the VBV buffer holds, in bits.
    bool encode(int64_t room = 100'000'000)
    {
        // The fullness is set anew for each picture, so `room` in one call does not depend on what
        // earlier pictures spent. The target is 200 bits a macroblock, 4800 for a picture of 24.
        rc.vbv_fullness = room;
        rc.bits_at_last_picture = out.bits.bit_count();
        set_picture_target(rc, 200.0 * seq.mbs_per_picture, motion_.stats, out.bits.bit_count());
        // On failure the picture is not ended or counted, and `shown` stays as it was.
        if (!encode_picture(encoder, out, rc, {pic, pictures_, mbs, quant_}))
            return false;
        out.bits.end_picture({});
        ++pic.coded_count;

        // Coding order runs ahead of display order: P picture 3 grows the clip to four entries,
        // and 1 and 2 stay empty until their B pictures are coded.
        shown.resize(std::max<size_t>(shown.size(), pic.display_number + 1));
        picture& copy = shown[pic.display_number];
        copy = {seq.coded_width, seq.coded_height, seq.chroma_format};
        copy_picture(copy.planes(), pictures_.cur_pic.recon, copy.width, copy.height, copy.format);
        return true;
    }

    bool code(pic_type type, int display_number, const picture& source, int64_t room = 100'000'000)
    {
        prepare(type, display_number, source);
        return encode(room);
    }

    message_log log;
    sequence_params seq;
    picture_params pic;
    rate_control rc;
    picture_encoder encoder;
    std::vector<mb_info> mbs;
    // Unqualified, this is the test's own sink, which collects the bytes that the encoder's `out`
    // writes. It is declared first, so it outlives `out`.
    output_stream stream;
    tarvex::output_stream out;
    clip shown; // the reconstructions, in display order

private:
    // The planes belong to `buffers_` and live as long as the rig. A deque does not move its
    // elements as it grows at the end, so earlier buffers stay where they are.
    yuv_planes new_planes()
    {
        picture_buffer& planes = buffers_.emplace_back();
        EXPECT_TRUE(
            planes.allocate({}, seq.coded_width, seq.coded_height, seq.chroma_format, stagger_));
        return planes.planes();
    }

    host_services host_ = message_log::services();
    kernel_table kernels_;
    quant_tables quant_;
    band_team team_;
    motion_state motion_;
    picture_set pictures_;
    plane_stagger stagger_{0};
    std::deque<picture_buffer> buffers_;
    buffer<uint8_t> prediction_;
    std::vector<mb_P_info> p_mbs_;
};

// Ordinary settings at a fixed quantiser, with two B pictures between the anchors.
inline mpeg_v_settings fixed_quantiser(int preset_code, int width, int height, int code)
{
    mpeg_v_settings settings = preset(preset_code, width, height);
    set_gop(settings, 12, 3);
    set_constant_quantiser(settings, code);
    return settings;
}

} // namespace tarvex::test
