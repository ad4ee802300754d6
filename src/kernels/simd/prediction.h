// Half-pel interpolation over a vector type `V`, exact without widening the bytes.
#pragma once

#include "kernels/kernel_table.h"

#include <utility>

namespace tarvex::simd {

// Pixels averaged with their right-hand neighbours.
template <class V>
struct pixel_pairs {
    V mean;
    V rounded_up; // in the lowest bit of each byte

    static pixel_pairs of(V left, V right) { return {average(left, right), left ^ right}; }
};

// (a + b + c + d + 2) / 4. The average of two averages is 1 too high when it rounds up and so did
// either of them.
template <class V>
inline V average_of_four(pixel_pairs<V> above, pixel_pairs<V> below)
{
    const V excess = (above.rounded_up | below.rounded_up) & (above.mean ^ below.mean);
    return sub_bytes_sat(average(above.mean, below.mean), excess & V::splat_byte(1));
}

// Walks down a block at a half-pel position, and loads each row of the reference once.
template <class V, int Width, bool HalfX, bool HalfY>
class interpolator {
public:
    static constexpr int step = Width < V::bytes ? Width : V::bytes;

    [[gnu::always_inline]] interpolator(const uint8_t* source, ptrdiff_t stride)
        : row_(source), stride_(stride)
    {
        if constexpr (HalfY) {
            for (int x = 0; x < Width; x += step)
                above_[x / step] = across(x);
            next_row();
        }
    }

    // To be taken once for each multiple of `step` in each row.
    [[gnu::always_inline]] V take(int x)
    {
        const pixel_pairs<V> below = across(x);
        if constexpr (!HalfY) {
            return below.mean;
        } else {
            const pixel_pairs<V> above = above_[x / step];
            above_[x / step] = below;
            return HalfX ? average_of_four(above, below) : average(above.mean, below.mean);
        }
    }

    void next_row() { row_ += stride_; }

private:
    [[gnu::always_inline]] pixel_pairs<V> across(int x) const
    {
        const V left = V::template load<step>(row_ + x);
        if constexpr (HalfX)
            return pixel_pairs<V>::of(left, V::template load<step>(row_ + x + 1));
        else
            return {left, V::zero()};
    }

    const uint8_t* row_;
    ptrdiff_t stride_;
    pixel_pairs<V> above_[Width / step]{};
};

template <class V, int Width, int Slot>
void predict(const uint8_t* source, uint8_t* to, int height, int source_stride, int to_stride)
{
    interpolator<V, Width, (Slot & hp_h) != 0, (Slot & hp_v) != 0> from(source, source_stride);
    constexpr int step = decltype(from)::step;
    for (; height > 0; height -= 4) {
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y, from.next_row(), to += to_stride) {
            for (int x = 0; x < Width; x += step) {
                V pixels = from.take(x);
                if (Slot & hp_copy_avg)
                    pixels = average(pixels, V::template load<step>(to + x));
                pixels.template store<step>(to + x);
            }
        }
    }
}

template <class V>
inline constexpr halfpel_kernel_set halfpel_set = [
]<int... Slot>(std::integer_sequence<int, Slot...>)
{
    return halfpel_kernel_set{{predict<V, 8, Slot>...}, {predict<V, 16, Slot>...}, V::bytes == 8};
}
(std::make_integer_sequence<int, 8>{});

template <class V>
void halfpel_planes(const uint8_t* source, int stride, halfpel_buffer& out, int rows)
{
    using enum halfpel_buffer::phase;
    const int end = (rows + 1) * halfpel_buffer::stride;

    for (int x = 0; x < 16; x += V::bytes) {
        const uint8_t* from = source + x;
        V above = V::load(from);
        auto pairs_above = pixel_pairs<V>::of(above, V::load(from + 1));
        for (ptrdiff_t at = x; at < end; at += halfpel_buffer::stride) {
            from += stride;
            const V below = V::load(from);
            const auto pairs_below = pixel_pairs<V>::of(below, V::load(from + 1));
            above.store(&out.plane[full][at]);
            pairs_above.mean.store(&out.plane[horizontal][at]);
            average(above, below).store(&out.plane[vertical][at]);
            average_of_four(pairs_above, pairs_below).store(&out.plane[diagonal][at]);
            above = below;
            pairs_above = pairs_below;
        }
    }

    // The 17th column. Each pair carries the 1 that rounds its own mean and, twice, that of four.
    const uint8_t* from = source + 16;
    unsigned above = from[0];
    unsigned pair_above = above + from[1] + 1;
    for (ptrdiff_t at = 16; at < end; at += halfpel_buffer::stride) {
        from += stride;
        const unsigned below = from[0];
        const unsigned pair_below = below + from[1] + 1;
        out.plane[full][at] = static_cast<uint8_t>(above);
        out.plane[horizontal][at] = static_cast<uint8_t>(pair_above / 2);
        out.plane[vertical][at] = static_cast<uint8_t>((above + below + 1) / 2);
        out.plane[diagonal][at] = static_cast<uint8_t>((pair_above + pair_below) / 4);
        above = below;
        pair_above = pair_below;
    }
}

} // namespace tarvex::simd
