// The code lists of bitstream/vlc_tables.h, rearranged for writing.
#pragma once

#include "bitstream/bit_packer.h"
#include "bitstream/vlc_tables.h"

#include <array>
#include <span>

namespace tarvex {

constexpr bit_field field_of(vlc::code code)
{
    return {code.bits, code.length};
}

// The codes of the values from `First` to `Last`. A value without one has the length 0.
template <int First, int Last>
class code_lookup {
public:
    consteval code_lookup(std::span<const vlc::entry> list)
    {
        for (const vlc::entry& entry : list)
            codes_[entry.value - First] = entry.code;
    }

    bit_field operator[](int value) const { return field_of(codes_[value - First]); }

private:
    std::array<vlc::code, Last - First + 1> codes_{};
};

constexpr bit_field sign_of(int value)
{
    return {value < 0, 1};
}

} // namespace tarvex
