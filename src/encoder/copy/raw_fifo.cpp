#include "encoder/copy/raw_fifo.h"

#include <algorithm>

namespace tarvex {

bool raw_fifo::allocate(size_t capacity)
{
    write_ = 0;
    used_ = 0;
    return ring_.allocate_untouched(allocator{}, capacity);
}

std::optional<raw_record> raw_fifo::store(std::span<const uint8_t> bytes, size_t room)
{
    const size_t used = used_.load(std::memory_order_acquire);
    if (used == 0)
        write_ = 0;

    // A record that does not fit before the end starts over, and holds the rest of the ring too.
    const size_t tail = ring_.size() - write_;
    const size_t passed_over = room > tail ? tail : 0;
    const size_t free = ring_.size() - used;
    if (room > free || passed_over > free - room)
        return std::nullopt;

    const size_t start = room > tail ? 0 : write_;
    std::ranges::copy(bytes, ring_.data() + start);
    write_ = start + room;
    used_.fetch_add(passed_over + room, std::memory_order_relaxed);
    return raw_record{ring_.span().subspan(start, bytes.size()), passed_over + room};
}

void raw_fifo::raw_fifo_consume(const raw_record& oldest)
{
    used_.fetch_sub(oldest.footprint, std::memory_order_release);
}

} // namespace tarvex
