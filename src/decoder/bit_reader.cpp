#include "decoder/bit_reader.h"

namespace tarvex {
namespace {

// The offset of the first whole start code at or behind `from`, or the size of the data.
size_t find_start_code(byte_span data, size_t from)
{
    // The search is for the 1 of the prefix, which is much rarer than its zeros.
    for (size_t one = from + 2; one + 1 < data.size(); ++one) {
        const void* found = std::memchr(&data[one], 1, data.size() - 1 - one);
        if (!found)
            break;
        one = static_cast<size_t>(static_cast<const uint8_t*>(found) - data.data());
        if (data[one - 1] == 0 && data[one - 2] == 0)
            return one - 2;
    }
    return data.size();
}

} // namespace

std::optional<syntax_unit> next_start_code(byte_span& data)
{
    data = data.subspan(find_start_code(data, 0));
    if (data.empty())
        return std::nullopt;
    const syntax_unit unit{data.first(find_start_code(data, start_code_size))};
    data = data.subspan(unit.bytes.size());
    return unit;
}

} // namespace tarvex
