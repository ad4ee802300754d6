#include "core/band_team.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <pthread.h>

namespace tarvex {
namespace {

// Plain variables on purpose: ThreadSanitizer objects unless the team orders every access.
struct band {
    int input = 0;
    int output = 0;
    int runs = 0;
};

void triple(void* argument)
{
    auto& each = *static_cast<band*>(argument);
    each.output = 3 * each.input;
    ++each.runs;
}

TEST(band_team, runs_each_band_once_whatever_their_number_from_run_to_run)
{
    band_team team;
    std::array<band, max_workers> bands{};
    for (int round = 1; round <= 300; ++round) {
        // Up and down, so that some workers sit out runs and then take part again.
        const int count = 1 + (round * 7) % max_workers;
        const std::span used = std::span(bands).first(count);
        for (band& each : used)
            each = {round, 0, 0};
        ASSERT_TRUE(team.run(triple, used));
        EXPECT_EQ(team.threads_running(), count);
        for (const band& each : used) {
            ASSERT_EQ(each.runs, 1) << "round " << round;
            ASSERT_EQ(each.output, 3 * round);
        }
    }
}

#ifndef _WIN32
// Threads that were made before stay, and the next run may find the rest.
TEST(band_team, runs_no_band_when_a_thread_cannot_be_made)
{
    pthread_attr_t usual;
    pthread_attr_t impossible;
    pthread_getattr_default_np(&usual);
    pthread_attr_init(&impossible);
    pthread_attr_setstacksize(&impossible, size_t{1} << 60);

    band_team team;
    std::array<band, 5> bands{};
    ASSERT_TRUE(team.run(triple, std::span(bands).first(3)));
    pthread_setattr_default_np(&impossible);
    EXPECT_FALSE(team.run(triple, std::span<band>(bands)));
    pthread_setattr_default_np(&usual);
    EXPECT_EQ(team.threads_running(), 3) << "the caller and the two threads of the first run";
    EXPECT_TRUE(std::ranges::equal(bands, std::array{1, 1, 1, 0, 0}, {}, &band::runs));

    ASSERT_TRUE(team.run(triple, std::span<band>(bands)));
    EXPECT_TRUE(std::ranges::equal(bands, std::array{2, 2, 2, 1, 1}, {}, &band::runs));
}
#endif

} // namespace
} // namespace tarvex
