#include "motion/zero_motion.h"

#include "motion/geometry.h"

namespace tarvex {
namespace {

// Half a field line, as `mb_info` stores it.
constexpr int16_t half_field_line = 2;

// Field vectors keep every macroblock from being skipped, and each then takes about this much.
constexpr int field_repeat_bits_per_mb = 13;

// A picture skipped to save the buffer must cost no more than the rate control counts for it. Where
// repeating the nearest field would, the reference is repeated as it is, and nearly every
// macroblock is skipped.
bool repeats_fields(const sequence_params& seq, const picture_params& pic)
{
    return !pic.frame_pred_frame_dct &&
           field_repeat_bits_per_mb * seq.mbs_per_picture <= skipped_picture_bits(seq);
}

direction repeated_reference(const picture_params& pic)
{
    if (pic.is(pic_type::p))
        return forward;
    return pic.backward_only || pic.skip_mode == skip_kind::repeat_backward ? backward : forward;
}

// Repeating both fields of moving material would make it jump back and forth. So both are predicted
// from the reference field that is nearest in time, and the one of the other parity interpolates
// between its lines, except where that would leave the picture.
void repeat_nearest_field(mb_info& mb, direction dir, bool top_field_first, bool first_row,
                          bool last_row)
{
    const bool from_bottom = (dir == forward) == top_field_first;
    mb.motion_type = mb_motion::field;
    mb.field_select[0][dir] = mb.field_select[1][dir] = from_bottom;
    if (from_bottom && !first_row)
        mb.mv[0][dir].y = -half_field_line;
    if (!from_bottom && !last_row)
        mb.mv[1][dir].y = half_field_line;
}

} // namespace

void zero_motion_picture(const motion_state& motion, const sequence_params& seq,
                         const picture_params& pic, const picture_set& pictures,
                         std::span<mb_info> mbs)
{
    const direction dir = repeated_reference(pic);
    const bool by_fields = repeats_fields(seq, pic);
    for (int row = 0, index = 0; row < seq.mb_rows; ++row) {
        for (int column = 0; column < seq.mb_columns; ++column, ++index) {
            mb_info& mb = mbs[index];
            mb.mb_flags &= ~mb_flag::modes_given;
            mb.macroblock_type = mb_type::of(dir);
            mb.motion_type = mb_motion::frame;
            mb.var_min = 0;
            for (auto& vectors : mb.mv)
                vectors[forward] = vectors[backward] = {};
            if (by_fields)
                repeat_nearest_field(mb, dir, pic.top_field_first, row == 0,
                                     row == seq.mb_rows - 1);

            if (pic.is(pic_type::p) || pic.reconstruct) {
                form_mb_prediction(motion.mc_predict_mb, pic, pictures,
                                   pictures.mb_prediction(index, seq.blocks_per_mb),
                                   column * mb_size, row * mb_size, mb, motion.host->wrn_printf);
                // Without a type a macroblock of a P picture has the zero vector, and may be
                // skipped.
                if (pic.is(pic_type::p) && !by_fields)
                    mb.macroblock_type = 0;
            }
        }
    }
    end_mmx(motion.kernels);
}

} // namespace tarvex
