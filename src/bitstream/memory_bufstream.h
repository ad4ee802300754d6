// A bufstream of one chunk in memory, which it can pass on to a target area when it is full.
#pragma once

#include <tarvex/bufstream.h>

#include <cstdint>
#include <span>

namespace tarvex {

// The chunk comes from the C runtime, not from the host. `destroy` only finishes the stream: the
// object belongs to whoever declared it.
class memory_bufstream : public bufstream {
public:
    memory_bufstream();
    ~memory_bufstream();
    memory_bufstream(const memory_bufstream&) = delete;
    memory_bufstream& operator=(const memory_bufstream&) = delete;

    // Without a target the stream holds no more than its chunk.
    void deliver_to(std::span<uint8_t> target) { target_ = target; }

    // Enlarges the chunk, which is empty at first, and may move it. A failure changes nothing.
    [[nodiscard]] bool grow(uint64_t extra);

    std::span<uint8_t> chunk() const { return {chunk_, capacity_}; }
    // What is committed and not yet delivered.
    std::span<const uint8_t> contents() const { return {chunk_, used_}; }
    void rewind() { used_ = 0; }

private:
    struct operations;

    bool deliver();

    std::span<uint8_t> target_;
    uint32_t delivered_ = 0;
    uint8_t* chunk_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
};

} // namespace tarvex
