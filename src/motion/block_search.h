// The search for one block's best position within a rectangle of one reference plane.
#pragma once

#include "motion/search_context.h"

namespace tarvex {

// How far a candidate's mean may always differ from the block's, as a share of the block's own
// deviation. Candidates that differ more are measured only while they keep coming closer.
enum class mean_test { none, three_eighths, three_quarters };

// The distortion of a search that measured no position.
inline constexpr int unmeasured = no_sad_limit;

// A macroblock or one of its fields, with what every search for it needs to know.
struct search_block {
    search_block(const search_context& context, const uint8_t* pixels, int rows, int pixel_sum);

    sad_args args;
    sad_kernel sad;

    // For the mean test. Means are doubled, so that a frame's is the sum of its two fields'.
    bool flat = false; // so flat that any position will do
    int mean = 0;
    int mean_tolerance = 0;
};

// Positions are those of the block's top-left pixel, in the lines of the frame or field searched.
struct search_area {
    const picture_ref& reference;
    int plane_offset; // one line for the bottom field, else 0
    window bounds;
    xy centre; // is moved into the bounds
    xy range;
};

struct block_searcher {
    match (*full_pel)(const search_context& context, const search_block& block,
                      const search_area& area);
    mean_test pretest;
};

extern const block_searcher block_search_m2, block_search_m5, block_search_m7, block_search_m8,
    block_search_m9, block_search_m10, block_search_m12, block_search_m14, block_search_m16;

// Runs the method's searcher and, where the settings ask for it, the half-pel refinement. The
// position is in half pels.
match me_block_search(const search_context& context, const search_block& block,
                      const search_area& area);

} // namespace tarvex
