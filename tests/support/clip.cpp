/*
 * Synthesises test pictures by arithmetic, so that a scene and a frame number give the same
 * samples again, and measures how far clips differ. Rendering goes plane by plane and row by row:
 * first the panned and zoomed ground, read from a landscape of repeating noise, then the objects
 * over it, then the light and last the grain. Texture positions count luma pixels in all three
 * planes, which keeps colour aligned with luma. Building a landscape is slow, so the frames of a
 * clip share one. No state passes between frames: motion follows from the time, and random choices
 * from hashes of the seed.
 */
#include "support/clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace tarvex::test {
namespace {

// Mixes three numbers into one that looks random but depends on nothing else, so frames can be
// rendered in any order.
uint32_t hash(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h = (h ^ h >> 15) * 0x2C1B3C6Du;
    h = (h ^ h >> 12) * 0x297A2D39u;
    return h ^ h >> 15;
}

// A sine of `turns` whole turns, from a table: the pictures need speed more than precision.
float wave(double turns)
{
    static const auto table = [] {
        std::array<float, 4096> values{};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(std::sin(2 * std::numbers::pi * i / values.size()));
        return values;
    }();
    // The mask needs a table size that is a power of two. It also wraps negative turns: -0.25
    // gives -1024, which becomes entry 3072, three quarters of a turn.
    return table[static_cast<int64_t>(turns * table.size()) & (table.size() - 1)];
}

// Positions are in 1/256 pixel.
constexpr int unit = 256;

template <class Corner>
int bilinear(int x, int y, const Corner& corner)
{
    // The shift rounds down for negative positions too, and the mask agrees with it: -1 is column
    // -1 with fraction 255. The four weights add up to 65536, hence the final shift by 16 after
    // adding half.
    const int column = x >> 8, row = y >> 8, fx = x & 255, fy = y & 255;
    const int upper = corner(column, row) * (unit - fx) + corner(column + 1, row) * fx;
    const int lower = corner(column, row + 1) * (unit - fx) + corner(column + 1, row + 1) * fx;
    return (upper * (unit - fy) + lower * fy + unit * unit / 2) >> 16;
}

// Octaves of smooth noise with some hard edges, repeating every `size` pixels.
class texture {
public:
    texture(uint32_t seed, bool is_luma, bool fine) : samples_(size * size)
    {
        const int mean = 108 + static_cast<int>(hash(seed, 0, 0) % 40);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                int level = octave(seed, x, y, 6) * 3 / 8 + octave(seed, x, y, 4) / 6;
                if (is_luma) {
                    level += octave(seed, x, y, 2) / 8 + octave(seed, x, y, 1) / 20;
                    level += octave(seed, x, y, 5) > 40 ? 24 : 0;
                }
                if (fine && is_luma) {
                    level += octave(seed, x, y, 3) / 8 + octave(seed, x, y, 0) / 10;
                    level -= octave(~seed, x, y, 3) > 60 ? 20 : 0;
                } else if (fine) {
                    level += octave(seed, x, y, 2) / 8 + octave(seed, x, y, 1) / 12;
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
        // Corners wrap at the texture's edge so that its repeats join without a seam. Cells of 64
        // pixels have 8 corners across, so corner 8 is corner 0 again, and pixel 96 falls at cell
        // 1.5.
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

    explicit landscape(const scene& shot)
        : luma(2 * shot.seed, true, shot.fine_detail),
          colour(2 * shot.seed + 1, false, shot.fine_detail)
    {
    }

    int at(int plane, int x, int y) const
    {
        // These are 200 and 400 pixels into a repeat of 512, so the two chroma planes don't look
        // alike.
        return plane == 0 ? luma.at(x, y) : colour.at(x + plane * 200 * unit, y);
    }
};

int to_position(double pixels)
{
    return static_cast<int>(std::lround(pixels * unit));
}

double fraction(double value)
{
    return value - std::floor(value);
}

// How far the landscape point at (x, y), in pixels, seems to have moved at `time` when leaves and
// water sway: in patches of a few hundred pixels, and each part of a patch on its own.
std::pair<int, int> swaying(const scene& shot, double x, double y, double time)
{
    // The product is above 0 where both waves have the same sign, so about half of the landscape
    // stands still and returns early.
    const double patch = std::max(0.0f, wave(x / 331 + 0.13) * wave(y / 257 + 0.31));
    if (patch == 0)
        return {};
    const double reach = shot.sway * patch * (0.7 + 0.3 * wave(time / 47));
    return {to_position(reach * wave(x / 41 + y / 67 + time / 11)),
            to_position(0.6 * reach * wave(y / 29 - x / 83 + time / 13 + 0.25))};
}

// The object numbered `index`, of a quarter of the picture each way, with its centre at
// (centre_x, centre_y), turned by `angle` and stretched along its width by `stretch`.
struct moving_object {
    int index;
    double centre_x, centre_y, angle, stretch;
};

void paint_turned_object(const landscape& land, const scene& shot, const moving_object& object,
                         int plane, int y, std::span<uint8_t> row)
{
    const int shift = plane == 0 ? 0 : chroma_shift_x(shot.format);
    const double half_width = shot.width / 8.0, half_height = shot.height / 8.0;
    // Radius of a circle that holds the object at any angle, used to skip rows and columns that it
    // can't touch.
    const double reach = std::hypot(half_width, half_height) * (1 + std::abs(object.stretch));
    const double v = y - object.centre_y;
    if (std::abs(v) >= reach)
        return;
    const double cosine = std::cos(object.angle), sine = std::sin(object.angle);
    const int width = static_cast<int>(row.size());
    const int first =
        std::max(0, static_cast<int>(std::floor((object.centre_x - reach) / (1 << shift))));
    const int end =
        std::min(width, static_cast<int>(std::ceil((object.centre_x + reach) / (1 << shift))));
    for (int x = first; x < end; ++x) {
        const double u = (x << shift) - object.centre_x;
        // Turns the sample back into the object's own axes and undoes the stretch. Going from
        // picture to texture leaves no holes in a turned object. The stretch must stay between -1
        // and 1, or a divisor reaches 0.
        const double along = (u * cosine + v * sine) / (1 + object.stretch);
        const double across = (v * cosine - u * sine) / (1 - object.stretch);
        if (std::abs(along) < half_width && std::abs(across) < half_height)
            row[x] = static_cast<uint8_t>(
                land.at(plane, to_position(along + half_width + 90 * object.index),
                        to_position(across + half_height + 300)));
    }
}

// The exposure swings slowly, and now and then the shadow of a cloud crosses the view.
void light_row(const scene& shot, int plane, int y, double time, std::span<uint8_t> row)
{
    const auto random = [&](uint32_t which) { return hash(shot.seed, 1000, which) % 1000 / 1e3; };
    const double exposure = 1 + shot.drift * wave(time / 97 + random(0));
    constexpr double frames_between_shadows = 150;
    const double crossed = fraction(time / frames_between_shadows + random(1));
    // The centre starts 0.75 widths left of the view and ends as far to its right, so the jump
    // back isn't seen. At 176x144 it goes from -132 to 308 with a radius of 72.
    const double shadow_x = shot.width * (2.5 * crossed - 0.75);
    const double shadow_y = shot.height * (0.2 + 0.6 * crossed);
    const double radius = 0.5 * shot.height;

    const double rise = y - shadow_y;
    const double shadow_reach = std::sqrt(std::max(0.0, radius * radius - rise * rise));

    const int shift = plane == 0 ? 0 : chroma_shift_x(shot.format);
    // Chroma is scaled about 128, so grey stays grey while colours grow stronger or weaker with
    // the light.
    const int black = plane == 0 ? 16 : 128, top = plane == 0 ? 235 : 240;
    // Gains are in 1/4096.
    const auto fixed = [](double gain) { return static_cast<int>(gain * 4096 + 0.5); };
    const int in_light = fixed(exposure);
    for (int x = 0; x < static_cast<int>(row.size()); ++x) {
        const double run = (x << shift) - shadow_x;
        int gain = in_light;
        if (std::abs(run) < shadow_reach) {
            const double depth = (radius - std::hypot(run, rise)) / (0.5 * radius);
            const double inside = std::min(depth, 1.0);
            // A smooth ramp that reaches full shadow halfway to the centre. With a shadow of 0.3
            // and an exposure of 1, a depth of 0.5 gives a gain of 0.85, or 3482, which takes luma
            // 116 to 101.
            gain = fixed(exposure * (1 - shot.shadow * inside * inside * (3 - 2 * inside)));
        }
        const int lit = black + (((row[x] - black) * gain + 2048) >> 12);
        row[x] = static_cast<uint8_t>(std::clamp(lit, 16, top));
    }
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
    // The step spans 16 samples so that rounding doesn't build up. At a scale of 1.01 it is 4137,
    // which moves luma sample 160 by 41370; a step rounded for one sample, 259, would give 41440.
    const int step = to_position(scale * (16 << shift));
    for (int x = 0; x < width; ++x) {
        const int column = left + x * step / 16;
        if (shot.sway > 0) {
            // Sway depends on the place in the landscape and not in the picture, so the patches
            // travel with the ground when the view pans.
            const auto [dx, dy] = swaying(shot, column / double{unit}, line / double{unit}, time);
            row[x] = static_cast<uint8_t>(land.at(plane, column + dx, line + dy));
        } else {
            row[x] = static_cast<uint8_t>(land.at(plane, column, line));
        }
    }

    for (int i = 0; i < shot.objects; ++i) {
        const auto random = [&](uint32_t which) { return hash(shot.seed, i, which) % 1000 / 1e3; };
        // Uses the draws which and which + 1, so calls must be two apart. The position wraps
        // within the extent and then moves back by half an object: for a width of 176, the left
        // edge runs from -22 to 154.
        const auto place = [&](uint32_t which, int extent, double top_speed) {
            const double moved =
                random(which) * extent + (2 * random(which + 1) - 1) * top_speed * time;
            return moved - extent * std::floor(moved / extent) - extent / 8.0;
        };
        const double x0 = place(0, shot.width, 5), y0 = place(2, shot.height, 2);
        if (shot.turn != 0 || shot.swell != 0) {
            const double spin = random(4) < 0.5 ? -shot.turn : shot.turn;
            paint_turned_object(land, shot,
                                {i, x0 + shot.width / 8.0, y0 + shot.height / 8.0,
                                 spin * (time + 100 * random(5)),
                                 shot.swell * wave(time / 37 + random(6))},
                                plane, y, row);
            continue;
        }
        if (y < y0 || y >= y0 + shot.height / 4.0)
            continue;
        const int end = std::min(width, static_cast<int>(x0 + shot.width / 4.0) >> shift);
        for (int x = std::max(0, static_cast<int>(x0) >> shift); x < end; ++x)
            row[x] = static_cast<uint8_t>(
                land.at(plane, to_position((x << shift) - x0 + 90 * i), to_position(y - y0 + 300)));
    }

    // The light comes after the objects, so that they share it, and before the grain, whose
    // strength it then leaves alone.
    if (shot.drift != 0 || shot.shadow != 0)
        light_row(shot, plane, y, time, row);
}

// Advances the seed in place. The low bits of such a generator repeat after few steps, so the
// callers shift them out.
uint32_t next(uint32_t& seed)
{
    seed = seed * 1664525 + 1013904223;
    return seed;
}

void add_grain(std::span<uint8_t> row, int peak, int top, uint32_t seed)
{
    for (uint8_t& sample : row) {
        const int noise = static_cast<int>((next(seed) >> 16) * (2 * peak + 1) >> 16) - peak;
        sample = static_cast<uint8_t>(std::clamp(sample + noise, 16, top));
    }
}

// Noise of the same spread as `add_grain`'s, blurred by [1 2 1] across and down.
void add_soft_grain(const plane_desc& plane, int peak, int top, uint32_t seed)
{
    const int width = plane.width, height = plane.height;
    std::vector<int> white(static_cast<size_t>(width + 2) * (height + 2));
    for (int& noise : white)
        noise = static_cast<int>(next(seed) >> 22) - 512;
    std::vector<int> across(static_cast<size_t>(width) * (height + 2));
    for (int y = 0; y < height + 2; ++y) {
        const int* source = &white[static_cast<size_t>(y) * (width + 2)];
        for (int x = 0; x < width; ++x)
            across[static_cast<size_t>(y) * width + x] =
                source[x] + 2 * source[x + 1] + source[x + 2];
    }
    // The blur's weights add up to 16 and their squares to 36, so it leaves 6/16 of the spread.
    const double scale = peak / (512.0 * 6);
    for (int y = 0; y < height; ++y) {
        const int* above = &across[static_cast<size_t>(y) * width];
        uint8_t* row = plane.row(y);
        for (int x = 0; x < width; ++x) {
            const int blurred = above[x] + 2 * above[x + width] + above[x + 2 * width];
            // Adding half with the sign rounds to the nearest, as the cast cuts towards 0. Sums
            // reach 16 * 512 in size, so a peak of 3 can give up to 8, where add_grain stops at 3.
            const int noise = static_cast<int>(blurred * scale + (blurred < 0 ? -0.5 : 0.5));
            row[x] = static_cast<uint8_t>(std::clamp(row[x] + noise, 16, top));
        }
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
            if (shot.grain > 0 && plane == 0 && !shot.soft_grain)
                add_grain(row, shot.grain, 235, hash(shot.seed, frame, y));
            if (shot.chroma_grain > 0 && plane != 0 && !shot.soft_grain)
                add_grain(row, shot.chroma_grain, 240, hash(shot.seed, frame, y | plane << 16));
        }
        const int peak = plane == 0 ? shot.grain : shot.chroma_grain;
        if (peak > 0 && shot.soft_grain)
            add_soft_grain(target, peak, plane == 0 ? 235 : 240,
                           hash(shot.seed, frame, plane << 24));
    }
    return result;
}

double mean_squared_error(const plane_desc& a, const plane_desc& b)
{
    // Walks the samples as one run, which needs planes of equal size without padding between rows.
    // The callers compare shapes first.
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
    // An error of 0 would give infinity, so it counts as identical_psnr, which also caps tiny
    // errors. An error of 1 gives about 48.1 dB.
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
    // Adding the shift, 0 or 1, rounds odd sizes up: 175 columns give 88. The chroma samples start
    // at 128, which is no colour.
    const size_t columns = (width + chroma_shift_x(format)) >> chroma_shift_x(format);
    const size_t rows = (height + chroma_shift_y(format)) >> chroma_shift_y(format);
    samples.resize(samples.size() + 2 * columns * rows, 128);
}

plane_desc picture::plane(int index) const
{
    // Lets one method serve reading and writing, so a plane of a picture that is declared const
    // must only be read. The pointer is lost when samples reallocates.
    auto* first = const_cast<uint8_t*>(samples.data());
    if (index == 0)
        return {first, width, width, height};
    const int columns = (width + chroma_shift_x(format)) >> chroma_shift_x(format);
    const int rows = (height + chroma_shift_y(format)) >> chroma_shift_y(format);
    // Chroma planes are found from the end. At 176x144 in 4:2:0 there are 38016 samples, so plane
    // 1 starts at 25344 and plane 2 at 31680.
    return {first + samples.size() - static_cast<size_t>(3 - index) * columns * rows, columns,
            columns, rows};
}

scene filmed(scene shot)
{
    shot.sway = std::max(1.0, 2 * shot.height / 576.0);
    shot.turn = 0.02;
    shot.swell = 0.12;
    shot.drift = 0.06;
    shot.shadow = 0.3;
    shot.fine_detail = true;
    shot.grain = std::max(shot.grain, 2);
    // Reads the grain after it was raised above, so chroma grain is at least 1; a grain of 5 asks
    // for 3.
    shot.chroma_grain = std::max(shot.chroma_grain, (shot.grain + 1) / 2);
    shot.soft_grain = true;
    return shot;
}

picture render(const scene& shot, int frame)
{
    return render(landscape(shot), shot, frame);
}

clip make_clip(const scene& shot, int frames)
{
    const landscape land(shot);
    clip result;
    for (int frame = 0; frame < frames; ++frame)
        result.push_back(render(land, shot, frame));
    return result;
}

picture noise_picture(int width, int height, chroma format, uint32_t seed)
{
    picture result(width, height, format);
    uint32_t index = 0;
    // One index runs through all three planes, and samples take the full range of 0 to 255, wider
    // than that of rendered pictures.
    for (uint8_t& sample : result.samples)
        sample = static_cast<uint8_t>(hash(seed, index++, 0));
    return result;
}

picture blend(const picture& from, const picture& to, double weight)
{
    picture result = from;
    // Samples are paired by position, so both pictures need the same shape. The weight must lie
    // from 0 to 1, or a result can leave 0 to 255 and wrap. A weight of 0.25 takes 100 and 200 to
    // 125.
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
    // The comparison also fails for clips of different lengths, so a lost frame scores 0. Two
    // empty clips count as identical.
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
    // Averages errors and not decibels, so that identical frames don't hide a bad one: errors of 0
    // and 10 give 5, about 41.1 dB. Empty clips have returned above, before the division.
    for (size_t i = 0; i < a.size(); ++i)
        sum += mean_squared_error(a[i].plane(0), b[i].plane(0));
    return psnr_of(sum / static_cast<double>(a.size()));
}

} // namespace tarvex::test
