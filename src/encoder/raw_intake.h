// Pictures that are handed in already compressed, on their way to the coder.
#pragma once

#include "core/frame_slot.h"
#include "core/host_services.h"
#include "core/sequence_params.h"
#include "encoder/raw_fifo.h"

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

// Tells, from their temporal references, which pre-encoded pictures continue the stream of the one
// before them. Frames in between do not matter; a picture left out does.
class source_runs {
public:
    // Gives the picture its run and its place there.
    void place(raw_picture_info& picture);

private:
    bool continues(const raw_picture_info& picture) const;
    // The first B picture shown before the I picture of the next GOP.
    bool leads_next_gop(const raw_picture_info& picture) const;

    uint32_t runs_ = 0; // begun so far
    int anchors_ = 0;   // in the current run
    raw_picture_info last_;
    bool leading_ = false; // `last_` is shown before the I picture of its GOP
};

// Queues the bytes of a record that the scan has accepted, and makes `frame` a pre-encoded one.
// A record whose bytes the host keeps (TVX_RAW_STORED) is refused, since nothing could reach them.
[[nodiscard]] bool store_raw_picture(raw_queues& queues, const host_services& host,
                                     const raw_picture_rec& record, const raw_picture_info& info,
                                     frame_state& frame);

} // namespace tarvex
