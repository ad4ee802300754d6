#include "coding/bit_budget.h"

#include "core/numeric.h"

#include <algorithm>

namespace tarvex {
namespace {

constexpr int linear_code_step = 2;

// One code for every target's worth of bits that the macroblock has begun.
int nonlinear_code_step(int mb_bits, double bits_per_mb_target)
{
    const double target = std::max(bits_per_mb_target, 1.0);
    return trunc_to((mb_bits + target - 1) / target);
}

// How far the picture is shown behind the anchor before it, while anchors keep their distance.
int distance_from_anchor(const sequence_params& seq, const picture_params& pic)
{
    return (pic.display_number - pic.last_i_number + seq.p_frame_distance) % seq.p_frame_distance;
}

} // namespace

bool raise_quantisers(std::span<mb_info> saved, std::span<const mb_info> coded, bool q_scale_type,
                      double bits_per_mb_target)
{
    bool raised = false;
    for (size_t index = 0; index < saved.size(); ++index) {
        const int code = code_of_scale(saved[index].mquant, q_scale_type);
        const int step = q_scale_type
                             ? nonlinear_code_step(coded[index].mb_bits, bits_per_mb_target)
                             : linear_code_step;
        const int new_code = std::min(code + step, max_quant_code);
        if (new_code > code) {
            saved[index].mquant = static_cast<int16_t>(scale_of_code(new_code, q_scale_type));
            raised = true;
        }
    }
    return raised;
}

void give_up_picture(const sequence_params& seq, const picture_job& job)
{
    picture_params& pic = job.pic;
    const bool p_picture = pic.is(pic_type::p);
    const bool follows_anchor = distance_from_anchor(seq, pic) < 2;
    const direction repeated =
        p_picture || (follows_anchor && !pic.backward_only) ? forward : backward;

    if (p_picture)
        pic.rc_request = skip_request::all;
    if (seq.p_frame_distance > 3 && !follows_anchor)
        pic.rc_request = skip_request::all_b;

    for (mb_info& mb : job.mbs) {
        // Without a type a macroblock of a P picture has the zero vector, and may be skipped.
        mb.macroblock_type = p_picture ? 0 : mb_type::of(repeated);
        mb.motion_type = mb_motion::frame;
        for (auto& vectors : mb.mv)
            std::ranges::fill(vectors, motion_vector{});
    }
    if (pic.reconstruct)
        copy_picture(job.pictures.cur_pic.recon, job.pictures.reference(repeated).recon,
                     seq.coded_width, seq.coded_height, seq.chroma_format);
}

} // namespace tarvex
