/*
 * Converts between frame numbers and time codes. `make_time_code` first scales a coded frame
 * number to shown frames where 3:2 pulldown applies, then splits it by the counting rate, skipping
 * numbers where drop-frame counting applies. `frames_of` goes the other way, at a rate the caller
 * gives.
 */
#include "coding/time_code.h"

#include "core/numeric.h"

#include <algorithm>

namespace tarvex {
namespace {

// Hours wrap to 0 after 23.
time_code count_at(int64_t count, int per_second)
{
    const int64_t seconds = count / per_second;
    return {.hours = static_cast<int>(seconds / 3600 % 24),
            .minutes = static_cast<int>(seconds / 60 % 60),
            .seconds = static_cast<int>(seconds % 60),
            .pictures = static_cast<int>(count % per_second)};
}

// Every minute but each tenth starts at picture 2, so that counting by 30 keeps up with 29.97 Hz.
time_code make_time_code_drop(int64_t count)
{
    constexpr int dropped = 2;
    constexpr int short_minute = 30 * 60 - dropped;
    constexpr int ten_minutes = 10 * short_minute + dropped;

    // Minutes that have dropped numbers so far, nine in each ten. The subtraction allows for the
    // full first minute: 1799 gives 0, while 1800 gives 1 and so 1802, which reads 00:01:00
    // picture 2.
    const int64_t short_minutes =
        count / ten_minutes * 9 + (count % ten_minutes - dropped) / short_minute;
    time_code code = count_at(count + dropped * short_minutes, 30);
    code.drop_frame = true;
    return code;
}

bool drops_frames(const sequence_params& seq)
{
    const bool pulled_down = seq.pulldown != TVX_PULLDOWN_NONE;
    // 2:2 pulldown at 29.97 Hz counts 60 pictures a second, for which there is no such scheme.
    return seq.drop_frame && ((seq.frame_rate_code == TVX_FPS_29_97 && !seq.pulldown_22()) ||
                              (seq.frame_rate_code == TVX_FPS_23_976 && pulled_down));
}

} // namespace

time_code make_time_code(const sequence_params& seq, int64_t frame_number)
{
    const int64_t n = std::max<int64_t>(frame_number, 0);
    if (drops_frames(seq))
        return make_time_code_drop(seq.pulldown == TVX_PULLDOWN_NONE ? n : n * 5 / 4);
    // 24 coded frames become 60 shown ones in a progressive sequence and 30 otherwise, one second
    // either way.
    if (seq.pulldown_32())
        return seq.progressive_sequence ? count_at(n * 5 / 2, 60) : count_at(n * 5 / 4, 30);

    const int per_second =
        round_to(seq.pulldown_22() ? 2 * seq.frame_rate_value : seq.frame_rate_value);
    // The lower bound keeps `count_at` from dividing by 0.
    return count_at(n, std::max(per_second, 1));
}

int64_t frames_of(const time_code& code, int per_second)
{
    const int64_t minutes = int64_t{60} * code.hours + code.minutes;
    const int64_t frames = (60 * minutes + code.seconds) * per_second + code.pictures;
    if (!code.drop_frame)
        return frames;
    // Picture 2 of minute 1 is 1802 at 30 per second, less 2 gives 1800.
    const int64_t dropped = per_second / 15;
    return frames - dropped * (minutes - minutes / 10);
}

} // namespace tarvex
