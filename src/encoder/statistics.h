// How good the coded pictures are, and the summary at the end of a run.
#pragma once

#include "core/host_services.h"
#include "core/picture.h"
#include "core/picture_params.h"
#include "core/sequence_params.h"
#include "ratecontrol/rate_control.h"

#include <array>
#include <cstdint>
#include <ctime>

namespace tarvex {

// The arrays are indexed by plane, and filled only when `stats_level` is set.
struct run_statistics {
    std::time_t start_time = 0;
    int frames_coded = 0;
    std::array<double, 3> psnr_last{};
    std::array<double, 3> mse_sum{};

    double average_psnr(int plane) const;
    double overall_psnr() const;
};

// The mean squared error of two planes of one shape; never quite 0, so that it has a PSNR.
double plane_error_stats(const plane_desc& source, const uint8_t* reconstruction);

// Measures the display area of one picture.
void print_psnr_stats(run_statistics& stats, const sequence_params& seq, const yuv_planes& source,
                      const yuv_planes& reconstruction);

void print_quality_line(const host_services& host, const run_statistics& stats,
                        const picture_params& pic, double average_quant);

// What the summary has to know beside the statistics.
struct run_outcome {
    int abort_flag = 0;
    int64_t total_bits = 0;
    int skipped_pictures = 0;
};

void print_summary(const host_services& host, const sequence_params& seq,
                   const run_statistics& stats, const rate_statistics& rates,
                   const run_outcome& outcome);

} // namespace tarvex
