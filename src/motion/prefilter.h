// The planes of block means with which the block searches screen their candidates.
#pragma once

#include "core/host_services.h"
#include "core/picture.h"
#include "core/sequence_params.h"
#include "kernels/kernel_table.h"

#include <array>

namespace tarvex {

// One plane for each reference. The band threads fill it while they search that picture itself.
// Failing that it is filled when a search first needs it: only then is the reference sure to be
// prepared or decoded.
class prefilter {
public:
    [[nodiscard]] bool allocate(const host_services& host, const sequence_params& seq);

    // The backward plane becomes the forward one, and the other awaits a new picture.
    void rotate();

    // Null when nothing is allocated.
    uint8_t* plane(direction dir) const { return planes_[dir].means.data(); }

    // Each pixel becomes the mean of the 16 x 8 box of its own field that it is the corner of.
    [[nodiscard]] bool prefilter_fields(const kernel_table& kernels, const host_services& host,
                                        const sequence_params& seq, direction dir,
                                        const uint8_t* luma);

    // Whether the bands are to fill the backward plane. The caller must then see that they do.
    bool leave_to_bands();
    // The part of the backward plane that lies in the lines of one band.
    void prefilter_band(const kernel_table& kernels, const sequence_params& seq, int band,
                        const uint8_t* luma) const;

private:
    struct filter_plane {
        buffer<uint8_t> means;
        bool filled = false;
    };

    std::array<filter_plane, 2> planes_; // by direction
    buffer<uint16_t> work_;
    buffer<uint16_t> band_work_; // a stretch for each band, where that pays
};

} // namespace tarvex
