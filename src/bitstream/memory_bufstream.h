// A bufstream of one chunk in memory, which it can pass on to a target area when it is full.
#pragma once

#include <tarvex/bufstream.h>

#include <cstdint>
#include <span>

namespace tarvex {

struct memory_bufstream_state {
    std::span<uint8_t> target;
    uint32_t delivered;
    uint8_t* chunk;
    uint32_t capacity;
    uint32_t used;
};

// Its memory comes from the C runtime, not from the host. `destroy` only finishes the stream: the
// object belongs to whoever declared it.
class memory_bufstream : public bufstream {
public:
    using error_callback = void (*)(const char* message);

    memory_bufstream();
    ~memory_bufstream();
    memory_bufstream(const memory_bufstream&) = delete;
    memory_bufstream& operator=(const memory_bufstream&) = delete;

    // Takes a chunk of that size. Without a target the stream holds no more than its chunk.
    [[nodiscard]] bool init(uint64_t size, std::span<uint8_t> target = {},
                            error_callback report = nullptr);

    // From `init` until `finish`. All that follows needs an open stream.
    bool is_open() const { return stream_state != nullptr; }

    // Enlarges the chunk, and may move it. A failure changes nothing.
    [[nodiscard]] bool grow(uint64_t extra);

    std::span<uint8_t> chunk() const { return {state().chunk, state().capacity}; }
    // What is committed and not yet delivered.
    std::span<const uint8_t> contents() const { return {state().chunk, state().used}; }
    void rewind() { state().used = 0; }

private:
    memory_bufstream_state& state() const
    {
        return *static_cast<memory_bufstream_state*>(stream_state);
    }
};

} // namespace tarvex
