/*
 * Implements the bufstream operations on one heap chunk, with its bookkeeping in a separately
 * allocated state. A writer asks get_write_ptr for room, fills it and commits it; when the chunk
 * has too little left, its contents first move to the target through deliver. init must come
 * before the other operations, and finish delivers the rest and frees both allocations.
 */
#include "bitstream/memory_bufstream.h"

#include "core/numeric.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvex {
namespace {

memory_bufstream_state& state_of(bufstream* stream)
{
    return *static_cast<memory_bufstream_state*>(stream->stream_state);
}

// Empties the chunk into the target; false when there is no room for it there.
bool deliver(memory_bufstream_state& s)
{
    // delivered never exceeds the target's size, so the subtraction cannot wrap. An empty target
    // accepts only an empty chunk.
    if (s.used > s.target.size() - s.delivered)
        return false;
    std::copy_n(s.chunk, s.used, s.target.data() + s.delivered);
    s.delivered += s.used;
    s.used = 0;
    return true;
}

namespace operations {

int32_t TVX_CALL free_bytes(bufstream* stream)
{
    return static_cast<int32_t>(state_of(stream).capacity - state_of(stream).used);
}

uint8_t* TVX_CALL get_write_ptr(bufstream* stream, uint32_t size)
{
    memory_bufstream_state& s = state_of(stream);
    // With a capacity of 100 and 80 used, a request for 30 delivers the 80 and returns the start
    // of the chunk; a request for 101 fails at once.
    if (size > s.capacity || (size > s.capacity - s.used && !deliver(s)))
        return nullptr;
    return s.chunk + s.used;
}

uint32_t TVX_CALL commit(bufstream* stream, uint32_t size)
{
    state_of(stream).used += size;
    return size;
}

uint32_t TVX_CALL put_bytes(bufstream* stream, const uint8_t* source, uint32_t size)
{
    uint8_t* to = get_write_ptr(stream, size);
    if (!to) {
        state_of(stream).used = 0;
        return 0;
    }
    std::copy_n(source, size, to);
    return commit(stream, size);
}

uint32_t TVX_CALL chunk_size(bufstream* stream)
{
    return state_of(stream).capacity;
}

int32_t TVX_CALL info(bufstream* stream, uint32_t /*offset*/, uint32_t id, void* record,
                      uint32_t size)
{
    memory_bufstream_state& s = state_of(stream);
    // The record receives the total delivered so far. It stays untouched when the target lacks
    // room, which is how a caller can tell, since the result is 0 either way.
    if (id == BS_INFO_FLUSH && record && size == sizeof s.delivered && deliver(s))
        std::memcpy(record, &s.delivered, size);
    return 0;
}

void TVX_CALL finish(bufstream* stream, int32_t /*abort*/)
{
    if (!stream->stream_state)
        return;
    deliver(state_of(stream));
    std::free(state_of(stream).chunk);
    std::free(stream->stream_state);
    // Makes a second finish, or the destructor after a finish, do nothing.
    stream->stream_state = nullptr;
}

void TVX_CALL destroy(bufstream* stream)
{
    finish(stream, 0);
}

} // namespace operations
} // namespace

memory_bufstream::memory_bufstream() : bufstream{}
{
    free_bytes = operations::free_bytes;
    get_write_ptr = operations::get_write_ptr;
    commit = operations::commit;
    put_bytes = operations::put_bytes;
    chunk_size = operations::chunk_size;
    info = operations::info;
    finish = operations::finish;
    destroy = operations::destroy;
}

memory_bufstream::~memory_bufstream()
{
    destroy(this);
}

bool memory_bufstream::init(uint64_t size, std::span<uint8_t> target, error_callback report)
{
    // A stream that is initialised again first delivers and frees what it had; the constructor's
    // null state makes this a no-op the first time.
    destroy(this);
    stream_state = std::malloc(sizeof(memory_bufstream_state));
    if (!stream_state) {
        if (report)
            report("Unable to allocate memory for memory buffstream");
        return false;
    }
    // The null chunk and zero capacity let grow make the first allocation too, as realloc of null
    // allocates.
    state() = {.target = target, .delivered = 0, .chunk = nullptr, .capacity = 0, .used = 0};
    if (grow(size))
        return true;

    destroy(this);
    if (report) {
        std::array<char, 80> message;
        std::snprintf(message.data(), message.size(),
                      "Unable to allocate memory for bitstream buffer=%d",
                      saturate<int>(static_cast<int64_t>(size)));
        report(message.data());
    }
    return false;
}

bool memory_bufstream::grow(uint64_t extra)
{
    memory_bufstream_state& s = state();
    // Keeps the capacity within INT32_MAX, so that free_bytes can return it as a signed number and
    // the sum below fits.
    if (extra > INT32_MAX - s.capacity)
        return false;
    const auto capacity = static_cast<uint32_t>(s.capacity + extra);
    void* grown = std::realloc(s.chunk, capacity);
    if (!grown)
        return false;
    // Pointers from get_write_ptr, chunk and contents are stale from here on if the block has
    // moved.
    s.chunk = static_cast<uint8_t*>(grown);
    s.capacity = capacity;
    return true;
}

} // namespace tarvex
