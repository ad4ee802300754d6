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

// The current row of a block that is 16 pixels wide.
template <class V, class Pixel>
struct wide_rows {
    Pixel* row;
    ptrdiff_t stride;

    V load(int x, int shift = 0) const { return V::load(row + x + shift); }
    void store(int x, V pixels) const { pixels.store(row + x); }
    void next() { row += stride; }
};

// Likewise of two blocks that are 8 pixels wide, as if they lay side by side.
template <class V, class Pixel>
struct paired_rows {
    Pixel* left;
    Pixel* right;
    ptrdiff_t stride;

    V load(int x, int shift = 0) const { return V::load_runs(left + shift, right + shift, x); }
    void store(int x, V pixels) const { pixels.store_runs(left, right, x); }
    void next()
    {
        left += stride;
        right += stride;
    }
};

// Walks down a block at a half-pel position, and loads each row of the reference once.
template <class V, class Rows, bool HalfX, bool HalfY>
class interpolator {
public:
    [[gnu::always_inline]] explicit interpolator(Rows rows) : rows_(rows)
    {
        if constexpr (HalfY) {
            for (int x = 0; x < 16; x += V::bytes)
                above_[x / V::bytes] = across(x);
            next_row();
        }
    }

    // To be taken once for each vector of each row.
    [[gnu::always_inline]] V take(int x)
    {
        const pixel_pairs<V> below = across(x);
        if constexpr (!HalfY) {
            return below.mean;
        } else {
            const pixel_pairs<V> above = std::exchange(above_[x / V::bytes], below);
            return HalfX ? average_of_four(above, below) : average(above.mean, below.mean);
        }
    }

    void next_row() { rows_.next(); }

private:
    [[gnu::always_inline]] pixel_pairs<V> across(int x) const
    {
        if constexpr (HalfX)
            return pixel_pairs<V>::of(rows_.load(x), rows_.load(x, 1));
        else
            return {rows_.load(x), V::zero()};
    }

    Rows rows_;
    pixel_pairs<V> above_[16 / V::bytes]{};
};

template <class V, int Slot, class From, class To>
[[gnu::always_inline]] inline void predict_rows(From source, To to, int height)
{
    interpolator<V, From, (Slot & hp_h) != 0, (Slot & hp_v) != 0> from(source);
    do {
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y, from.next_row(), to.next())
            for (int x = 0; x < 16; x += V::bytes)
                to.store(x, Slot & hp_copy_avg ? average(from.take(x), to.load(x)) : from.take(x));
    } while ((height -= 4) > 0);
}

template <class V, int Slot>
void predict_wide(const uint8_t* source, uint8_t* to, int height, int source_stride, int to_stride)
{
    predict_rows<V, Slot>(wide_rows<V, const uint8_t>{source, source_stride},
                          wide_rows<V, uint8_t>{to, to_stride}, height);
}

template <class V, int Slot>
void predict_paired(const uint8_t* source_cb, const uint8_t* source_cr, uint8_t* to_cb,
                    uint8_t* to_cr, int height, int source_stride, int to_stride)
{
    predict_rows<V, Slot>(paired_rows<V, const uint8_t>{source_cb, source_cr, source_stride},
                          paired_rows<V, uint8_t>{to_cb, to_cr, to_stride}, height);
}

template <class V, int... Slot>
constexpr halfpel_kernel_set make_halfpel_set(std::integer_sequence<int, Slot...> /*slots*/)
{
    return {{predict_wide<V, Slot>...}, {predict_paired<V, Slot>...}, V::bytes == 8};
}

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
