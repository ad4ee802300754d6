// The block searches of a whole macroblock: for a frame vector, or for two field vectors and a
// frame vector between them.
#pragma once

#include "motion/block_search.h"
#include "motion/mb_site.h"

namespace tarvex {

inline search_block frame_block(const mb_site& site)
{
    return {site.context, site.pixels, mb_size, site.mb.sum_upper + site.mb.sum_lower};
}

// The vector in half pels, and its SAD.
inline match mb_frame_search(const mb_site& site, const search_block& block, direction dir,
                             xy centre, xy range)
{
    const match found = me_block_search(site.context, block,
                                        {site.reference(dir), 0, site.bounds(dir), centre, range});
    return {found.at - site.at * 2, found.distortion};
}

// Made once for both directions.
struct mb_blocks {
    explicit mb_blocks(const mb_site& site)
        : frame(frame_block(site)),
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
