#include "motion/prefilter.h"

#include <utility>

namespace tarvex {

bool prefilter::allocate(const host_services& host, const sequence_params& seq)
{
    const uint64_t area = static_cast<uint64_t>(seq.coded_width) * seq.coded_height;
    for (const direction dir : {backward, forward}) {
        if (!planes_[dir].means.allocate(host.memory, area)) {
            host.err_printf(
                "Critical error: Cannot allocate memory for %s filter (motion estimation).",
                dir == forward ? "forward" : "backward");
            return false;
        }
    }
    if (!work_.allocate(host.memory, average_work_size(seq.coded_width))) {
        host.err_printf("Critical error: Cannot allocate memory for 8x16 frame averaging.");
        return false;
    }
    return true;
}

void prefilter::rotate()
{
    std::swap(planes_[forward], planes_[backward]);
    planes_[backward].filled = false;
}

void prefilter::prefilter_fields(const kernel_table& kernels, const sequence_params& seq,
                                 direction dir, const uint8_t* luma)
{
    if (!planes_[dir].means || std::exchange(planes_[dir].filled, true))
        return;
    const int width = seq.coded_width;
    for (const int field_offset : {0, width}) {
        kernels.frame_average_8x16({plane(dir) + field_offset, luma + field_offset, 2 * width,
                                    width, seq.coded_height / 2},
                                   work_.data());
    }
}

} // namespace tarvex
