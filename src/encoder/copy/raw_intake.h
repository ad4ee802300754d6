// Pictures that are handed in already compressed, on their way to the coder.
#pragma once

#include "coding/time_code.h"
#include "core/frame_slot.h"
#include "core/host_services.h"
#include "core/sequence_params.h"
#include "encoder/copy/raw_fifo.h"

#include <array>
#include <optional>

namespace tarvex {

// What a picture takes up in its queue beyond its length.
inline constexpr int raw_record_overhead = 1024;

// Anchors overtake B pictures on the way into coding order, so each kind has a queue of its own.
struct raw_queues {
    raw_fifo raw_fifo_ref;
    raw_fifo raw_fifo_B;
    bool pass_through = false; // TVX_INIT_PASS_THROUGH

    raw_fifo& of(pic_type type) { return type == pic_type::b ? raw_fifo_B : raw_fifo_ref; }
};

// Each gets room for a full VBV buffer and for the frames of the pool at the stream's highest rate.
[[nodiscard]] bool create_raw_queues(raw_queues& queues, const host_services& host,
                                     const sequence_params& seq, int slot_count);

// Empty when the record holds no I, P or B picture.
std::optional<raw_picture_info> scan_raw_picture(const raw_picture_rec& record, bool pass_through);

// What a record says of the stream that its picture comes from, beside the picture's type.
struct source_headers {
    // The fields of a sequence header and its extension that stay the same throughout one stream,
    // which leave the matrices out.
    std::optional<std::array<uint8_t, 14>> sequence;
    int nominal_rate = 0;                     // frames per second; 0 without a sequence header
    std::optional<bool> progressive_sequence; // from a sequence extension
    std::optional<time_code> gop_time;        // of a GOP header
    bool top_field_first = false;             // of the picture
    bool repeat_first_field = false;
};

source_headers read_source_headers(const raw_picture_rec& record, const raw_picture_info& info);

// Tells which pre-encoded pictures continue the stream of the one before them: from their temporal
// references, and from their sequence headers and GOP time codes where they come. Frames in
// between do not matter; a picture left out does. A cut between streams whose headers, time codes
// and temporal references line up shows only in the decoded pictures.
class source_runs {
public:
    // Gives the picture its run and its place there.
    void place(raw_picture_info& picture, const source_headers& headers);

private:
    bool continues(const raw_picture_info& picture, const source_headers& headers) const;
    bool continues_time(const raw_picture_info& picture, const source_headers& headers) const;
    // The first B picture shown before the I picture of the next GOP.
    bool leads_next_gop(const raw_picture_info& picture) const;
    // The time code of the GOP that the picture starts less the run's fields before the GOP's
    // first picture, and before the picture itself, since encoders differ in which one they give;
    // then the same with the time code counted in pictures of film, as some encoders count it under
    // soft pulldown, in fields too.
    std::optional<std::array<int64_t, 4>> time_offsets(const raw_picture_info& picture,
                                                       const source_headers& headers) const;

    uint32_t runs_ = 0; // begun so far
    int anchors_ = 0;   // in the current run
    raw_picture_info last_;
    bool leading_ = false; // `last_` is shown before the I picture of its GOP

    // Of the current run.
    std::optional<std::array<uint8_t, 14>> sequence_;
    int nominal_rate_ = 0;
    bool progressive_sequence_ = false;
    int64_t fields_ = 0;   // shown before the newest picture; a frame's time is two of them
    int64_t pictures_ = 0; // before the newest picture
    bool repeats_ = false; // a picture of the run repeats a field
    std::optional<std::array<int64_t, 4>> time_offsets_;
    bool zero_time_ = false; // of the last GOP
};

// Queues the bytes of a record that the scan has accepted, and makes `frame` a pre-encoded one.
// A record whose bytes the host keeps (TVX_RAW_STORED) is refused, since nothing could reach them.
[[nodiscard]] bool store_raw_picture(raw_queues& queues, const host_services& host,
                                     const raw_picture_rec& record, const raw_picture_info& info,
                                     frame_state& frame);

} // namespace tarvex
