// What stays the same for every search within one picture.
#pragma once

#include "core/picture.h"
#include "core/picture_params.h"
#include "kernels/kernel_table.h"
#include "motion/geometry.h"
#include "motion/methods.h"

#include <array>

namespace tarvex {

enum class coding_kind { intra, predicted, bidirectional, backward_only };

// Factors in units of 1/256 between a vector that joins fields of equal parity and one that joins
// fields of opposite parity. Indexed by the field that is predicted.
struct field_scale {
    static constexpr int unit = 256;

    std::array<int, 2> to_equal{};
    std::array<int, 2> to_opposite{};
};

struct search_context {
    search_context(const kernel_table& kernel_set, const sequence_params& seq,
                   const picture_params& picture, const picture_set& picture_planes);

    bool predicts(direction dir) const
    {
        return kind == coding_kind::bidirectional ||
               kind == (dir == forward ? coding_kind::predicted : coding_kind::backward_only);
    }

    const kernel_table& kernels;
    const picture_params& pic;
    const picture_set& pictures;
    const search_method& method;
    bool half_pel;
    int me_qscale;
    coding_kind kind;
    int stride;       // of every luma plane
    window positions; // that keep a macroblock inside the picture

    // By direction.
    std::array<xy, 2> range_limit;
    std::array<xy, 2> search_range;
    std::array<field_scale, 2> scale;
};

} // namespace tarvex
