// A stream taken apart into the frames that an editor would hand in.
#pragma once

#include "core/syntax.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::test {

struct coded_frame {
    std::vector<uint8_t> bytes; // with the sequence and GOP headers that precede the picture
    size_t picture_offset = 0;  // of the first picture start code
    pic_type type = pic_type::none;

    std::span<const uint8_t> picture() const { return std::span(bytes).subspan(picture_offset); }
};

// In coding order. The last frame keeps the sequence end code.
std::vector<coded_frame> split_into_frames(std::span<const uint8_t> stream);

// Whether `stream` holds the slices of every picture of `frame` byte for byte, as a copy does.
bool holds_copy(std::span<const uint8_t> stream, const coded_frame& frame);

// Moves every anchor behind the B frames that follow it.
template <class Frame>
std::vector<Frame> in_display_order(std::vector<Frame> frames)
{
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].type == pic_type::b)
            std::swap(frames[i - 1], frames[i]);
    }
    return frames;
}

} // namespace tarvex::test
