// Coding one picture: its header, its slices on worker threads, and the loop that makes it fit.
#pragma once

#include "coding/headers.h"
#include "coding/picture_job.h"
#include "coding/slice_coder.h"
#include "core/band_team.h"
#include "core/host_services.h"
#include "core/sequence_params.h"
#include "kernels/kernel_table.h"
#include "ratecontrol/rate_control.h"

namespace tarvex {

struct picture_encoder {
    // Pictures that were coded with a `skip_mode`.
    int skipped_pictures = 0;
    // The last picture did not fit at any quantiser, and repeats a reference instead.
    bool all_skipped = false;
    // Its slices at the quantisers of the rate control.
    int64_t controlled_slice_bytes = 0;
    int64_t coarsest_slice_bytes = 0; // with every quantiser at the coarsest; 0: no pass had them

    const host_services* host = nullptr;
    const sequence_params* seq = nullptr;
    const kernel_table* kernels = nullptr;
    band_team* team = nullptr;
    bool intra_redecision = false;
    // As they entered the first pass, with the quantisers of the next. Start-up allocates them.
    buffer<mb_info> saved_mbs;
    buffer<mb_P_info> saved_p_mbs;
    buffer<slice_thread> bands;
    // The bands that each thread codes one after another, the caller's last.
    std::array<std::span<slice_thread>, max_workers> groups;
    int group_count = 0;
};

// Keeps the four references. The bands' streams are made on first use.
[[nodiscard]] bool set_up_picture_encoder(picture_encoder& encoder, const host_services& host,
                                          const sequence_params& seq, const kernel_table& kernels,
                                          band_team& team);

// In the second pass of two-pass encoding, where the search methods that allow it may turn
// macroblocks into intra ones.
void enable_intra_redecision(picture_encoder& encoder, bool second_pass);

// Writes the picture from its start code to the end of its last slice, and sets the stream's marks.
// It calls `rate_control_picture_setup` itself.
//
// With `pic.reconstruct`, which it never changes, `cur_pic.recon` then holds what a decoder shows,
// also for an `all_skipped` picture and for a picture with a `skip_mode`. A P picture with a
// `skip_mode` is reconstructed in any case.
[[nodiscard]] bool encode_picture(picture_encoder& encoder, output_stream& out, rate_control& rc,
                                  const picture_job& job);

} // namespace tarvex
