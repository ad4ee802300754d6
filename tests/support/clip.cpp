#include "support/clip.h"

#include <algorithm>
#include <cmath>

namespace tarvex::test {
namespace {

uint32_t hash(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h = (h ^ h >> 15) * 0x2C1B3C6Du;
    h = (h ^ h >> 12) * 0x297A2D39u;
    return h ^ h >> 15;
}

// Positions are in 1/256 pixel.
constexpr int unit = 256;

template <class Corner>
int bilinear(int x, int y, const Corner& corner)
{
    const int column = x >> 8, row = y >> 8, fx = x & 255, fy = y & 255;
    const int upper = corner(column, row) * (unit - fx) + corner(column + 1, row) * fx;
    const int lower = corner(column, row + 1) * (unit - fx) + corner(column + 1, row + 1) * fx;
    return (upper * (unit - fy) + lower * fy + unit * unit / 2) >> 16;
}

// Octaves of smooth noise with some hard edges, repeating every `size` pixels.
class texture {
public:
    texture(uint32_t seed, bool is_luma) : samples_(size * size)
    {
        const int mean = 108 + static_cast<int>(hash(seed, 0, 0) % 40);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                int level = octave(seed, x, y, 6) * 3 / 8 + octave(seed, x, y, 4) / 6;
                if (is_luma) {
                    level += octave(seed, x, y, 2) / 8 + octave(seed, x, y, 1) / 20;
                    level += octave(seed, x, y, 5) > 40 ? 24 : 0;
                }
                samples_[y * size + x] = static_cast<uint8_t>(std::clamp(mean + level, 16, 235));
            }
        }
    }

    int at(int x, int y) const
    {
        return bilinear(x, y, [this](int column, int row) {
            return samples_[(row & (size - 1)) * size + (column & (size - 1))];
        });
    }

private:
    static constexpr int size = 512;

    // From -128 to 127, varying over 2^log2_cell pixels.
    static int octave(uint32_t seed, int x, int y, int log2_cell)
    {
        const int wrap = (size >> log2_cell) - 1;
        const auto corner = [&](int column, int row) {
            return static_cast<int>(hash(column & wrap, row & wrap, seed * 8 + log2_cell) & 255);
        };
        return bilinear(x * unit >> log2_cell, y * unit >> log2_cell, corner) - 128;
    }

    std::vector<uint8_t> samples_;
};

// Chroma shares one texture, read at two places.
struct landscape {
    texture luma;
    texture colour;

    explicit landscape(uint32_t seed) : luma(2 * seed, true), colour(2 * seed + 1, false) {}

    int at(int plane, int x, int y) const
    {
        return plane == 0 ? luma.at(x, y) : colour.at(x + plane * 200 * unit, y);
    }
};

int to_position(double pixels)
{
    return static_cast<int>(std::lround(pixels * unit));
}

// Paints the luma line `y` of one plane as it is at `time`, in frames.
void paint_row(const landscape& land, const scene& shot, int plane, int y, double time,
               std::span<uint8_t> row)
{
    const int shift = plane == 0 ? 0 : chroma_shift_x(shot.format);
    const int width = static_cast<int>(row.size());
    const double scale = 1 + shot.zoom * time;
    const int left = to_position(shot.pan_x * time + (1 - scale) * shot.width / 2);
    const int line = to_position(shot.pan_y * time + (1 - scale) * shot.height / 2 + scale * y);
    const int step = to_position(scale * (16 << shift));
    for (int x = 0; x < width; ++x)
        row[x] = static_cast<uint8_t>(land.at(plane, left + x * step / 16, line));

    for (int i = 0; i < shot.objects; ++i) {
        const auto random = [&](uint32_t which) { return hash(shot.seed, i, which) % 1000 / 1e3; };
        const auto place = [&](uint32_t which, int extent, double top_speed) {
            const double moved =
                random(which) * extent + (2 * random(which + 1) - 1) * top_speed * time;
            return moved - extent * std::floor(moved / extent) - extent / 8.0;
        };
        const double x0 = place(0, shot.width, 5), y0 = place(2, shot.height, 2);
        if (y < y0 || y >= y0 + shot.height / 4.0)
            continue;
        const int end = std::min(width, static_cast<int>(x0 + shot.width / 4.0) >> shift);
        for (int x = std::max(0, static_cast<int>(x0) >> shift); x < end; ++x)
            row[x] = static_cast<uint8_t>(
                land.at(plane, to_position((x << shift) - x0 + 90 * i), to_position(y - y0 + 300)));
    }
}

