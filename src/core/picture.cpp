/*
 * Lays the three planes of a picture in one block, each between two guard rows, so that the
 * picture can move by one line without moving its samples. Allocation fixes the base of each
 * plane, and `unshift` derives the first rows from it. A shift fills one guard row, then moves the
 * first row.
 */
#include "core/picture.h"

#include <cstring>

namespace tarvex {
namespace {

constexpr size_t page_size = 4096;
constexpr size_t plane_alignment = 32;
constexpr int stagger_step = 96;
constexpr int guard_rows = 2;
constexpr std::array<uint8_t, 3> black{16, 128, 128};

plane_desc plane_shape(int plane, int width, int height, chroma format)
{
    if (plane > 0) {
        width >>= chroma_shift_x(format);
        height >>= chroma_shift_y(format);
    }
    return {nullptr, width, width, height};
}

uint64_t guarded_area(const plane_desc& plane)
{
    return static_cast<uint64_t>(plane.stride) * (static_cast<uint64_t>(plane.height) + guard_rows);
}

} // namespace

int plane_stagger::next(int width)
{
    // With a width of 720 and a start at 0, the offsets run 0, 96 and so on to 672; 768 is past
    // the width, so the next is 0 again.
    if (offset_ >= width)
        offset_ = 0;
    return std::exchange(offset_, offset_ + stagger_step);
}

bool picture_buffer::allocate(const allocator& memory, int width, int height, chroma format,
                              plane_stagger& stagger)
{
    const int offset = stagger.next(width);
    // The extra page pays for aligning the base below, which can skip up to 4095 bytes.
    uint64_t size = page_size + offset;
    for (int i = 0; i < 3; ++i) {
        plane_[i] = plane_shape(i, width, height, format);
        // At 4:2:0, a chroma plane of a 720x480 picture takes 360 * 242 = 87120 bytes, rounded up
        // to 87136 to keep the next plane's alignment.
        size += align_up(guarded_area(plane_[i]), plane_alignment);
    }
    if (!block_.allocate(memory, size))
        return false;

    uint8_t* base = align_up(block_.data(), page_size) + offset;
    for (int i = 0; i < 3; ++i) {
        const auto area = static_cast<size_t>(guarded_area(plane_[i]));
        std::memset(base, black[i], area);
        base_[i] = base;
        base += align_up(area, plane_alignment);
    }
    unshift();
    return true;
}

void picture_buffer::shift_up()
{
    for (plane_desc& plane : plane_) {
        // `row` counts from `first_row`, so the guard row must be filled before that pointer
        // moves.
        std::memcpy(plane.row(plane.height), plane.row(plane.height - 1), plane.width);
        plane.first_row = plane.row(1);
    }
}

void picture_buffer::shift_down()
{
    for (plane_desc& plane : plane_) {
        std::memcpy(plane.row(-1), plane.row(0), plane.width);
        plane.first_row = plane.row(-1);
    }
}

void picture_buffer::unshift()
{
    // Shifts write to guard rows alone, so resetting the pointers brings the whole picture back.
    for (int i = 0; i < 3; ++i)
        plane_[i].first_row = base_[i] + plane_[i].stride;
}

void copy_picture(const yuv_planes& to, const yuv_planes& from, int width, int height,
                  chroma format)
{
    for (int i = 0; i < 3; ++i) {
        const plane_desc shape = plane_shape(i, width, height, format);
        std::memcpy(to[i], from[i], static_cast<size_t>(shape.width) * shape.height);
    }
}

} // namespace tarvex
