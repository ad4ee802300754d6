// The fuzzer's verdicts. Each ends the process when it is unfavourable.
#pragma once

#include "support/clip.h"
#include "support/coded_frames.h"

#include <tarvex/settings.h>

#include <span>
#include <string>

namespace tarvex::test {

void require(bool kept, const std::string& promise);

bool starts_closed_gop(const coded_frame& frame);

// The stream must decode without damage, to the pictures that the library handed back. Those may be
// larger than the stream's; any of them, or the whole clip, is empty when it is not known.
void judge_stream(const mpeg_v_settings& settings, std::span<const uint8_t> stream,
                  clip reconstruction);

} // namespace tarvex::test
