// Host frames and user data that know how often the library has given them back.
#pragma once

#include <tarvex/frame.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace tarvex::test {

// Any FourCC will do: an unknown one gets four bytes a pixel.
struct host_shape {
    int width = 0;
    int height = 0;
    uint32_t fourcc = TVX_FOURCC_I420;
    bool bottom_up = false;
};

// The planes of a host picture, each a heap block without a byte to spare.
struct host_planes {
    explicit host_planes(const host_shape& shape);
    host_planes(const host_planes&) = delete;
    host_planes& operator=(const host_planes&) = delete;

    host_frame frame;
    std::vector<std::vector<uint8_t>> blocks;
};

// A record's pixels and bytes are freed as soon as it is seen to be back, so that AddressSanitizer
// reports any later use.
class lent_records {
public:
    host_frame* frame(const host_shape& shape);
    user_data_rec* user_data(std::vector<uint8_t> bytes, bool with_release);

    // Takes back what has been marked as returned, and clears the mark to see it set again.
    void collect();

    // After tarvexVideoDone.
    int never_returned();
    int returned_twice();

private:
    struct lent_frame : host_planes {
        using host_planes::host_planes;
        int returns = 0;
    };
    struct lent_user_data : user_data_rec {
        std::vector<uint8_t> bytes;
        std::atomic<int> returns = 0;
    };

    template <class Predicate>
    int count_returns(Predicate matches);

    std::deque<lent_frame> frames_;
    std::deque<lent_user_data> user_data_;
};

} // namespace tarvex::test
