// Streams whose macroblocks a test dictates, and the pictures that the standard says they mean.
#pragma once

#include "coding/headers.h"
#include "coding/synthetic_sequence.h"
#include "core/macroblock.h"
#include "support/encoder_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace tarvex::test {

struct synthetic_mb : mb_info {
    std::array<block, max_blocks> levels{}; // the pattern follows from them
};

// Written by the library's header and slice writers; modelled by code that shares nothing with it.
class synthetic_stream {
public:
    using mb_source = std::function<void(synthetic_mb& mb, int column, int row)>;

    explicit synthetic_stream(const sequence_params& seq);

    // An I picture of flat blocks. Every decoder shows it exactly, so it is the only kind that
    // serves as a reference here.
    void add_reference();

    // In coding order, with the parameters in `pic`. The result is the records as they were
    // written.
    std::vector<mb_info> add(pic_type type, const mb_source& source);

    // Whether the outside decoders show every block within rounding of the model.
    testing::AssertionResult is_understood();

    int random(int least, int most) { return std::uniform_int_distribution(least, most)(random_); }

    picture_params pic;

private:
    // Unrounded samples, laid out like those of a `picture`.
    struct ideal_picture {
        picture rounded;
        std::vector<double> samples;
    };

    void model(ideal_picture& out, const synthetic_mb& mb, int column, int row) const;
    int predicted(const mb_info& mb, int plane, int x, int y) const;
    std::array<double, 64> residual(const synthetic_mb& mb, int index) const;
    testing::AssertionResult matches(const char* decoder, const clip& shown) const;

    sequence_params seq_;
    output_stream host_;
    tarvex::output_stream out_;
    std::mt19937 random_{1};
    std::array<picture, 2> anchors_; // the older and the newer
    std::vector<ideal_picture> display_order_;
};

} // namespace tarvex::test