void add_grain(std::span<uint8_t> row, int peak, uint32_t seed)
{
    for (uint8_t& sample : row) {
        seed = seed * 1664525 + 1013904223;
        const int noise = static_cast<int>((seed >> 16) * (2 * peak + 1) >> 16) - peak;
        sample = static_cast<uint8_t>(std::clamp(sample + noise, 16, 235));
    }
}

picture render(const landscape& land, const scene& shot, int frame)
{
    picture result(shot.width, shot.height, shot.format);
    for (int plane = 0; plane < 3; ++plane) {
        const plane_desc target = result.plane(plane);
        const int shift = plane == 0 ? 0 : chroma_shift_y(shot.format);
        for (int y = 0; y < target.height; ++y) {
            const bool second_field = shot.interlaced && (y % 2 == 1) == shot.top_first;
            const std::span<uint8_t> row(target.row(y), target.width);
            paint_row(land, shot, plane, y << shift, frame + (second_field ? 0.5 : 0), row);
            if (shot.grain > 0 && plane == 0)
                add_grain(row, shot.grain, hash(shot.seed, frame, y));
        }
    }
    return result;
}

double mean_squared_error(const plane_desc& a, const plane_desc& b)
{
    const size_t count = static_cast<size_t>(a.width) * a.height;
    int64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const int64_t difference = a.first_row[i] - b.first_row[i];
        sum += difference * difference;
    }
    return static_cast<double>(sum) / static_cast<double>(count);
}

double psnr_of(double error)
{
    return error > 0 ? std::min(identical_psnr, 10 * std::log10(255 * 255 / error))
                     : identical_psnr;
}

bool same_shape(const picture& a, const picture& b)
{
    return a.width == b.width && a.height == b.height && a.format == b.format;
}

} // namespace

picture::picture(int luma_width, int luma_height, chroma chroma_format, uint8_t luma)
    : width(luma_width), height(luma_height), format(chroma_format),
      samples(static_cast<size_t>(width) * height, luma)
{
    const size_t columns = (width + chroma_shift_x(format)) >> chroma_shift_x(format);
    const size_t rows = (height + chroma_shift_y(format)) >> chroma_shift_y(format);
    samples.resize(samples.size() + 2 * columns * rows, 128);
}

plane_desc picture::plane(int index) const
{
    auto* first = const_cast<uint8_t*>(samples.data());
    if (index == 0)
        return {first, width, width, height};
    const int columns = (width + chroma_shift_x(format)) >> chroma_shift_x(format);
    const int rows = (height + chroma_shift_y(format)) >> chroma_shift_y(format);
    return {first + samples.size() - static_cast<size_t>(3 - index) * columns * rows, columns,
            columns, rows};
}

picture render(const scene& shot, int frame)
{
    return render(landscape(shot.seed), shot, frame);
}

clip make_clip(const scene& shot, int frames)
{
    const landscape land(shot.seed);
    clip result;
    for (int frame = 0; frame < frames; ++frame)
        result.push_back(render(land, shot, frame));
    return result;
}

picture noise_picture(int width, int height, chroma format, uint32_t seed)
{
    picture result(width, height, format);
    uint32_t index = 0;
    for (uint8_t& sample : result.samples)
        sample = static_cast<uint8_t>(hash(seed, index++, 0));
    return result;
}

picture blend(const picture& from, const picture& to, double weight)
{
    picture result = from;
    std::ranges::transform(from.samples, to.samples, result.samples.begin(), [=](int a, int b) {
        return static_cast<uint8_t>(std::lround(a + (b - a) * weight));
    });
    return result;
}

double psnr(const picture& a, const picture& b, int plane)
{
    return same_shape(a, b) ? psnr_of(mean_squared_error(a.plane(plane), b.plane(plane))) : 0;
}

double worst_psnr(const clip& a, const clip& b)
{
    if (!std::ranges::equal(a, b, same_shape))
        return 0;
    double worst = identical_psnr;
    for (size_t i = 0; i < a.size(); ++i) {
        for (int plane = 0; plane < 3; ++plane)
            worst = std::min(worst, psnr(a[i], b[i], plane));
    }
    return worst;
}

double luma_psnr(const clip& a, const clip& b)
{
    if (a.empty() || !std::ranges::equal(a, b, same_shape))
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += mean_squared_error(a[i].plane(0), b[i].plane(0));
    return psnr_of(sum / static_cast<double>(a.size()));
}

} // namespace tarvex::test
