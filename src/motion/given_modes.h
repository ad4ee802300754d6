// Macroblocks whose mode and vectors come from the decoder of a pre-encoded picture.
#pragma once

#include "motion/search_context.h"

namespace tarvex {

// Takes the `modes_given` mark off the macroblock at `at`. True when it had the mark and this
// picture can carry its mode: the record then holds that mode as a search would have left it.
bool adopt_given_mode(const search_context& context, xy at, mb_info& mb);

} // namespace tarvex
