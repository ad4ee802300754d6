// An encoder instance: one record for each layer of the library.
#pragma once

#include "coding/headers.h"
#include "coding/picture_encoder.h"
#include "convert/pictures.h"
#include "core/host_services.h"
#include "core/macroblock.h"
#include "core/picture.h"
#include "core/picture_params.h"
#include "core/sequence_params.h"
#include "encoder/coding_order.h"
#include "encoder/copy/copy_path.h"
#include "encoder/frame_pool.h"
#include "encoder/intake.h"
#include "encoder/statistics.h"
#include "kernels/kernel_table.h"
#include "kernels/quant_tables.h"
#include "motion/estimation.h"
#include "ratecontrol/multipass_store.h"
#include "ratecontrol/planner.h"
#include "ratecontrol/rate_control.h"

#include <atomic>
#include <optional>

namespace tarvex {

// `done` and `done_incomplete` keep what the first tarvexVideoDone found.
enum class life_phase { created, start_failed, running, done, done_incomplete };

// The memory that coding a picture works in.
struct picture_store {
    picture_buffer newframe; // the reconstructions of the two references, which swap roles
    picture_buffer oldframe;
    picture_buffer auxframe; // that of a B picture
    picture_buffer predframe;
    picture_set set;
    buffer<mb_info> mbs;
    buffer<mb_P_info> p_mbs;
};

} // namespace tarvex

struct encoder_context {
    // Fixed by tarvexVideoNew.
    tarvex::buffer<encoder_context> storage; // the block that holds this very record
    tarvex::host_services host;
    uint32_t cpu_flags = 0;
    tarvex::sequence_params seq;

    // The host's thread alone.
    tarvex::life_phase phase = tarvex::life_phase::created;
    tarvex::intake_state intake;

    // Where the two threads meet.
    tarvex::encode_reordering_buffer pool;
    tarvex::raw_queues raw_input;
    std::atomic<int> abort_flag = 0;
    std::atomic<uint32_t> max_bit_rate_seen = 0;

    // The thread that codes pictures, and the host's before that starts and after it has ended.
    tarvex::kernel_table kernels;
    tarvex::quant_tables quant; // of `pic.matrices`
    tarvex::matrix_tracker matrices;
    tarvex::raw_picture raw;
    tarvex::unseen_anchors unseen;
    tarvex::coding_order order;
    tarvex::picture_params pic;
    tarvex::picture_store pictures;
    tarvex::band_team team;
    tarvex::motion_state motion;
    tarvex::rate_control rc;
    tarvex::buffer<tarvex::v_content> plan;
    std::optional<tarvex::multipass_store> own_store;
    tarvex::picture_encoder coder;
    tarvex::output_stream out;
    tarvex::run_statistics stats;

    // A picture of the coded size, as the conversions want it.
    tarvex::planar_picture coded_picture(const tarvex::yuv_planes& planes) const
    {
        return {planes, seq.coded_width, seq.coded_width, seq.coded_height, seq.chroma_format};
    }
};
