/*
 * Cuts an MPEG-2 stream at its start codes into one run of bytes for each frame, and checks
 * whether the slices of such a run turn up unchanged in another stream. Units are appended in
 * stream order, so headers that come before a picture land in that picture's frame. An empty
 * stream still gives one empty frame.
 */
#include "support/coded_frames.h"

#include "decoder/headers.h"

#include <algorithm>

namespace tarvex::test {

std::vector<coded_frame> split_into_frames(std::span<const uint8_t> stream)
{
    std::vector<coded_frame> frames(1);
    int fields = 0; // of the newest frame
    while (const auto unit = next_start_code(stream)) {
        const uint32_t code = unit->code();
        // A frame picture adds 2, and a field picture 2 - 1 = 1, so two fields also reach 2. Other
        // codes, such as the sequence end, stay with the full frame.
        if (fields == 2 && (code == start_code::picture || code == start_code::sequence_header ||
                            code == start_code::group)) {
            frames.emplace_back();
            fields = 0;
        }
        coded_frame& frame = frames.back();
        if (code == start_code::picture) {
            if (fields == 0) {
                frame.picture_offset = frame.bytes.size();
                frame.type = read_picture_header(*unit).picture_coding_type;
            }
            fields += 2;
        } else if (is_extension(*unit, extension_id::picture_coding)) {
            picture_header header;
            read_picture_coding_extension(*unit, header);
            fields -= !header.is_frame();
        }
        frame.bytes.insert(frame.bytes.end(), unit->bytes.begin(), unit->bytes.end());
    }
    return frames;
}

bool holds_copy(std::span<const uint8_t> stream, const coded_frame& frame)
{
    // Each picture's header is written afresh. What follows its first slice is kept, up to the
    // next picture or the end code.
    const auto holds = [&](std::span<const uint8_t> slices) {
        // The empty run is ruled out first, as std::search finds it anywhere.
        return !slices.empty() && std::search(stream.begin(), stream.end(), slices.begin(),
                                              slices.end()) != stream.end();
    };
    std::span<const uint8_t> rest = frame.picture();
    const uint8_t* slices = nullptr;
    int pictures = 0;
    while (const auto unit = next_start_code(rest)) {
        const uint32_t code = unit->code();
        if (is_slice(code) && !slices)
            slices = unit->bytes.data();
        if (slices && !is_slice(code)) {
            if (!holds({slices, unit->bytes.data()}))
                return false;
            slices = nullptr;
        }
        pictures += code == start_code::picture;
    }
    // Without a closing unit, the last run of slices reaches to the end of the frame's bytes.
    return pictures > 0 && (!slices || holds({slices, frame.bytes.data() + frame.bytes.size()}));
}

} // namespace tarvex::test
