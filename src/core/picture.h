// Planar pictures: their planes, their storage and their roles in prediction.
#pragma once

#include "core/memory.h"
#include "core/syntax.h"

#include <array>
#include <cstdint>

namespace tarvex {

// The top-left samples of the three planes. Their strides travel beside the record.
struct yuv_planes {
    uint8_t* y = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;

    uint8_t* operator[](int plane) const { return plane == 0 ? y : plane == 1 ? cb : cr; }
};

struct plane_desc {
    uint8_t* first_row = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;

    uint8_t* row(int index) const { return first_row + static_cast<ptrdiff_t>(index) * stride; }
};

// Staggers the starts of consecutive pictures within a page, so that the same sample of each does
// not fall into the same cache set.
class plane_stagger {
public:
    explicit plane_stagger(int first_offset) : offset_(first_offset) {}
    int next(int width);

private:
    int offset_;
};

// One picture in one block, initially black. Each plane's stride is its width, and a guard row lies
// above and below it.
class picture_buffer {
public:
    [[nodiscard]] bool allocate(const allocator& memory, int width, int height, chroma format,
                                plane_stagger& stagger);

    yuv_planes planes() const
    {
        return {plane_[0].first_row, plane_[1].first_row, plane_[2].first_row};
    }
    const plane_desc& plane(int index) const { return plane_[index]; }

    // Move the picture by one line, which exchanges its fields; the line at the edge is repeated.
    // At most one shift may follow each `unshift`.
    void shift_up();
    void shift_down();
    void unshift();

private:
    buffer<uint8_t> block_;
    std::array<uint8_t*, 3> base_{}; // each plane's upper guard row
    std::array<plane_desc, 3> plane_{};
};

// Copies a whole picture whose strides are its widths.
void copy_picture(const yuv_planes& to, const yuv_planes& from, int width, int height,
                  chroma format);

// The planes of one macroblock whose samples lie together, 64 bytes for each block.
inline yuv_planes mb_planes(uint8_t* luma, int blocks_per_mb)
{
    uint8_t* cb = luma + 256;
    return {luma, cb, cb + (blocks_per_mb - luma_blocks) * 32};
}

// The lines of a macroblock are too many streams for the processor to follow by itself. But a row
// of macroblocks is one run of memory, so each macroblock can fetch its share of a later row. The
// index may lie beyond the plane. Unless they are inlined, g++ drops these as having no effect.
[[gnu::always_inline]] inline void prefetch_share(const uint8_t* plane, int mb_index,
                                                  size_t bytes_per_mb = 256)
{
    const uintptr_t share = reinterpret_cast<uintptr_t>(plane) + mb_index * bytes_per_mb;
    for (size_t at = 0; at < bytes_per_mb; at += cache_line)
        __builtin_prefetch(reinterpret_cast<const void*>(share + at), 0, 2);
}

[[gnu::always_inline]] inline void prefetch_share(const yuv_planes& planes, int mb_index,
                                                  int blocks_per_mb)
{
    prefetch_share(planes.y, mb_index);
    prefetch_share(planes.cb, mb_index, (blocks_per_mb - luma_blocks) * 32);
    prefetch_share(planes.cr, mb_index, (blocks_per_mb - luma_blocks) * 32);
}

// One picture as motion estimation and coding see it. All strides are the coded widths.
struct picture_ref {
    yuv_planes source;
    yuv_planes recon;
    uint8_t* filtered = nullptr; // pre-filtered luma, for the search methods that use it
};

// The pictures that take part in coding one picture.
struct picture_set {
    picture_ref fwd_ref; // the older reference picture
    picture_ref bwd_ref; // the newer one, which is the current picture when that is an anchor
    picture_ref cur_pic;

    // The prediction of every macroblock in raster order, 64 bytes for each of its blocks: luma at
    // stride 16, then Cb and Cr at stride 8 (16 in 4:4:4). It starts on a 32-byte boundary.
    uint8_t* prediction = nullptr;

    const picture_ref& reference(direction dir) const { return dir == forward ? fwd_ref : bwd_ref; }

    // The planes of one macroblock's prediction.
    yuv_planes mb_prediction(int mb_index, int blocks_per_mb) const
    {
        return mb_planes(prediction + static_cast<ptrdiff_t>(mb_index) * blocks_per_mb * 64,
                         blocks_per_mb);
    }
};

} // namespace tarvex
