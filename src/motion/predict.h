// Motion-compensated prediction of macroblocks (ISO/IEC 13818-2, 7.6).
#pragma once

#include "core/host_services.h"
#include "core/macroblock.h"
#include "core/picture.h"
#include "core/picture_params.h"
#include "kernels/halfpel_set.h"

#include <array>

namespace tarvex {

// The lines of a macroblock that one prediction fills: all 16, or 8 of them.
enum class mb_part { whole, top_field, bottom_field, upper_half, lower_half };

// The field of the reference that a motion_vertical_field_select names.
constexpr pic_structure selected_field(int field_select)
{
    return field_select ? pic_structure::bottom_field : pic_structure::top_field;
}

// One prediction of luma and chroma. Vertical values count the lines that `from` names.
struct mc_request {
    mb_part into = mb_part::whole;
    pic_structure from = pic_structure::frame;
    xy position;          // of the part's top-left luma sample; multiples of 16 and 8
    xy vector;            // in half pels
    bool average = false; // with what the destination holds
};

// Predicts from reference pictures of one size, whose strides are their widths, into the planes of
// one macroblock: luma at stride 16, chroma at stride 8 (16 in 4:4:4). `end_mmx` is the caller's.
struct mb_predictor {
    using member = bool (*)(const mb_predictor& self, const yuv_planes& to,
                            const yuv_planes& reference, const mc_request& request);

    member predict = nullptr;
    const halfpel_kernel_set* kernels = &halfpel_set_plain;
    int width = 0; // of the luma plane of a whole frame
    int height = 0;

    // True when the zero vector had to replace the one asked for.
    bool operator()(const yuv_planes& to, const yuv_planes& reference,
                    const mc_request& request) const
    {
        return predict(*this, to, reference, request);
    }
};

// Trusts its vectors to stay inside the reference.
mb_predictor select_mb_predictor(chroma format, int width, int height,
                                 const halfpel_kernel_set& kernels);

// Reads nothing outside the reference planes, whatever it is asked. A horizontal component that
// leaves the picture silently becomes 0; a vertical one makes the whole vector 0.
mb_predictor select_mb_predictor_bounded(chroma format, int width, int height,
                                         const halfpel_kernel_set& kernels);

// The dual-prime vectors into the top and the bottom field of a frame picture, each from the field
// of the other parity (7.6.3.6). All vertical components are in half lines of a field.
std::array<xy, 2> derive_dual_prime_vectors(xy vector, xy differential, bool top_field_first);

// The ways to predict the macroblock at `position` of a frame picture from one reference. Each
// returns true when the predictor had to replace a vector.
struct frame_mb_source {
    const mb_predictor& predictor;
    const yuv_planes& to;
    const yuv_planes& reference;
    xy position;

    bool frame(motion_vector mv, bool average) const;
    bool field(int parity, int field_select, xy vector, bool average) const;
    bool fields(const mb_info& mb, direction dir, bool average) const;
    bool dual_prime(const mb_info& mb, bool top_field_first) const;
};

// Predicts the macroblock at luma position (x, y) of a frame picture from the reconstructed
// references, by its mode and vectors. An intra macroblock is left alone.
void form_mb_prediction(const mb_predictor& predictor, const picture_params& pic,
                        const picture_set& pictures, const yuv_planes& to, int x, int y,
                        const mb_info& mb, printer wrn_printf);

} // namespace tarvex
