// Bytes at equal quality: how many our stream takes against what the ffmpeg program's MPEG-2
// encoder needs for the same luma PSNR, found on its curve of runs at constant quantisers.
#pragma once

#include "timed_encoders.h"

#include <array>
#include <string>
#include <vector>

namespace tarvex::bench {

struct operating_point {
    int quantiser;
    double psnr;
    double log_bytes;
    double cpu_seconds;
};

class rival_curve {
public:
    // These reach further than the quantisers that a benchmark compares, so that ffmpeg's PSNRs
    // enclose ours.
    static constexpr std::array quantisers{2, 3, 4, 6, 8, 12, 18, 28};

    // Runs `rival` at each of `quantisers`, with `options` for the GOP, interlacing and threads.
    rival_curve(const ffmpeg_encoder& rival, const test::clip& source, const std::string& options);

    // The natural logarithm of the ratio of `ours` to ffmpeg's bytes at the same luma PSNR, so
    // that ratios from several runs can be averaged.
    double log_bytes_ratio(const timed_stream& ours, const test::clip& source) const;

    const std::vector<operating_point>& points() const { return points_; }

private:
    std::vector<operating_point> points_; // from the finest quantiser to the coarsest
};

} // namespace tarvex::bench
