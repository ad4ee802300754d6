// A host that codes a clip in parts, each appended to the stream of the parts before it as the
// host's guide says.
#pragma once

#include "support/encoder_host.h"

#include <functional>

namespace tarvex::test {

struct continued_stream {
    std::vector<uint8_t> bytes;
    clip reconstruction;       // in display order, when the options ask for it
    std::vector<size_t> joins; // the first picture of each later part, in coding order
    int result = TVX_OK;       // the first result of any call that was not TVX_OK
};

// Each later part starts at one of the `splits`. Its record may be changed before it is handed in.
// One stream at a time, as the reports come to a callback that takes no argument of ours.
continued_stream code_in_parts(const mpeg_v_settings& settings, const clip& source,
                               const std::vector<int>& splits, const host_options& options = {},
                               const std::function<void(continuation_record&)>& change = {});

} // namespace tarvex::test
