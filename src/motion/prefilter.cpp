#include "motion/prefilter.h"

#include <utility>

namespace tarvex {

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
    return true;
}

void prefilter::rotate()
{
    std::swap(planes_[forward], planes_[backward]);
    planes_[backward].filled = false;
}

bool prefilter::prefilter_fields(const kernel_table& kernels, const host_services& host,
                                 const sequence_params& seq, direction dir, const uint8_t* luma)
{
    filter_plane& filtered = planes_[dir];
    if (!filtered.means || filtered.filled)
        return true;

    const int width = seq.coded_width;
    const auto filter_field = [&](int offset) {
        const average_job field{plane(dir) + offset, luma + offset, 2 * width, width,
                                seq.coded_height / 2};
        return average_frame(kernels, host, field, work_);
    };
    filtered.filled = filter_field(0) && filter_field(width);
    return filtered.filled;
}

} // namespace tarvex
