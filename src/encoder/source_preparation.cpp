/*
 * Filters the planes of a source picture in place before it is coded, and can fill a frame's
 * planes from an earlier frame. Both 3x3 filters share one driver, filter_3x3, which hands the
 * unfiltered neighbourhood of each inner sample to a function that returns the new value.
 * smooth_source_picture runs the filters in a fixed order, adaptive, plain, then row low-pass, so
 * each works on the output of the one before. The 3x3 filters see an interlaced picture as two
 * planes of doubled stride.
 */
#include "encoder/source_preparation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace tarvex {
namespace {

// The eight neighbours of a sample, and the sample itself.
struct neighbourhood {
    // The three pointers stand on the centre column, so the sample needs a neighbour on either
    // side: indices run from -1 to 1.
    const uint8_t* above;
    const uint8_t* level;
    const uint8_t* below;

    int centre() const { return level[0]; }
    int cross() const { return level[-1] + level[1] + above[0] + below[0]; }
    int corners() const { return above[-1] + above[1] + below[-1] + below[1]; }
    int column(int x) const { return above[x] + level[x] + below[x]; }
    static int row(const uint8_t* middle) { return middle[-1] + middle[0] + middle[1]; }
};

// In both tables centre + 4 * edge + 4 * corner equals the divisor, as in 44 + 16 + 4 = 64. A flat
// area therefore keeps its value and no result can pass 255; a new entry must keep that sum.
struct weights {
    int centre, edge, corner;

    int apply(const neighbourhood& n) const
    {
        return n.centre() * centre + n.cross() * edge + n.corners() * corner;
    }
};

// By strength, in 64ths.
constexpr std::array<weights, 10> plain_weights{{
    {60, 1, 0},
    {56, 2, 0},
    {52, 3, 0},
    {48, 4, 0},
    {44, 4, 1},
    {40, 4, 2},
    {36, 5, 2},
    {32, 5, 3},
    {28, 5, 4},
    {24, 6, 4},
}};
constexpr int top_strength = plain_weights.size() - 1;

// By how busy the neighbourhood is, in 128ths.
constexpr std::array<weights, 19> adaptive_weights{{
    {48, 12, 8}, {52, 11, 8}, {56, 11, 7}, {60, 10, 7}, {64, 10, 6}, {68, 10, 5}, {72, 10, 4},
    {76, 9, 4},  {80, 8, 4},  {84, 8, 3},  {88, 8, 2},  {92, 8, 1},  {96, 7, 1},  {100, 6, 1},
    {104, 5, 1}, {112, 4, 0}, {116, 3, 0}, {120, 2, 0}, {124, 1, 0},
}};

// Two line buffers keep the unfiltered samples that the rows already written have lost.
template <class Filter>
void filter_3x3(const plane_desc& plane, Filter filter)
{
    // A wider plane would overrun the line buffers, and one with fewer than three rows has no
    // inner row.
    if (plane.width > max_smoothing_width || plane.height < 3)
        return;
    std::array<std::array<uint8_t, max_smoothing_width>, 2> lines;
    std::memcpy(lines[0].data(), plane.row(0), plane.width);
    for (int y = 1; y < plane.height - 1; ++y) {
        uint8_t* out = plane.row(y);
        const uint8_t* above = lines[(y - 1) & 1].data();
        const uint8_t* below = plane.row(y + 1);
        // The row is saved before it is overwritten, and the next row finds it as `above`: at y =
        // 2 that is lines[1], the unfiltered row 1. The row below is still untouched, so it is
        // read in place.
        uint8_t* level = lines[y & 1].data();
        std::memcpy(level, out, plane.width);
        for (int x = 1, end = plane.width - 1; x < end; ++x)
            out[x] = static_cast<uint8_t>(filter(neighbourhood{above + x, level + x, below + x}));
    }
}

// An odd last row belongs to neither field: a height of 5 gives two fields of 2 rows.
plane_desc field_of(const plane_desc& frame, int parity)
{
    return {frame.row(parity), 2 * frame.stride, frame.width, frame.height / 2};
}

// The fields of an interlaced picture are smoothed apart.
void smooth_picture(const sequence_params& seq, const picture_buffer& picture,
                    void (*smooth)(const plane_desc&, int), int luma_strength, int chroma_strength)
{
    for (int i = 0; i < 3; ++i) {
        const int strength = i == 0 ? luma_strength : chroma_strength;
        if (seq.progressive_frame) {
            smooth(picture.plane(i), strength);
        } else {
            smooth(field_of(picture.plane(i), 0), strength);
            smooth(field_of(picture.plane(i), 1), strength);
        }
    }
}

} // namespace

