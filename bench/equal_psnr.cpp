/*
 * Codes the clip with ffmpeg at a ladder of quantisers, keeps PSNR and log bytes of each run, and
 * then reads from that curve, by straight lines between neighbours, what ffmpeg would need at our
 * PSNR.
 */
#include "equal_psnr.h"

#include <algorithm>
#include <cmath>

namespace tarvex::bench {

rival_curve::rival_curve(const ffmpeg_encoder& rival, const test::clip& source,
                         const std::string& options)
{
    for (const int quantiser : quantisers) {
        const timed_stream coded = rival.run(options + " -q:v " + std::to_string(quantiser));
        points_.push_back({quantiser, decoded_luma_psnr(coded, source),
                           std::log(static_cast<double>(coded.bytes.size())), coded.cpu_seconds});
    }
}

double rival_curve::log_bytes_ratio(const timed_stream& ours, const test::clip& source) const
{
    const double psnr = decoded_luma_psnr(ours, source);
    // Between the two points around `psnr`, or beyond the nearest two at either end.
    const auto coarser = std::find_if(points_.begin() + 1, points_.end() - 1,
                                      [&](const operating_point& p) { return p.psnr <= psnr; });
    // The search starts at the second point and falls back to the last, so one always precedes it.
    const operating_point& finer = coarser[-1];
    // Halfway for 39 dB between 40 and 38; outside 0 to 1 it extrapolates.
    const double theirs = std::lerp(finer.log_bytes, coarser->log_bytes,
                                    (finer.psnr - psnr) / (finer.psnr - coarser->psnr));
    return std::log(static_cast<double>(ours.bytes.size())) - theirs;
}

} // namespace tarvex::bench
