/*
 * Compares small pictures by a score that is 0 for a match and 255 for unrelated content, first
 * with shifted noise and then with two flat pictures.
 */
#include "ratecontrol/scene_analyser.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tarvex {
namespace {

// Wider than the runs that the score works in.
constexpr int width = 75, height = 9;

TEST(thumbnail_match_score, forgives_motion_of_two_samples_but_no_other_picture)
{
    std::mt19937 random(1);
    // Two pictures' worth, so that the furthest shift, 2 * 75 + 2 = 152 samples, still reads
    // inside the buffer.
    std::vector<uint8_t> samples(2 * width * height);
    for (uint8_t& sample : samples)
        sample = static_cast<uint8_t>(random());
    const auto score_at = [&](int offset) {
        return thumbnail_match_score(samples.data(), samples.data() + offset, width, height);
    };
    EXPECT_EQ(score_at(0), 0);
    EXPECT_LT(score_at(2 * width + 2), 64);
    // Three samples sideways is one more than the search forgives, and noise matches nowhere else.
    EXPECT_EQ(score_at(3), 255);
    EXPECT_EQ(thumbnail_match_score(samples.data(), samples.data() + 100, 4, 20), 0)
        << "too narrow";
}

TEST(thumbnail_match_score, forgives_a_quarter_of_a_change_in_brightness)
{
    const std::vector<uint8_t> dark(width * height, 100), brighter(width * height, 104);
    // The change is 4, a quarter of it is forgiven and 3 remain, which gives 770 / 5 = 154 in
    // either direction.
    EXPECT_EQ(thumbnail_match_score(dark.data(), brighter.data(), width, height),
              (3 * 256 + 2) / 5);
    EXPECT_EQ(thumbnail_match_score(brighter.data(), dark.data(), width, height),
              (3 * 256 + 2) / 5);
}

} // namespace
} // namespace tarvex
