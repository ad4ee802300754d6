/*
 * Fills the planes of block means, either whole on demand or band by band. After rotate has
 * cleared the backward flag, leave_to_bands may claim that plane, and prefilter_band must then run
 * for each band. Otherwise prefilter_fields fills a plane when it is asked to. The `filled` flag
 * of each plane decides between the two ways, and both describe their work through field_job.
 */
#include "motion/prefilter.h"

#include <algorithm>
#include <utility>

namespace tarvex {
namespace {

// On cache lines of its own.
size_t band_work_size(const sequence_params& seq)
{
    return align_up(average_work_size(seq.coded_width), cache_line);
}

// For the boxes whose corners lie in `lines` of one field. Those of the last rows reach below them.
average_job field_job(const sequence_params& seq, uint8_t* means, const uint8_t* luma, int field,
                      line_band lines)
{
    const int width = seq.coded_width;
    const ptrdiff_t offset = ptrdiff_t{lines.first_line + field} * width;
    const int end_row = std::min(lines.end_line / 2 + 7, seq.coded_height / 2);
    return {means + offset, luma + offset, 2 * width, width, end_row - lines.first_line / 2};
}

} // namespace

bool prefilter::allocate(const host_services& host, const sequence_params& seq)
{
    const uint64_t area = static_cast<uint64_t>(seq.coded_width) * seq.coded_height;
    if (!planes_[backward].means.allocate(host.memory, area)) {
        host.err_printf(
            "Critical error: Cannot allocate memory for backward filter (motion estimation).");
        return false;
    }
    if (!planes_[forward].means.allocate(host.memory, area)) {
        host.err_printf(
            "Critical error: Cannot allocate memory for forward filter (motion estimation).");
        return false;
    }
    const bool bands_help = seq.worker_count > 1 && seq.i_frame_distance > 1;
    if (bands_help && !band_work_.allocate(host.memory, seq.worker_count * band_work_size(seq))) {
        host.err_printf("Critical error: Cannot allocate memory for 8x16 frame averaging.");
        return false;
    }
    return true;
}

void prefilter::rotate()
{
    // The flag moves with its means, so a plane filled as backward is not filled again as forward.
    std::swap(planes_[forward], planes_[backward]);
    planes_[backward].filled = false;
}

bool prefilter::prefilter_fields(const kernel_table& kernels, const host_services& host,
                                 const sequence_params& seq, direction dir, const uint8_t* luma)
{
    filter_plane& filtered = planes_[dir];
    if (!filtered.means || filtered.filled)
        return true;

    const auto filter_field = [&](int field) {
        return average_frame(kernels, host,
                             field_job(seq, plane(dir), luma, field, {0, seq.coded_height}), work_);
    };
    // A failure in either field leaves the flag clear, so the next call tries both again.
    filtered.filled = filter_field(0) && filter_field(1);
    return filtered.filled;
}

bool prefilter::leave_to_bands()
{
    // Set before any band has run, which keeps prefilter_fields off the plane. Without band work
    // the flag stays as it was, and prefilter_fields can still do the job.
    return band_work_ && !std::exchange(planes_[backward].filled, true);
}

void prefilter::prefilter_band(const kernel_table& kernels, const sequence_params& seq, int band,
                               const uint8_t* luma) const
{
    for (const int field : {0, 1}) {
        kernels.frame_average_8x16(field_job(seq, plane(backward), luma, field, seq.band(band)),
                                   &band_work_[band * band_work_size(seq)]);
    }
}

} // namespace tarvex
