// Test pictures made in code, and how alike two pictures are.
#pragma once

#include "core/picture.h"

#include <cstdint>
#include <vector>

namespace tarvex::test {

// Y, Cb and Cr one after another, each with its width as its stride.
struct picture {
    int width = 0;
    int height = 0;
    chroma format = chroma::yuv420;
    std::vector<uint8_t> samples;

    picture() = default;
    picture(int luma_width, int luma_height, chroma chroma_format, uint8_t luma = 16);

    plane_desc plane(int index) const;
    yuv_planes planes() const
    {
        return {plane(0).first_row, plane(1).first_row, plane(2).first_row};
    }

    friend bool operator==(const picture&, const picture&) = default;
};

using clip = std::vector<picture>;

// A textured landscape under a moving camera. Another seed is another shot.
struct scene {
    int width = 176;
    int height = 144;
    chroma format = chroma::yuv420;
    uint32_t seed = 1;
    double pan_x = 1.5;      // how far the content moves left in each frame, in pixels
    double pan_y = 0.5;      // and up
    double zoom = 0;         // growth of the view in each frame; 0.01 is brisk
    int objects = 2;         // patches that cross the landscape at speeds of their own
    int grain = 0;           // the peak of fresh noise in every frame
    bool interlaced = false; // the second field is taken half a frame later
    bool top_first = true;

    // What a camera adds; each is off at its default, which leaves the pictures as they were.
    double sway = 0;          // how far, in pixels, leaves and water move on the spot
    double turn = 0;          // how far the objects turn in each frame, in radians
    double swell = 0;         // how far they stretch one way and shrink the other, as a fraction
    double drift = 0;         // the slow swing of the exposure, as a fraction of the level
    double shadow = 0;        // how much a passing cloud darkens, as a fraction of the level
    bool fine_detail = false; // texture down to single samples, and more hard edges
    int chroma_grain = 0;     // the peak of fresh noise in Cb and Cr
    bool soft_grain = false;  // grain spread over neighbouring samples, as a sensor's is
};

// `shot` with all that a camera adds, at strengths that are common in footage.
scene filmed(scene shot);

picture render(const scene& shot, int frame);
clip make_clip(const scene& shot, int frames);

// Every sample is random over the full range.
picture noise_picture(int width, int height, chroma format, uint32_t seed);

// One step of a fade: `from` at weight 0, `to` at weight 1.
picture blend(const picture& from, const picture& to, double weight);

inline constexpr double identical_psnr = 99;

// In dB, over one plane.
double psnr(const picture& a, const picture& b, int plane);

// The worst of all planes of all pictures; 0 when the lengths or sizes differ.
double worst_psnr(const clip& a, const clip& b);

// From the mean squared error over all luma planes.
double luma_psnr(const clip& a, const clip& b);

} // namespace tarvex::test
