// The motion-search methods, from the fastest to the most thorough.
#pragma once

#include "core/sequence_params.h"

namespace tarvex {

class mb_site;
struct block_searcher;

// Decides the mode and vectors of one macroblock.
using mb_search = void (*)(const mb_site& site);

void mb_motion_search_m0(const mb_site& site);  // the zero vector only
void mb_motion_search_m2(const mb_site& site);  // frame vectors, judged by their SAD
void mb_motion_search_m4(const mb_site& site);  // frame and field vectors, judged by squared error
void mb_motion_search_m6(const mb_site& site);  // the same, with better starts and vector costs
void mb_motion_search_m17(const mb_site& site); // small steps from the neighbours' vectors

enum class sampling { none, one_direction, all };

struct search_method {
    mb_search me_mb_search = nullptr;
    const block_searcher* me_block_search = nullptr;
    // Times the squared quantiser, the activity that a macroblock may have and still count as flat.
    int me_flat_weight = 0;
    sampling sampled = sampling::none; // which SADs are estimated from a quarter of the pixels

    bool uses_prefilter() const;
};

// These two read the settings' `search_method` byte.
const search_method& method_of(int search_method_byte);

constexpr bool refines_to_half_pel(int search_method_byte)
{
    return search_method_byte & 1;
}

} // namespace tarvex
