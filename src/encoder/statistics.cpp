/*
 * Measures how far coded pictures lie from their source and prints the quality line of a frame and
 * the closing report. print_psnr_stats adds the mean squared error of each plane to running sums,
 * and the averages divide those by `frames_coded`, so both must cover the same frames. An average
 * PSNR is thus the PSNR of the mean error, not the mean of the PSNRs. All output goes through the
 * host's printer.
 */
#include "encoder/statistics.h"

#include "core/numeric.h"

#include <algorithm>
#include <cmath>

namespace tarvex {
namespace {

// A mean squared error of 65.025 gives 10 * log10(1000) = 30 dB. Zero would give infinity, which
// plane_error_stats avoids.
double psnr_of(double mean_squared_error)
{
    return 10 * std::log10(255.0 * 255.0 / mean_squared_error);
}

void print_rates(printer print, const sequence_params& seq, const rate_statistics& rates,
                 double bits_per_frame)
{
    print("   Frame size avg = %u bits, min = %u bits, max = %u bits",
          round_to<unsigned>(bits_per_frame), saturate<unsigned>(rates.picture_size.min),
          saturate<unsigned>(rates.picture_size.max));

    // Scales bits counted over `pictures_per_second_tc` pictures to one second: 3,000,000 bits
    // over 30 pictures at 29.97 per second make 2,997,000.
    const auto per_second = [&](int64_t bits) {
        return round_to<unsigned>(static_cast<double>(bits) * seq.frame_rate_value /
                                  rates.pictures_per_second_tc);
    };
    print("   Bitrate avg = %.0f bps, min = %u bps, max = %u bps",
          bits_per_frame * seq.frame_rate_value, per_second(rates.bits_per_second.min),
          per_second(rates.bits_per_second.max));
}

void print_quantisers(printer print, const quant_stats& quant)
{
    const auto least = static_cast<unsigned>(quant.min);
    // With no quantisers counted there is no average to take, so the sum is shown in its place.
    if (quant.count != 0)
        print("   Mquant avg  =%6.2f, min =%3u, max = %d", quant.average(), least, quant.max);
    else
        print("   Mquant total=%3u, count=%d, min =%3u, max = %d", saturate<unsigned>(quant.sum), 0,
              least, quant.max);
}

void print_size(printer print, double bytes)
{
    constexpr double kb = 1024, mb = 1024 * kb, gb = 1024 * mb;
    // The comparisons are strict, so exactly 1024 bytes are shown without a unit, while 1536 add
    // "1.50 KB".
    if (bytes > gb)
        print("   Total size  = %.f bytes (%.2f GB)", bytes, bytes / gb);
    else if (bytes > mb)
        print("   Total size  = %.f bytes (%.2f MB)", bytes, bytes / mb);
    else if (bytes > kb)
        print("   Total size  = %.f bytes (%.2f KB)", bytes, bytes / kb);
    else
        print("   Total size  = %.f bytes", bytes);
}

void print_time(printer print, const run_statistics& stats)
{
    // Whole seconds only: 3725 is shown as 01:02:05. The time per frame needs at least one coded
    // frame, which print_summary ensures by returning early.
    const int seconds = trunc_to(std::difftime(std::time(nullptr), stats.start_time));
    print("   Total time: %d seconds (%02d:%02d:%02d), time per frame: %.3f seconds.", seconds,
          seconds / 3600, seconds / 60 % 60, seconds % 60,
          static_cast<double>(seconds) / stats.frames_coded);
}

} // namespace

double run_statistics::average_psnr(int plane) const
{
    return psnr_of(mse_sum[plane] / frames_coded);
}

double run_statistics::overall_psnr() const
{
    // The three planes weigh the same, although chroma planes may hold fewer samples than luma.
    return psnr_of((mse_sum[0] + mse_sum[1] + mse_sum[2]) / frames_coded / 3);
}

double plane_error_stats(const plane_desc& source, const uint8_t* reconstruction)
{
    // Stands in for the error of an exact match, and caps its PSNR at about 98 dB instead of
    // infinity.
    constexpr double least_error = 0.00001;
    int64_t sum = 0;
    // The reconstruction advances by the source's stride, so both must share one layout.
    for (int y = 0; y < source.height; ++y, reconstruction += source.stride) {
        const uint8_t* row = source.row(y);
        // Each error adds at most 255 * 255 = 65025, so 32 bits suffice for 66,051 samples in a
        // row; the 64-bit sum takes over after each row.
        uint32_t row_sum = 0; // holds the widest row
        for (int x = 0; x < source.width; ++x) {
            const int error = row[x] - reconstruction[x];
            row_sum += error * error;
        }
        sum += row_sum;
    }
    return sum == 0 ? least_error : static_cast<double>(sum) / source.width / source.height;
}

void print_psnr_stats(run_statistics& stats, const sequence_params& seq, const yuv_planes& source,
                      const yuv_planes& reconstruction)
{
    for (int i = 0; i < 3; ++i) {
        // The stride is that of the coded picture but the area is the displayed one, so padding
        // beyond it does not count.
        const plane_desc area{source[i], i == 0 ? seq.coded_width : seq.chroma_width,
                              seq.display_columns(i), seq.display_rows(i)};
        const double error = plane_error_stats(area, reconstruction[i]);
        stats.psnr_last[i] = psnr_of(error);
        stats.mse_sum[i] += error;
    }
}

// `frames_coded` must already include this frame, because its error is in the sums that the
// averages divide.
void print_quality_line(const host_services& host, const run_statistics& stats,
                        const picture_params& pic, double average_quant)
{
    host.inf_printf("Frame %d(%c): QP (avg.) = %f, PSNR Y/U/V (avg.) = %f %f %f (%f, %f, %f)",
                    pic.display_number, type_letter(pic.picture_type), average_quant,
                    stats.psnr_last[0], stats.psnr_last[1], stats.psnr_last[2],
                    stats.average_psnr(0), stats.average_psnr(1), stats.average_psnr(2));
}

void print_summary(const host_services& host, const sequence_params& seq,
                   const run_statistics& stats, const rate_statistics& rates,
                   const run_outcome& outcome)
{
    const printer print = host.inf_printf;
    // A run without a coded frame is reported this way even when the flag is 0.
    if (outcome.abort_flag != 0 || stats.frames_coded == 0)
        print("encoding aborted: %d, frames encoded: %d", outcome.abort_flag, stats.frames_coded);
    // The lines below divide by the number of coded frames.
    if (stats.frames_coded == 0)
        return;

    if (rates.vbv_delay_overflows != 0)
        print("   VBV delay overflows = %d", rates.vbv_delay_overflows);
    if (rates.vbv_delay_underflows != 0)
        print("   VBV delay underflows = %d", rates.vbv_delay_underflows);
    print("   Frame width/height = %dx%d", seq.coded_width, seq.coded_height);

    const auto total_bits = static_cast<double>(outcome.total_bits);
    print_rates(print, seq, rates, total_bits / stats.frames_coded);
    print_quantisers(print, rates.stream_quant);
    if (seq.stats_level > 0) {
        print("   PSNR Y/U/V (avg.) = %f %f %f", stats.average_psnr(0), stats.average_psnr(1),
              stats.average_psnr(2));
    }
    print_size(print, total_bits / 8);
    print_time(print, stats);
    if (outcome.skipped_pictures != 0)
        print("   Skipped = %d frames, RC_requested = %d", outcome.skipped_pictures,
              rates.skip_count);
}

} // namespace tarvex
