// A fuzzer's input, read as a series of decisions.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>

namespace tarvex::test {

// Zero bytes, and the end of the input, stand for the most ordinary choice. A copy goes on from the
// same place.
class choices {
public:
    explicit choices(std::span<const uint8_t> input) : rest_(input) {}

    bool exhausted() const { return rest_.empty(); }

    uint8_t byte()
    {
        if (exhausted())
            return 0;
        const uint8_t value = rest_.front();
        rest_ = rest_.subspan(1);
        return value;
    }

    uint32_t bits(int bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= uint32_t{byte()} << 8 * i;
        return value;
    }

    int below(size_t count) { return static_cast<int>(bits(count > 256 ? 2 : 1) % count); }
    bool one_in(int count) { return below(count) == count - 1; }

    template <class T>
    T one_of(std::initializer_list<T> values)
    {
        return values.begin()[below(values.size())];
    }

    // Mostly small, but also on either side of a power of two, or anything at all.
    int32_t number()
    {
        switch (below(8)) {
        case 0:
        case 1:
            return below(4);
        case 2:
        case 3:
            return byte();
        case 4:
            return -byte();
        case 5: {
            const uint32_t power = 1u << below(32);
            return static_cast<int32_t>(power + below(3) - 1);
        }
        case 6:
            return one_of({INT_MAX, INT_MIN, INT_MAX - 7, INT_MIN + 100'000});
        default:
            return static_cast<int32_t>(bits(4));
        }
    }

    // In bit/s.
    double rate()
    {
        using limits = std::numeric_limits<double>;
        if (one_in(8))
            return one_of(
                {0.0, 0.5, 1.0, -1.0, 3e8, 1e30, limits::infinity(), limits::quiet_NaN()});
        const double unit = one_of({1e3, 1e3, 1e2, 1e4, 1e5});
        return unit * (byte() + 1);
    }

private:
    std::span<const uint8_t> rest_;
};

} // namespace tarvex::test
