/*
 * Codes a clip as a row of separate encoder runs and joins their bytes into one stream. Each part
 * gets a fresh encoder_host; from the second part on it also gets a continuation_record built from
 * the previous part's reports and its last reconstructed frame. The reports arrive through a
 * file-wide pointer that is set for the length of one call, so calls must not overlap.
 */
#include "support/continued_stream.h"

#include "support/stream_parser.h"

#include <algorithm>
#include <deque>
#include <optional>

namespace tarvex::test {
namespace {

// The hook's callback has no argument of ours, and runs on the thread that codes. So one stream at
// a time is coded in parts.
std::vector<picture_report>* reports_of_part = nullptr;

void TVX_CALL keep_report(picture_report* report)
{
    reports_of_part->push_back(*report);
}

} // namespace

continued_stream code_in_parts(const mpeg_v_settings& settings, const clip& source,
                               const std::vector<int>& splits, const host_options& options,
                               const std::function<void(continuation_record&)>& change)
{
    continued_stream coded;
    std::vector<picture_report> reports;
    reports_of_part = &reports;
    picture_report_hook hook{0, {}, keep_report};
    std::optional<continuation_record> record;
    // A deque, because received_frame can be neither copied nor moved, which a growing vector
    // would need.
    std::deque<received_frame> references; // each until the next part has taken it
    std::vector<int> ends = splits;
    ends.push_back(static_cast<int>(source.size()));

    int begin = 0;
    for (const int end : ends) {
        mpeg_v_settings part_settings = settings;
        part_settings.temporal_offset = begin;
        // Parts are told apart by where they end, so a split equal to the clip's length makes its
        // part the last one.
        if (end != ends.back())
            part_settings.write_sequence_end = 0;
        host_options part_options = options;
        if (record) {
            if (change)
                change(*record);
            part_options.init_options |= TVX_INIT_CONTINUATION;
            part_options.init_list.push_back(&*record);
        }
        // The count of pictures coded so far is the index of this part's first picture. The first
        // part adds a 0, which is dropped at the end.
        coded.joins.push_back(parse_stream(coded.bytes).pictures.size());
        encoder_host host(part_settings, part_options);
        coded.result = coded.result != TVX_OK ? coded.result : host.init_result;

        reports.clear();
        // The settings are packed, so their fields are copied rather than bound to.
        received_frame& reference = references.emplace_back(
            int{settings.horizontal_size}, int{settings.vertical_size}, source.front().format);
        for (int frame = begin; frame < end; ++frame) {
            frame_extras extras{.records = {{PF_REPORT_HOOK, &hook}}};
            // The host adds no frame of its own when this record is present, so its reconstruction
            // lacks this picture. It is appended from `reference` further down.
            if (frame == end - 1 && end != ends.back())
                extras.records[PF_OUT_FRAME2] = static_cast<host_frame*>(&reference);
            const int result = host.put(source[frame], extras);
            coded.result = coded.result != TVX_OK ? coded.result : result;
        }
        const int finished = host.finish();
        coded.result = coded.result != TVX_OK ? coded.result : finished;
        coded.bytes.insert(coded.bytes.end(), host.stream.bytes.begin(), host.stream.bytes.end());
        const clip shown = host.reconstruction();
        coded.reconstruction.insert(coded.reconstruction.end(), shown.begin(), shown.end());
        if (end == ends.back() || reports.empty())
            break;

        // The reports come in coding order, and the last frame is the last anchor.
        const auto last_frame = std::ranges::find_if(reports, [&](const picture_report& report) {
            // Positions in the reports count from the start of the part: with begin 12 and end 24,
            // the last frame is number 11.
            return report.gop_start + report.gop_position == end - 1 - begin;
        });
        if (last_frame == reports.end()) {
            coded.result = TVX_ERROR;
            break;
        }
        if (options.reconstruct)
            coded.reconstruction.push_back(reference.contents());
        // The GOP position comes from the last frame in display order, but the buffer state from
        // the last picture in coding order, which may be a B picture. The next part goes on one
        // position later.
        record = continuation_record{{},
                                     last_frame->gop_position + 1,
                                     last_frame->i_gop_position,
                                     reports.back().vbv_free,
                                     {},
                                     reference};
        begin = end;
    }
    coded.joins.erase(coded.joins.begin());
    reports_of_part = nullptr;
    return coded;
}

} // namespace tarvex::test
