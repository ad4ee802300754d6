// The search for a macroblock's two field vectors, and for a frame vector between them.
#pragma once

#include "motion/block_search.h"
#include "motion/mb_site.h"

namespace tarvex {

// Made once for both directions.
struct mb_blocks {
    explicit mb_blocks(const mb_site& site)
        : frame(site.context, site.pixels, mb_size, site.mb.sum_upper + site.mb.sum_lower),
          top(site.context, site.pixels, mb_field_rows, site.mb.sum_upper),
          bottom(site.context, site.pixels + site.context.stride, mb_field_rows, site.mb.sum_lower)
    {
    }

    search_block frame;
    search_block top;
    search_block bottom;
};

struct field_search_result {
    motion frame;
    int frame_sad = unmeasured; // stays so when the fields move too differently
    motion fields;
    int field_sad = 0;
};

// `centre` lies within the direction's bounds. It and `range` count whole pixels and frame lines.
field_search_result mb_field_search(const mb_site& site, const mb_blocks& blocks, direction dir,
                                    xy centre, xy range);

} // namespace tarvex
