// A host picture whose two fields have different colours, in any layout that can be handed in.
#pragma once

#include <tarvex/frame.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvex::test {

struct field_colour {
    uint8_t y, cb, cr; // for the YCbCr layouts
    uint8_t r, g, b;   // for the RGB ones
};

// The first field dark with Cb 200 and Cr 70, the second bright with Cb 90 and Cr 220; in RGB a
// dark blue over a bright yellow.
inline constexpr std::array<field_colour, 2> field_colours{
    {{50, 200, 70, 40, 30, 150}, {200, 90, 220, 230, 210, 60}}};

class two_field_picture {
public:
    two_field_picture(std::string_view name, int width, int height)
        : fourcc_(TVX_FOURCC(name[0], name[1], name[2], name[3])), width_(width), height_(height)
    {
        if (is_planar()) {
            const bool chroma_422 = fourcc_ == TVX_FOURCC_YV16;
            const int chroma_rows = chroma_422 ? height : height / 2;
            stride_ = width;
            bytes_.resize(static_cast<size_t>(width) * height +
                          2 * static_cast<size_t>(width >> 1) * chroma_rows);
            uint8_t* at = bytes_.data();
            for (int row = 0; row < height; ++row, at += width)
                std::fill_n(at, width, field_colours[row % 2].y);
            // A 4:2:0 chroma row belongs to the fields in turn, as a 4:2:2 one does.
            for (const bool cb : {fourcc_ == TVX_FOURCC_I420, fourcc_ != TVX_FOURCC_I420})
                for (int row = 0; row < chroma_rows; ++row, at += width >> 1)
                    std::fill_n(at, width >> 1,
                                cb ? field_colours[row % 2].cb : field_colours[row % 2].cr);
            return;
        }
        const std::vector<uint8_t> first = pair_of(field_colours[0]);
        stride_ = width * static_cast<int>(first.size()) / 2;
        bytes_.resize(static_cast<size_t>(stride_) * height);
        for (int row = 0; row < height; ++row) {
            const std::vector<uint8_t> pair = pair_of(field_colours[row % 2]);
            for (int x = 0; x < stride_; ++x)
                bytes_[static_cast<size_t>(row) * stride_ + x] = pair[x % pair.size()];
        }
    }

    const uint8_t* data() const { return bytes_.data(); }
    int stride() const { return stride_; }
    int width() const { return width_; }
    int height() const { return height_; }
    uint32_t fourcc() const { return fourcc_; }

    // Two pixels, or as much of them as the layout's unit holds.
    std::vector<uint8_t> pair_of(const field_colour& c) const
    {
        switch (fourcc_) {
        case TVX_FOURCC_VUYA:
            return {c.cr, c.cb, c.y, 0, c.cr, c.cb, c.y, 255};
        case TVX_FOURCC_YUY2:
        case TVX_FOURCC_YUYV:
        case TVX_FOURCC_YUYV_UNCLAMPED:
            return {c.y, c.cb, c.y, c.cr};
        case TVX_FOURCC_UYVY:
        case TVX_FOURCC_UYVY_UNCLAMPED:
            return {c.cb, c.y, c.cr, c.y};
        case TVX_FOURCC_BGR3:
        case TVX_FOURCC_R24C:
            return {c.b, c.g, c.r, c.b, c.g, c.r};
        default:
            return {c.b, c.g, c.r, 0, c.b, c.g, c.r, 255};
        }
    }

private:
    bool is_planar() const
    {
        return fourcc_ == TVX_FOURCC_I420 || fourcc_ == TVX_FOURCC_YV12 ||
               fourcc_ == TVX_FOURCC_YV16;
    }

    uint32_t fourcc_;
    int width_;
    int height_;
    int stride_ = 0;
    std::vector<uint8_t> bytes_;
};

} // namespace tarvex::test
