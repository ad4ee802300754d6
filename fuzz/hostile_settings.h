// Settings that pass the syntax check and are otherwise as odd as the fuzzer likes.
#pragma once

#include "choices.h"

#include <tarvex/settings.h>

namespace tarvex::test {

inline int macroblocks_of(const mpeg_v_settings& settings)
{
    return (settings.horizontal_size + 15) / 16 * ((settings.vertical_size + 15) / 16);
}

// The pictures are small, though some are very wide or very tall.
mpeg_v_settings choose_settings(choices& in);

} // namespace tarvex::test