void smooth_3x3(const plane_desc& plane, int strength)
{
    // Strengths above 9 use the last kernel; a negative one would index before the table.
    const weights kernel = plain_weights[std::min(strength, top_strength)];
    filter_3x3(plane, [=](const neighbourhood& n) { return (kernel.apply(n) + 31) >> 6; });
}

void smooth_adaptive_3x3(const plane_desc& plane, int strength)
{
    // The sensitivity falls as strength grows: 1 gives 343 / 3 = 114, and from 342 on it is 0,
    // which puts every sample in the first, strongest entry.
    const int sensitivity = (strength + 342) / (2 * strength + 1);
    filter_3x3(plane, [=](const neighbourhood& n) {
        // Twelve sample weights divided by four make three times a weighted mean, which compares
        // directly with the three-sample sums of a row or column.
        const int three_means = (n.cross() + 4 * n.centre() + n.corners() + 2) >> 2;
        const auto spread = [=](int a, int b) {
            return std::abs(a - three_means) + std::abs(b - three_means);
        };
        const int vertical = spread(neighbourhood::row(n.above), neighbourhood::row(n.below));
        const int horizontal = spread(n.column(-1), n.column(1));
        // With sensitivity 114 and a larger spread of 30, 3420 >> 8 picks entry 13, {100, 6, 1}.
        // Past the last entry the sample counts as an edge and stays as it is.
        const int activity = (sensitivity * std::max(vertical, horizontal)) >> 8;
        if (activity >= std::ssize(adaptive_weights))
            return n.centre();
        return (adaptive_weights[activity].apply(n) + 63) >> 7;
    });
}

void low_pass_rows(const plane_desc& plane)
{
    for (int y = 0; y < plane.height; ++y) {
        uint8_t* row = plane.row(y);
        // `left` carries the unfiltered value, since row[x - 1] has already been replaced.
        int left = row[0];
        for (int x = 1; x < plane.width - 1; ++x) {
            const int centre = row[x];
            row[x] = static_cast<uint8_t>((left + 6 * centre + row[x + 1] + 4) >> 3);
            left = centre;
        }
    }
}

void smooth_source_picture(const sequence_params& seq, frame_slot& frame)
{
    if (seq.smooth_level > 0 && seq.coded_width <= max_smoothing_width) {
        // Beyond this every strength smooths everything alike.
        const int level = std::min(seq.smooth_level, 1000);
        smooth_picture(seq, frame.picture, smooth_adaptive_3x3, level, 3 * level / 2);
    }
    if (seq.smooth_strength > 0) {
        const int strength = seq.smooth_strength & 0xf;
        // Strength beyond the last kernel becomes repetition: 10 still means one pass, 15 means
        // six.
        for (int pass = std::max(strength - top_strength, 1); pass > 0; --pass)
            smooth_picture(seq, frame.picture, smooth_3x3, strength, strength + 1);
    }
    if (frame.put_flags & PF_LOW_PASS) {
        for (int i = 0; i < 3; ++i)
            low_pass_rows(frame.picture.plane(i));
    }
}

void repeat_picture(const sequence_params& seq, frame_slot& frame, const frame_slot& earlier)
{
    const bool whole = seq.progressive_frame || seq.single_field_input;
    const int last_field = seq.topfirst ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
        const int width = seq.display_columns(i), rows = seq.display_rows(i);
        for (int y = 0; y < (whole ? rows : rows & ~1); ++y) {
            // Both rows of a pair take the row of the field shown last: with `topfirst`, rows 4
            // and 5 both copy row 5. An odd last row is left out above, as its partner would lie
            // outside the displayed area.
            const int from = whole ? y : (y & ~1) + last_field;
            std::memcpy(frame.picture.plane(i).row(y), earlier.picture.plane(i).row(from), width);
        }
    }
    frame.set(frame_flag::has_picture);
    frame.set(frame_flag::copied);
}

} // namespace tarvex
