// The fast way to write bits: into memory that is known to have room, without a branch.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarvex {

// A code, or several in a row, right-aligned. The bits above `length` are 0.
struct bit_field {
    uint32_t bits = 0;
    int length = 0;

    friend constexpr bit_field operator+(bit_field first, bit_field second)
    {
        return {first.bits << second.length | second.bits, first.length + second.length};
    }
};

// `length` is below 32. A negative value gives its two's complement.
constexpr bit_field low_bits(int value, int length)
{
    return {static_cast<uint32_t>(value) & ((1u << length) - 1), length};
}

// Small enough to live in registers. A loop should work on a local copy, because the compiler must
// assume that a stored byte changes any packer that it reaches through a pointer.
class bit_packer {
public:
    // Every `put` stores this many bytes from `position()` on.
    static constexpr int overhang = 8;

    explicit bit_packer(uint8_t* position) : position_(position) {}

    void put(bit_field field)
    {
        static_assert(std::endian::native == std::endian::little);
        pending_ = pending_ << field.length | field.bits;
        count_ += field.length;
        const uint64_t bytes = __builtin_bswap64(pending_ << (-count_ & 63));
        std::memcpy(position_, &bytes, overhang);
        position_ += count_ >> 3;
        count_ &= 7;
    }

    void align() { put({0, static_cast<int>(-count_ & 7)}); }

    // Of the byte being built.
    uint8_t* position() const { return position_; }
    // After the memory has moved.
    void move_to(uint8_t* position) { position_ = position; }

    int64_t bits_since(const uint8_t* start) const
    {
        return int64_t{position_ - start} * 8 + count_;
    }

private:
    uint8_t* position_;
    uint64_t pending_ = 0; // in its low `count_` bits
    unsigned count_ = 0;
};

} // namespace tarvex
