// The variable-length code tables turned round, for reading.
#pragma once

#include "bitstream/vlc_tables.h"
#include "decoder/bit_reader.h"

#include <algorithm>
#include <initializer_list>

namespace tarvex {

inline constexpr int no_code = -128;

// Stores `entry` at every index of `index_bits` bits that begins with the code.
template <class Entry, size_t Size>
constexpr void enter_code(std::array<Entry, Size>& table, int index_bits, vlc::code code,
                          Entry entry)
{
    const int free_bits = index_bits - code.length;
    std::fill_n(table.begin() + (code.bits << free_bits), 1 << free_bits, entry);
}

// For a table whose longest code has `Bits` bits.
template <int Bits>
class vlc_lookup {
public:
    consteval explicit vlc_lookup(std::span<const vlc::entry> codes,
                                  std::initializer_list<vlc::entry> further = {})
    {
        for (const auto list : {codes, std::span<const vlc::entry>(further)}) {
            for (const auto& [value, code] : list)
                enter_code(table_, Bits, code, {static_cast<int8_t>(value), code.length});
        }
    }

    // The value of the next code, or `no_code`.
    int read(bit_reader& in) const
    {
        const entry found = table_[in.show_bits(Bits)];
        in.flush_bits(found.length);
        return found.value;
    }

private:
    struct entry {
        int8_t value = no_code;
        uint8_t length = 0;
    };
    std::array<entry, 1 << Bits> table_{};
};

enum class coefficient_kind : uint8_t { invalid, run_level, end_of_block, escape };

struct coefficient_code {
    coefficient_kind kind = coefficient_kind::invalid;
    uint8_t length = 0; // without the sign bit
    uint8_t run = 0;
    uint8_t level = 0;
};

// The codes that begin with seven zeros have up to 16 bits, all others up to 10.
class coefficient_lookup {
public:
    consteval explicit coefficient_lookup(int table)
    {
        for (const auto& [run, level, code] : vlc::dct_coefficients)
            enter(code[table], coefficient_kind::run_level, run, level);
        enter(vlc::end_of_block[table], coefficient_kind::end_of_block);
        enter(vlc::coefficient_escape, coefficient_kind::escape);
    }

    coefficient_code find(uint32_t window) const
    {
        const uint32_t long_index = window >> (32 - long_bits);
        return long_index < long_.size() ? long_[long_index] : short_[window >> (32 - short_bits)];
    }

private:
    static constexpr int short_bits = 10;
    static constexpr int long_bits = 16;
    static constexpr int long_zeros = 7;

    consteval void enter(vlc::code code, coefficient_kind kind, int run = 0, int level = 0)
    {
        const coefficient_code entry{kind, code.length, static_cast<uint8_t>(run),
                                     static_cast<uint8_t>(level)};
        if (code.length > short_bits)
            enter_code(long_, long_bits, code, entry);
        else
            enter_code(short_, short_bits, code, entry);
    }

    std::array<coefficient_code, 1 << short_bits> short_{};
    std::array<coefficient_code, 1 << (long_bits - long_zeros)> long_{};
};

} // namespace tarvex
