// Where the bytes of pre-encoded pictures wait between the intake and the coder.
#pragma once

#include "core/frame_slot.h"
#include "core/memory.h"

#include <atomic>
#include <optional>
#include <span>

namespace tarvex {

// A ring of records that each lie in one piece. One thread stores them while another consumes
// them, in the same order.
class raw_fifo {
public:
    // The memory is the C runtime's, and is not touched until it is needed.
    [[nodiscard]] bool allocate(size_t capacity);

    // Copies `bytes` into a space of `room` bytes, which is at least their number. Empty when the
    // ring has no such space.
    std::optional<raw_record> store(std::span<const uint8_t> bytes, size_t room);

    void raw_fifo_consume(const raw_record& oldest);

private:
    buffer<uint8_t> ring_;
    size_t write_ = 0; // the storing thread's
    // The bytes before `write_` that are taken. A count, unlike a second index, tells a full ring
    // from an empty one.
    std::atomic<size_t> used_ = 0;
};

} // namespace tarvex
