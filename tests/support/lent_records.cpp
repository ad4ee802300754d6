/*
 * Lends out frames and user data and finds out when they come back. A return shows either as a
 * mark in the record's flags, which `collect` looks for, or as a call of the record's release
 * function. Both ways free the memory and raise the record's count of returns, on which the final
 * questions rest. The records sit in deques, so pointers already lent stay valid while more are
 * added.
 */
#include "support/lent_records.h"

#include <algorithm>

namespace tarvex::test {
namespace {

// Of the first plane.
int row_bytes(int width, uint32_t fourcc)
{
    switch (fourcc) {
    case TVX_FOURCC_I420:
    case TVX_FOURCC_YV12:
    case TVX_FOURCC_YV16:
        return width;
    case TVX_FOURCC_R565:
    case TVX_FOURCC_R555:
    case TVX_FOURCC_YUY2:
    case TVX_FOURCC_YUYV:
    case TVX_FOURCC_YUYV_UNCLAMPED:
    case TVX_FOURCC_UYVY:
    case TVX_FOURCC_UYVY_UNCLAMPED:
        return 2 * width;
    case TVX_FOURCC_BGR3:
    case TVX_FOURCC_R24C:
        return 3 * width;
    default:
        return 4 * width;
    }
}

bool take_mark(uint32_t& flags)
{
    // Clears the whole word, not just the mark. Acquire pairs with a releasing store of the mark,
    // so that what was done to the record before it is visible here.
    return std::atomic_ref(flags).exchange(0, std::memory_order_acquire) & TVX_RECORD_RETURNED;
}

} // namespace

host_planes::host_planes(const host_shape& shape)
    : frame{shape.width, shape.height, shape.fourcc, 0, {}, {}}
{
    const auto add_plane = [&](int stride, int rows) {
        const size_t index = blocks.size();
        uint8_t* const first = blocks.emplace_back(static_cast<size_t>(stride) * rows).data();
        // Bottom-up frames point at the last row in memory and step backwards: with 4 rows of 8
        // bytes, the plane starts at byte 24 with a stride of -8.
        frame.plane[index] = shape.bottom_up && first ? first + (rows - 1) * stride : first;
        frame.stride[index] = shape.bottom_up ? -stride : stride;
    };
    // A size of 0 or less still gets memory for one pixel, while the frame keeps the size it was
    // given.
    const int width = std::max(shape.width, 1);
    const int height = std::max(shape.height, 1);
    const uint32_t fourcc = shape.fourcc;
    add_plane(row_bytes(width, fourcc), height);
    // Chroma planes as the header gives them: an odd size rounds up.
    for (int i = 0; i < 2 && row_bytes(1, fourcc) == 1; ++i)
        add_plane((width + 1) / 2, fourcc == TVX_FOURCC_YV16 ? height : (height + 1) / 2);
}

host_frame* lent_records::frame(const host_shape& shape)
{
    return &frames_.emplace_back(shape).frame;
}

user_data_rec* lent_records::user_data(std::vector<uint8_t> bytes, bool with_release)
{
    lent_user_data& record = user_data_.emplace_back();
    record.bytes = std::move(bytes);
    record.data = record.bytes.data();
    record.length = static_cast<int32_t>(record.bytes.size());
    record.flags = 0;
    record.release = nullptr;
    if (with_release) {
        record.release = [](user_data_rec* returned) {
            auto& self = *static_cast<lent_user_data*>(returned);
            self.bytes = std::vector<uint8_t>();
            ++self.returns;
        };
    }
    return &record;
}

void lent_records::collect()
{
    for (lent_frame& lent : frames_) {
        if (take_mark(lent.frame.flags)) {
            // Destroying the blocks frees the pixels. User data is replaced by a new vector
            // instead, as clear() would keep its memory allocated.
            lent.blocks.clear();
            ++lent.returns;
        }
    }
    for (lent_user_data& lent : user_data_) {
        if (take_mark(lent.flags)) {
            lent.bytes = std::vector<uint8_t>();
            ++lent.returns;
        }
    }
}

template <class Predicate>
int lent_records::count_returns(Predicate matches)
{
    // Picks up marks set since the last collection. Two marks set between two collections count as
    // one return.
    collect();
    const auto counted = [&](const auto& lent) { return matches(lent.returns); };
    return static_cast<int>(std::ranges::count_if(frames_, counted) +
                            std::ranges::count_if(user_data_, counted));
}

int lent_records::never_returned()
{
    return count_returns([](int returns) { return returns == 0; });
}

int lent_records::returned_twice()
{
    return count_returns([](int returns) { return returns > 1; });
}

} // namespace tarvex::test
