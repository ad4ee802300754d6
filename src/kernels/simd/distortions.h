// The distortion measures of the motion search over a vector type `V`.
#pragma once

#include "kernels/kernel_table.h"
#include "kernels/simd/blocks.h"
#include "kernels/simd/prediction.h"

#include <type_traits>
#include <utility>

namespace tarvex::simd {

// The absolute difference of unsigned bytes. One of the two saturated differences is 0, so the OR
// returns the other: 3 and 10 give 0 | 7 = 7.
template <class V>
inline V distance(V a, V b)
{
    return sub_bytes_sat(a, b) | sub_bytes_sat(b, a);
}

// The two measures, as running sums.
template <class V>
struct sad_sum {
    V sums = V::zero();

    void add(V a, V b) { sums = sums + sad(a, b); }
    int total() const { return sad_total(sums); }
};

template <class V>
struct sqerr_sum {
    V sums = V::zero();

    // Taking the distance first keeps the difference within an unsigned byte, from which
    // add_squares widens it. The sign does not matter to the square.
    void add(V a, V b) { sums = add_squares(sums, distance(a, b)); }
    int total() const { return total32(sums); }
};

// Whether a SAD looks at its limit after so many rows. The cheaper a row is, the less a look pays.
template <class V>
constexpr bool checks_limit_after(int rows)
{
    // MMX looks after each row, SSE after every second one, and the other levels once, after row
    // 10. On those levels a block of 8 rows is therefore summed to its end.
    if (V::level == simd_level::mmx)
        return true;
    return V::level == simd_level::sse ? rows % 2 == 0 : rows == 10;
}

// A result below args.limit is the exact SAD. One at or above it may be a partial sum, which is
// enough to reject the candidate but not to rank it. The height comes from `Rows`, not from
// args.rows, and the current block must be aligned.
template <class V, int Rows>
int sad_16xn(const uint8_t* candidate, const sad_args& args)
{
    const uint8_t* current = args.block;
    const ptrdiff_t stride = args.stride;
    sad_sum<V> sum;
#pragma GCC unroll 16
    for (int y = 1; y <= Rows; ++y, candidate += stride, current += stride) {
        for (int x = 0; x < 16; x += V::bytes)
            sum.add(V::load(candidate + x), V::load_aligned(current + x));
        if (checks_limit_after<V>(y) && sum.total() >= args.limit)
            break;
    }
    return sum.total();
}

// The vector at column `x` of the sample that stands for the four rows from `top` on.
template <class V>
inline V load_sample(const uint8_t* area, ptrdiff_t stride, int top, int x)
{
    // Columns 0 to 7 come from row `top` and columns 8 to 15 from the row below. That makes 16 of
    // the 64 pixels in four rows, and the other two rows are not read.
    return V::load_runs(area + top * stride, area + (top + 1) * stride + 8, x);
}

template <class V, int Rows>
int sad_16xn_fast(const uint8_t* candidate, const sad_args& args)
{
    constexpr int rows_per_check = V::level == simd_level::mmx ? 4 : 8;
    sad_sum<V> sum;
#pragma GCC unroll 4
    for (int y = 0; y < Rows; y += 4) {
        for (int x = 0; x < 16; x += V::bytes)
            sum.add(load_sample<V>(candidate, args.stride, y, x),
                    load_sample<V>(args.block, args.stride, y, x));
        // The sample holds a quarter of the pixels, so its sum is multiplied by 4 before it meets
        // the limit, just as in the result: a sampled sum of 100 counts as 400. As in sad_16xn, a
        // value at or above the limit may be partial.
        if ((y + 4) % rows_per_check == 0 && 4 * sum.total() >= args.limit)
            break;
    }
    return 4 * sum.total();
}

// Here args.block is a packed copy with its rows 16 bytes apart, and args.stride applies to the
// area alone. Rows are taken in groups of eight, so a count of 12 would be measured as 16. The
// limit is not looked at.
template <class V>
int sad_16xn_packed(const uint8_t* area, const sad_args& args)
{
    const uint8_t* packed = args.block;
    sad_sum<V> sum;
    for (int rows = args.rows; rows > 0; rows -= 8)
        for (int y = 0; y < 8; ++y, area += args.stride, packed += 16)
            for (int x = 0; x < 16; x += V::bytes)
                sum.add(V::load(area + x), V::load_aligned(packed + x));
    return sum.total();
}

// Measures a packed block at four neighbouring positions in one pass. The sums come in the order
// top left, top right, bottom left, bottom right. The area must be readable for one column and one
// row beyond the block.
template <class V>
void sad_4pos(const uint8_t* area, const sad_args& args, int32_t* sums)
{
    sad_sum<V> corner[4];
    // For vectors narrower than 16 bytes the block is walked in columns, so that `left` and
    // `right` can be carried from row to row.
    for (int x = 0; x < 16; x += V::bytes) {
        const uint8_t* row = area + x;
        const uint8_t* packed = args.block + x;
        V left = V::load(row);
        V right = V::load(row + 1);
        for (int rows = args.rows; rows > 0; rows -= 4) {
            for (int y = 0; y < 4; ++y, packed += 16) {
                const V current = V::load_aligned(packed);
                corner[0].add(left, current);
                corner[1].add(right, current);
                row += args.stride;
                // The row below serves the two lower positions now and the two upper ones in the
                // next round, so each row of the area is loaded once per column of vectors. The
                // upper sums must therefore be taken before this load.
                left = V::load(row);
                right = V::load(row + 1);
                corner[2].add(left, current);
                corner[3].add(right, current);
            }
        }
    }
    for (int i = 0; i < 4; ++i)
        sums[i] = corner[i].total();
}

// The two half-pel flags as one number, which picks a kernel with a single jump.
[[gnu::always_inline]] inline int phase_of(halfpel_pos at)
{
    // Bit 0 is the horizontal flag and bit 1 the vertical one. phase_interpolator splits the
    // number the same way, so the two must change together.
    return at.half_x + 2 * at.half_y;
}

template <class V, int Phase>
using phase_interpolator =
    interpolator<V, wide_rows<V, const uint8_t>, Phase % 2 != 0, Phase / 2 != 0>;

template <class V, class Sum, int Phase>
int measure_phase(const uint8_t* candidate, const uint8_t* current, int stride, int rows,
                  [[maybe_unused]] int limit)
{
    // The candidate and the current block share one stride.
    phase_interpolator<V, Phase> prediction({candidate, stride});
    Sum sum;
    for (; rows > 0; rows -= 4) {
#pragma GCC unroll 4
        // next_row must follow the last take of a row, since it moves the prediction on while
        // `current` advances by the stride.
        for (int y = 0; y < 4; ++y, prediction.next_row(), current += stride) {
            for (int x = 0; x < 16; x += V::bytes)
                sum.add(prediction.take(x), V::load(current + x));
            // The limit matters for the SAD on MMX and nowhere else, so the other variants return
            // the full sum.
            if constexpr (V::level == simd_level::mmx && std::is_same_v<Sum, sad_sum<V>>)
                if (sum.total() >= limit)
                    return sum.total();
        }
    }
    return sum.total();
}

// Indexed by phase_of, so the entries must stay in the order of the phases.
template <class V, class Sum>
inline constexpr std::array measure_by_phase{measure_phase<V, Sum, 0>, measure_phase<V, Sum, 1>,
                                             measure_phase<V, Sum, 2>, measure_phase<V, Sum, 3>};

template <class V>
int sad_halfpel(halfpel_pos candidate, const sad_args& args)
{
    return measure_by_phase<V, sad_sum<V>>[phase_of(candidate)](candidate.pixel, args.block,
                                                                args.stride, args.rows, args.limit);
}

template <class V>
int sqerr_halfpel(halfpel_pos candidate, const uint8_t* current, int stride, int rows)
{
    // The limit of 0 is not read, because the early exit is compiled for SAD sums alone.
    return measure_by_phase<V, sqerr_sum<V>>[phase_of(candidate)](candidate.pixel, current, stride,
                                                                  rows, 0);
}

template <class V, class Sum, int ForwardPhase, int BackwardPhase>
int measure_phases(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* current, int stride,
                   int rows)
{
    // Each direction is interpolated and rounded by itself, and the two results are then averaged
    // with a rounding of their own. The phases are template arguments, which gives 16 variants for
    // each measure.
    phase_interpolator<V, ForwardPhase> first({fwd, stride});
    phase_interpolator<V, BackwardPhase> second({bwd, stride});
    Sum sum;
    // Rows are taken in pairs, so the count must be even.
    for (; rows > 0; rows -= 2)
#pragma GCC unroll 2
        for (int y = 0; y < 2; ++y, first.next_row(), second.next_row(), current += stride)
            for (int x = 0; x < 16; x += V::bytes)
                sum.add(average(first.take(x), second.take(x)), V::load(current + x));
    return sum.total();
}

template <class V, class Sum>
int bidir_distortion(halfpel_pos fwd, halfpel_pos bwd, const uint8_t* current, int stride, int rows)
{
    static constexpr auto by_phases = []<int... N>(std::integer_sequence<int, N...>)
    {
        // Undoes the index used in the call: a forward phase of 1 and a backward phase of 3 select
        // entry 4 * 1 + 3 = 7.
        return std::array{measure_phases<V, Sum, N / 4, N % 4>...};
    }
    (std::make_integer_sequence<int, 16>{});
    return by_phases[4 * phase_of(fwd) + phase_of(bwd)](fwd.pixel, bwd.pixel, current, stride,
                                                        rows);
}

// Gathers the SADs of the averaged, the forward and the backward prediction in one pass, so that
// the pixels are loaded once for the three. `weight` scales sums that were taken from a sample of
// the pixels.
template <class V>
struct bidir_sums {
    sad_sum<V> both, first, second;

