// Owned memory over the host's allocator or the C runtime's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

namespace tarvex {

// A default-constructed allocator is the C runtime's.
struct allocator {
    void* (*malloc)(size_t size) = std::malloc;
    void (*free)(void* block) = std::free;
};

inline constexpr size_t cache_line = 64;

// `alignment` is a power of two.
template <class T>
constexpr T align_up(T value, size_t alignment)
{
    return (value + static_cast<T>(alignment - 1)) & ~static_cast<T>(alignment - 1);
}

inline uint8_t* align_up(uint8_t* address, size_t alignment)
{
    const auto value = reinterpret_cast<uintptr_t>(address);
    return address + (align_up(value, alignment) - value);
}

// An array of value-initialised elements that starts on a cache line, however the allocator aligns.
template <class T>
class buffer {
public:
    buffer() = default;
    buffer(buffer&& other) noexcept { swap(other); }
    buffer& operator=(buffer&& other) noexcept
    {
        buffer(std::move(other)).swap(*this);
        return *this;
    }
    ~buffer()
    {
        if (block_) {
            std::destroy_n(data_, size_);
            free_(block_);
        }
    }

    // Replaces the contents. After a failure the buffer is empty.
    [[nodiscard]] bool allocate(const allocator& memory, uint64_t count)
    {
        if (!allocate_untouched(memory, count))
            return false;
        std::uninitialized_value_construct_n(data_, size_);
        return true;
    }

    // Likewise for plain values that are written before they are read. Pages that are never used
    // then cost the process nothing.
    [[nodiscard]] bool allocate_untouched(const allocator& memory, uint64_t count)
    {
        static_assert(alignof(T) <= cache_line);
        reset();
        if (count > (PTRDIFF_MAX - cache_line) / sizeof(T))
            return false;
        block_ = memory.malloc(static_cast<size_t>(count) * sizeof(T) + cache_line - 1);
        if (!block_)
            return false;
        free_ = memory.free;
        size_ = static_cast<size_t>(count);
        data_ = reinterpret_cast<T*>(align_up(static_cast<uint8_t*>(block_), cache_line));
        return true;
    }

    void reset() { buffer().swap(*this); }

    explicit operator bool() const { return data_ != nullptr; }
    T* data() const { return data_; }
    size_t size() const { return size_; }
    T* begin() const { return data_; }
    T* end() const { return data_ + size_; }
    T& operator[](size_t index) const { return data_[index]; }
    T& operator*() const { return *data_; }
    T* operator->() const { return data_; }
    std::span<T> span() const { return {data_, size_}; }

private:
    void swap(buffer& other) noexcept
    {
        std::swap(block_, other.block_);
        std::swap(free_, other.free_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    void* block_ = nullptr;
    void (*free_)(void*) = nullptr;
    T* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace tarvex
