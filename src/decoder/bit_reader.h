// Reads untrusted video syntax: its bits, and the units that its start codes delimit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tarvex {

using byte_span = std::span<const uint8_t>;

// Most significant bit first. Behind the data it delivers zeros, which end every loop of the syntax
// because no variable-length code consists of zeros alone.
class bit_reader {
public:
    explicit bit_reader(byte_span data) : data_(data) {}

    // The next bits, left-aligned; the first 25 are valid.
    uint32_t window() const
    {
        const auto first = static_cast<size_t>(position_ >> 3);
        uint32_t word = 0;
        if (first + sizeof word <= data_.size()) [[likely]] {
            std::memcpy(&word, data_.data() + first, sizeof word);
            word = __builtin_bswap32(word);
        } else {
            for (size_t i = first; i < first + sizeof word; ++i)
                word = word << 8 | (i < data_.size() ? data_[i] : 0);
        }
        return word << (position_ & 7);
    }

    // `count` is 1 to 25.
    int show_bits(int count) const { return static_cast<int>(window() >> (32 - count)); }
    void flush_bits(int count) { position_ += count; }
    int get_bits(int count)
    {
        const int value = show_bits(count);
        flush_bits(count);
        return value;
    }
    bool get_bit() { return get_bits(1); }

    uint64_t bits_consumed() const { return position_; }
    bool overran() const { return position_ > uint64_t{8} * data_.size(); }

    // Whether every bit that is still to be read is 0.
    bool only_zeros_left() const
    {
        const auto first = static_cast<size_t>(position_ >> 3);
        if (first >= data_.size())
            return true;
        const auto partial = static_cast<uint8_t>(data_[first] << (position_ & 7));
        return partial == 0 && std::all_of(data_.begin() + static_cast<ptrdiff_t>(first) + 1,
                                           data_.end(), [](uint8_t byte) { return byte == 0; });
    }

private:
    byte_span data_;
    uint64_t position_ = 0;
};

inline constexpr size_t start_code_size = 4;

// A start code and everything up to the next one.
struct syntax_unit {
    byte_span bytes;

    uint32_t code() const { return 0x100 | bytes[start_code_size - 1]; }
    byte_span payload() const { return bytes.subspan(start_code_size); }
};

// Takes the first unit, and whatever precedes it, off `data`. Without one, `data` ends up empty.
std::optional<syntax_unit> next_start_code(byte_span& data);

} // namespace tarvex