    void add(V fwd, V bwd, V current)
    {
        both.add(average(fwd, bwd), current);
        first.add(fwd, current);
        second.add(bwd, current);
    }
    bidir_sads totals(int weight) const
    {
        return {weight * both.total(), weight * first.total(), weight * second.total()};
    }
};

template <class V>
bidir_sads bidir_sad3(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* current, int stride,
                      int rows)
{
    bidir_sums<V> sums;
    // One offset serves the three pointers, which is why they must share a stride. The predictions
    // are read at whole pixels, without interpolation.
    for (ptrdiff_t at = 0; rows > 0; rows -= 4)
        for (int y = 0; y < 4; ++y, at += stride)
            for (int x = 0; x < 16; x += V::bytes)
                sums.add(V::load(fwd + at + x), V::load(bwd + at + x), V::load(current + at + x));
    return sums.totals(1);
}

template <class V>
bidir_sads bidir_sad3_fast(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* current,
                           int stride, int rows)
{
    bidir_sums<V> sums;
    for (int y = 0; y < rows; y += 4)
        for (int x = 0; x < 16; x += V::bytes)
            sums.add(load_sample<V>(fwd, stride, y, x), load_sample<V>(bwd, stride, y, x),
                     load_sample<V>(current, stride, y, x));
    // The weight of 4 makes up for measuring a quarter of the pixels, which keeps the results on
    // the scale of bidir_sad3.
    return sums.totals(4);
}

// Finds the largest and the summed absolute difference between the pixels and one value. Pixels 8
// and 13 against 10 are 2 and 3 away, which contributes 5 to the sum and makes 3 the largest so
// far. Rows are taken four at a time.
template <class V>
deviation deviation_16xn(const uint8_t* area, int stride, int rows, int value)
{
    const V level = V::splat_byte(value);
    V largest = V::zero();
    sad_sum<V> sum;
    for (; rows > 0; rows -= 4) {
        for (int y = 0; y < 4; ++y, area += stride) {
            for (int x = 0; x < 16; x += V::bytes) {
                const V away = distance(V::load(area + x), level);
                largest = larger_bytes(largest, away);
                // The distances are absolute already, so a SAD against zero simply adds up the
                // bytes.
                sum.add(away, V::zero());
            }
        }
    }
    return {largest_byte(largest), sum.total()};
}

} // namespace tarvex::simd
