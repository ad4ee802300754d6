// Pictures of random bytes in exactly sized memory, and the sizes that both directions are tried
// on.
#pragma once

#include "convert/pictures.h"
#include "platform/cpu.h"
#include "support/clip.h"

#include <tarvex/frame.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace tarvex::test {

// A test that loops over these demands one and the same result with and without SSE2.
inline constexpr std::array<uint32_t, 2> kernel_levels{0, cpu_flag::sse2};

constexpr uint32_t fourcc_of(std::string_view name)
{
    return TVX_FOURCC(name[0], name[1], name[2], name[3]);
}

// A name outside both lists counts as 2 bytes a pixel, which suits YUY2, UYVY and their variants.
// A packed layout of another size must be added here before a test uses it.
inline int pixel_bytes_of(std::string_view name)
{
    if (name == "BGRA" || name == "BGR4" || name == "R32C" || name == "VUYA")
        return 4;
    return name == "BGR3" || name == "R24C" ? 3 : 2;
}

inline planar_picture view_of(const picture& whole)
{
    return {whole.planes(), whole.width, whole.width, whole.height, whole.format};
}

// The block ends with the last byte of a row, so that AddressSanitizer sees any step beyond it.
class byte_grid {
public:
    // With a negative stride the top row lies last in memory: 3 rows of 6 bytes at stride -8 take
    // 22 bytes, the top row starts at 16 and the bottom one at 0. Empty sizes still leave at least
    // one byte, so top() points at real memory.
    byte_grid(int row_bytes, int rows, int stride, std::minstd_rand& random)
        : stride_(stride), top_(stride < 0 ? std::max(rows - 1, 0) * -stride : 0),
          bytes_(std::max(std::max(rows - 1, 0) * std::abs(stride) + row_bytes, 1))
    {
        // A third of the bytes are extremes, where sums overflow and clamps act.
        for (uint8_t& byte : bytes_) {
            const auto value = random() >> 8;
            byte = static_cast<uint8_t>(value % 3 ? value >> 8 : value & 0x100 ? 255 : 0);
        }
    }

    uint8_t* top() { return bytes_.data() + top_; }
    int stride() const { return stride_; }
    uint8_t& at(int row, int byte) { return bytes_.at(top_ + row * stride_ + byte); }
    // Returns int, so that streams and EXPECT_EQ show a number where uint8_t would show a
    // character.
    int at(int row, int byte) const { return bytes_.at(top_ + row * stride_ + byte); }
    void fill(uint8_t value) { std::ranges::fill(bytes_, value); }

    // Covers the padding between rows as well, so a write past a row's end shows up even inside
    // the block.
    friend bool operator==(const byte_grid&, const byte_grid&) = default;

private:
    int stride_;
    int top_;
    std::vector<uint8_t> bytes_;
};

struct planar_grids {
    int width;
    int height;
    chroma format;
    std::array<byte_grid, 3> plane;

    // The luma stride is exactly twice the chroma stride: width 17 with padding 1 gives 20 and 10.
    // The first three members must stay declared before plane, because chroma_grid reads width and
    // format while plane is being built.
    planar_grids(int w, int h, chroma chroma_format, int padding, std::minstd_rand& random)
        : width(w), height(h),
          format(chroma_format), plane{byte_grid(w, h, (w + 1) / 2 * 2 + 2 * padding, random),
                                       chroma_grid(padding, random), chroma_grid(padding, random)}
    {
    }

    planar_picture picture()
    {
        return {{plane[0].top(), plane[1].top(), plane[2].top()},
                plane[0].stride(),
                width,
                height,
                format};
    }

    friend bool operator==(const planar_grids&, const planar_grids&) = default;

private:
    byte_grid chroma_grid(int padding, std::minstd_rand& random) const
    {
        const int samples = (width + 1) / 2;
        return {samples, height >> chroma_shift_y(format), samples + padding, random};
    }
};

// A host picture or frame, and the encoder's picture that it meets.
struct geometry {
    int host_width;
    int host_height;
    int width;
    int height;
    int padding = 0; // after the rows of both
    bool bottom_up = false;

    int clip_width() const { return std::min(width, host_width); }
    int clip_height() const { return std::min(height, host_height); }
    int host_stride(int row_bytes) const { return (row_bytes + padding) * (bottom_up ? -1 : 1); }

    std::string name() const
    {
        const auto size = [](int w, int h) { return std::to_string(w) + "x" + std::to_string(h); };
        return "host " + size(host_width, host_height) + ", encoder " + size(width, height) +
               ", padding " + std::to_string(padding) + (bottom_up ? ", bottom-up" : "");
    }
};

inline std::vector<geometry> geometries()
{
    std::vector<geometry> all;
    for (const int width : {1, 2, 3, 16, 17, 47})
        for (int height = 1; height <= 11; ++height)
            all.push_back({width, height, width, height, height % 3, (width + height) % 2 == 1});
    // Hosts larger than the encoder's picture, which get cropped, then smaller ones, which leave
    // target rows and columns that must keep their bytes.
    for (int surplus = 1; surplus <= 7; ++surplus) {
        all.push_back({32 + surplus, 8 + surplus, 32, 8, surplus % 2, surplus > 4});
        all.push_back({48 - surplus, 16 - surplus, 48, 16, surplus % 2, surplus > 4});
    }
    all.push_back({64, 16, 64, 16});
    all.push_back({54, 6, 32, 16});
    all.push_back({4147, 8, 4147, 8, 2, true});
    return all;
}

// Halves round up: mean(1, 2) is 2.
inline int mean(int a, int b)
{
    return (a + b + 1) >> 1;
}

} // namespace tarvex::test
