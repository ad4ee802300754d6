/*
 * Returns records to the host by setting bits in their flag word, or through the release function
 * that user data may bring along. The pointer is cleared before the host is told, because the
 * record may be reused from that moment.
 */
#include "encoder/host_records.h"

#include "convert/export.h"

#include <atomic>
#include <utility>

namespace tarvex {
namespace {

// The host may be polling the word on another thread, and reuse the record at once.
void mark_returned(uint32_t& flags, uint32_t more = 0)
{
    // The release order lets a host that reads the word with acquire order also see the pixels
    // written before it.
    std::atomic_ref(flags).fetch_or(TVX_RECORD_RETURNED | more, std::memory_order_release);
}

} // namespace

void give_back(host_frame*& frame)
{
    if (frame)
        mark_returned(std::exchange(frame, nullptr)->flags);
}

void give_back(user_data_rec*& record)
{
    user_data_rec* const returned = std::exchange(record, nullptr);
    if (returned && returned->release)
        returned->release(returned);
    else if (returned)
        mark_returned(returned->flags);
}

void give_back_records(frame_state& frame)
{
    give_back(frame.host_frame_1);
    give_back(frame.host_frame_2);
    give_back(frame.user_data);
}

void give_back_filled(host_frame*& frame, const planar_picture& picture, const sequence_params& seq,
                      uint32_t cpu_flags)
{
    if (!frame)
        return;
    const line_mode mode = seq.progressive_frame ? line_mode::progressive : line_mode::interlaced;
    const bool written = export_picture(*frame, picture, mode, cpu_flags);
    // A failed export still returns the frame, only without TVX_RECORD_WRITTEN.
    mark_returned(std::exchange(frame, nullptr)->flags, written ? TVX_RECORD_WRITTEN : 0);
}

} // namespace tarvex
