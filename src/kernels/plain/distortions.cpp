/*
 * Measures how far 16-pixel-wide areas lie from a candidate, from an average of two predictions or
 * from a constant, one row at a time. Candidates at half-pel positions are interpolated into a
 * temporary row, which a row measure, absolute or squared, then compares with the current picture.
 * Templates take that measure as a parameter, so one loop serves both kinds of distortion. The
 * installer puts the results into the table as the baseline for every level.
 */
#include "kernels/least_sad.h"
#include "kernels/levels.h"
#include "kernels/plain/interpolate.h"

#include <algorithm>
#include <cstdlib>

namespace tarvex::plain {
namespace {

using pixel_row = std::array<uint8_t, 16>;
using row_measure = int(const uint8_t* a, const uint8_t* b);

int row_sad(const uint8_t* a, const uint8_t* b)
{
    int sum = 0;
    for (int x = 0; x < 16; ++x)
        sum += std::abs(a[x] - b[x]);
    return sum;
}

int row_sqerr(const uint8_t* a, const uint8_t* b)
{
    int sum = 0;
    for (int x = 0; x < 16; ++x)
        sum += (a[x] - b[x]) * (a[x] - b[x]);
    return sum;
}

// With `HalfX` the last pixel also needs column 16 of the source, and with `HalfY` each pixel
// needs the row below.
template <bool HalfX, bool HalfY>
pixel_row interpolate_row(const uint8_t* from, int stride)
{
    pixel_row row;
    for (int x = 0; x < 16; ++x)
        row[x] = interpolate<HalfX, HalfY>(from + x, stride);
    return row;
}

// Moves `at` on to the row below.
pixel_row next_row(halfpel_pos& at, int stride)
{
    // The old pointer is used for this row while the caller's position advances, so successive
    // calls walk down the area.
    const uint8_t* from = std::exchange(at.pixel, at.pixel + stride);
    if (at.half_x)
        return at.half_y ? interpolate_row<true, true>(from, stride)
                         : interpolate_row<true, false>(from, stride);
    return at.half_y ? interpolate_row<false, true>(from, stride)
                     : interpolate_row<false, false>(from, stride);
}

int sad_with_limit(const uint8_t* candidate, const sad_args& args, int rows)
{
    int sum = 0;
    for (ptrdiff_t y = 0; y < rows; ++y) {
        sum += row_sad(candidate + y * args.stride, args.block + y * args.stride);
        // Differences are never negative, so a partial sum is a valid lower bound. With a limit of
        // 1000 and rows of 400 each, the loop stops after three rows and returns 1200. The default
        // limit of 65535 never stops it, since 16 x 16 pixels differ by at most 65280.
        if (sum >= args.limit)
            break;
    }
    return sum;
}

// The row count comes from the template argument; `args.rows` is not looked at.
template <int Rows>
int sad_16xn(const uint8_t* candidate, const sad_args& args)
{
    return sad_with_limit(candidate, args, Rows);
}

int sad_16xn_packed(const uint8_t* area, const sad_args& args)
{
    int sum = 0;
    // The two strides differ: the area advances by `args.stride`, the packed block by 16.
    for (ptrdiff_t y = 0; y < args.rows; ++y)
        sum += row_sad(area + y * args.stride, args.block + y * 16);
    return sum;
}

void sad_4pos(const uint8_t* area, const sad_args& args, int32_t* sums)
{
    sums[0] = sad_16xn_packed(area, args);
    sums[1] = sad_16xn_packed(area + 1, args);
    sums[2] = sad_16xn_packed(area + args.stride, args);
    sums[3] = sad_16xn_packed(area + args.stride + 1, args);
}

void halfpel_planes(const uint8_t* source, int stride, halfpel_buffer& out, int rows)
{
    // The bounds are inclusive, to give 17 columns and `rows` + 1 rows. Areas starting at column 0
    // and at column 1 of a plane are then both complete, as are those one row down.
    for (int y = 0; y <= rows; ++y, source += stride) {
        for (int x = 0; x <= 16; ++x) {
            const int at = y * halfpel_buffer::stride + x;
            out.plane[halfpel_buffer::full][at] = source[x];
            out.plane[halfpel_buffer::horizontal][at] =
                interpolate<true, false>(source + x, stride);
            out.plane[halfpel_buffer::vertical][at] = interpolate<false, true>(source + x, stride);
            out.plane[halfpel_buffer::diagonal][at] = interpolate<true, true>(source + x, stride);
        }
    }
}

template <row_measure Measure>
int halfpel_distortion(halfpel_pos candidate, const uint8_t* current, int stride, int rows)
{
    // `candidate` is a copy, so advancing it leaves the caller's position alone.
    int sum = 0;
    for (int y = 0; y < rows; ++y, current += stride)
        sum += Measure(next_row(candidate, stride).data(), current);
    return sum;
}

int sad_halfpel(halfpel_pos candidate, const sad_args& args)
{
    // Only a whole-pel position can stop early. The others return the full distortion, which also
    // satisfies the contract at or above the limit.
    if (!candidate.half_x && !candidate.half_y)
        return sad_with_limit(candidate.pixel, args, args.rows);
    return halfpel_distortion<row_sad>(candidate, args.block, args.stride, args.rows);
}

template <row_measure Measure>
int bidir_distortion(halfpel_pos fwd, halfpel_pos bwd, const uint8_t* current, int stride, int rows)
{
    int sum = 0;
    for (int y = 0; y < rows; ++y, current += stride) {
        pixel_row prediction = next_row(fwd, stride);
        const pixel_row other = next_row(bwd, stride);
        // Each prediction has already been interpolated and rounded by itself; averaging unrounded
        // values instead could change the result.
        for (int x = 0; x < 16; ++x)
            prediction[x] = static_cast<uint8_t>(average(prediction[x], other[x]));
        sum += Measure(prediction.data(), current);
    }
    return sum;
}

deviation deviation_16xn(const uint8_t* area, int stride, int rows, int value)
{
    deviation result{};
    for (int y = 0; y < rows; ++y, area += stride) {
        for (int x = 0; x < 16; ++x) {
            const int distance = std::abs(area[x] - value);
            result.largest = std::max(result.largest, distance);
            result.total += distance;
        }
    }
    return result;
}

} // namespace

// `sad_halfpel_square` and the two `bidir_sad3` members are not set here, and keep their null
// defaults.
void install_distortions(kernel_table& table)
{
    table.deviation_16xn = deviation_16xn;
    table.sad_16xn_packed = sad_16xn_packed;
    table.sad_4pos = sad_4pos;
    table.halfpel_planes = halfpel_planes;
    table.sad_halfpel = sad_halfpel;
    table.sad_16x8_fast = sad_16xn<8>;
    table.sad_16x16_fast = sad_16xn<16>;
    table.sad_16x8 = sad_16xn<8>;
    table.sad_16x16 = sad_16xn<16>;
    // Both searches measure every row at this level. The limit drops to each new best SAD, so
    // later candidates stop sooner, and on a tie the earlier position stays.
    table.least_sad = table.least_sad_fast = least_sad_in_turn<sad_16xn<8>, sad_16xn<16>>;
    table.sqerr_halfpel = halfpel_distortion<row_sqerr>;
    table.bidir_sad = bidir_distortion<row_sad>;
    table.bidir_sqerr = bidir_distortion<row_sqerr>;
}

} // namespace tarvex::plain
