/*
 * Builds the samples of one macroblock in a buffer of its own and then copies them into the
 * target. Prediction fills the buffer, residuals are added on top and the result is stored, in
 * that fixed order. The second field of a frame may predict from the target itself, so it relies
 * on the first having been stored there. The buffer is not cleared between macroblocks.
 */
#include "decoder/reconstruction.h"

#include "decoder/blocks.h"
#include "motion/geometry.h"

#include <cstring>

namespace tarvex {
namespace {

constexpr uint8_t mid_grey = 128;

constexpr std::array half_parts{mb_part::upper_half, mb_part::lower_half};

} // namespace

void macroblock_buffer::reconstruct(int address, const mb_info& mb, std::span<block> blocks)
{
    const sequence_params& seq = picture_.seq;
    // With 45 macroblocks in a row, address 50 is column 5 of row 1, so the position is (80, 16).
    position_ = {address % seq.mb_columns * 16, address / seq.mb_columns * 16};

    // The fill supplies the DC that intra blocks lack. A skipped macroblock that still has the
    // intra type takes neither branch and repeats the samples before it.
    if (!mb.is_intra())
        predict_macroblock(mb);
    else if (!blocks.empty())
        samples_.fill(mid_grey);

    const int count = static_cast<int>(blocks.size());
    for (int i = 0; i < count; ++i) {
        if (is_coded_block(mb.coded_block_pattern, i, count)) {
            picture_.decoder.decoder_idct(blocks[i]);
            reconstruct_block(i, mb.dct_type, blocks[i]);
        }
    }
    store();
}

yuv_planes macroblock_buffer::planes()
{
    return mb_planes(samples_.data(), picture_.seq.blocks_per_mb);
}

int macroblock_buffer::width(int plane) const
{
    return plane == 0 ? 16 : 16 >> chroma_shift_x(picture_.seq.chroma_format);
}

void macroblock_buffer::predict_macroblock(const mb_info& mb)
{
    const picture_header& header = picture_.header;
    bool average = false;
    for (const direction dir : directions) {
        // A P macroblock without forward motion is still predicted forward; the slice decoder has
        // zeroed its vector by then.
        if (!mb.uses(dir) && !(dir == forward && header.is(pic_type::p)))
            continue;
        if (header.is_frame())
            predict_in_frame(mb, dir, average);
        else
            predict_in_field(mb, dir, average);
        average = true;
    }
}

void macroblock_buffer::predict_in_frame(const mb_info& mb, direction dir, bool average)
{
    const yuv_planes to = planes();
    const frame_mb_source source{picture_.decoder.mb_predictor_slot, to, picture_.references[dir],
                                 position_};
    bool& replaced = picture_.damage.vector_replaced;
    picture_.referenced[dir] = true;
    if (mb.motion_type == mb_motion::frame)
        replaced |= source.frame(mb.mv[0][dir], average);
    else if (mb.motion_type == mb_motion::field || dir == backward)
        replaced |= source.fields(mb, dir, average);
    else if (mb.motion_type == mb_motion::dual_prime)
        replaced |= source.dual_prime(mb, picture_.header.top_field_first);
}

void macroblock_buffer::predict_in_field(const mb_info& mb, direction dir, bool average)
{
    // In field pictures the type values change their meaning: `field` is one vector for the whole
    // macroblock, `frame` is two, one for each 16x8 half, the lower half starting 8 lines down.
    if (mb.motion_type == mb_motion::field) {
        predict_from_field(dir, {mb_part::whole, selected_field(mb.field_select[0][dir]), position_,
                                 widen(mb.mv[0][dir]), average});
    } else if (mb.motion_type == mb_motion::frame) {
        for (int half = 0; half < 2; ++half) {
            predict_from_field(dir, {half_parts[half], selected_field(mb.field_select[half][dir]),
                                     xy{position_.x, position_.y + 8 * half},
                                     widen(mb.mv[half][dir]), average});
        }
    } else if (mb.motion_type == mb_motion::dual_prime && dir == forward) {
        predict_dual_prime_field(mb);
    }
}

void macroblock_buffer::predict_dual_prime_field(const mb_info& mb)
{
    const int parity = picture_.header.parity();
    const xy vector = widen(mb.mv[0][forward]);
    // The field of the other parity is the one just before, as for the first field of a frame.
    const xy derived = derive_dual_prime_vectors(vector, widen(mb.dmv), parity == 0)[parity];
    // The prediction from the same parity overwrites the buffer and the derived one is averaged
    // in, so the two cannot be swapped.
    predict_from_field(forward, {mb_part::whole, selected_field(parity), position_, vector, false});
    predict_from_field(forward,
                       {mb_part::whole, selected_field(1 - parity), position_, derived, true});
}

void macroblock_buffer::predict_from_field(direction dir, const mc_request& request)
{
    const picture_header& header = picture_.header;
    // For the second field of a P frame, the field of the other parity is the one just stored in
    // the target. A bottom field that selects top reads the target; selecting bottom, it reads the
    // reference.
    const bool from_first_field =
        picture_.second_field && header.is(pic_type::p) && request.from != header.picture_structure;
    const yuv_planes& reference = from_first_field ? picture_.job.target : picture_.references[dir];
    picture_.referenced[dir] |= !from_first_field;
    picture_.damage.vector_replaced |=
        picture_.decoder.mb_predictor_slot(planes(), reference, request);
}

void macroblock_buffer::reconstruct_block(int index, bool field_dct, const block& residual)
{
    const int plane = plane_of_block(index);
    const int pitch = width(plane);
    // Chroma blocks 4 to 7 lie in the left column and 8 to 11 in the right. Bit 1 of the index
    // marks the lower block for luma and chroma alike.
    const int column = plane == 0 ? 8 * (index & 1) : index & 8;
    const int lower = index >> 1 & 1;
    const bool interleaved =
        field_dct && (plane == 0 || picture_.seq.chroma_format != chroma::yuv420);

    uint8_t* samples = planes()[plane] + column + lower * (interleaved ? pitch : 8 * pitch);
    const int stride = interleaved ? 2 * pitch : pitch;
    picture_.decoder.kernels->add_residual(samples, stride, samples, stride, residual);
}

void macroblock_buffer::store()
{
    const sequence_params& seq = picture_.seq;
    const picture_header& header = picture_.header;
    for (int plane = 0; plane < 3; ++plane) {
        const int shift_x = plane == 0 ? 0 : chroma_shift_x(seq.chroma_format);
        const int shift_y = plane == 0 ? 0 : chroma_shift_y(seq.chroma_format);
        const ptrdiff_t stride = seq.coded_width >> shift_x;
        const ptrdiff_t step = header.is_frame() ? stride : 2 * stride;

        uint8_t* to = picture_.job.target[plane] + header.parity() * stride +
                      (position_.y >> shift_y) * step + (position_.x >> shift_x);
        const uint8_t* from = planes()[plane];
        // Copies of constant size compile to single moves.
        for (ptrdiff_t row = 0; row < 16 >> shift_y; ++row) {
            if (shift_x)
                std::memcpy(to + row * step, from + row * 8, 8);
            else
                std::memcpy(to + row * step, from + row * 16, 16);
        }
    }
}

} // namespace tarvex
