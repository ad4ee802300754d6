#include "core/worker.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

namespace tarvex {
namespace {

// Plain variables on purpose: ThreadSanitizer objects unless the handshake orders every access.
TEST(worker, hands_data_over_in_both_directions_round_after_round)
{
    struct task {
        int input = 0;
        int output = 0;
    };
    const auto twice = [](void* argument) {
        auto& job = *static_cast<task*>(argument);
        job.output = 2 * job.input;
    };
    std::array<task, 3> tasks;
    std::array<worker, 3> workers;
    for (int round = 1; round <= 200; ++round) {
        for (size_t i = 0; i < workers.size(); ++i) {
            tasks[i].input = round;
            ASSERT_TRUE(workers[i].start(twice, &tasks[i]));
        }
        for (size_t i = 0; i < workers.size(); ++i) {
            workers[i].wait();
            ASSERT_EQ(tasks[i].output, 2 * round);
        }
    }
}

TEST(worker, runs_the_job_beside_its_owner)
{
    semaphore go;
    ASSERT_TRUE(go.create());
    worker helper;
    ASSERT_TRUE(helper.start([](void* gate) { static_cast<semaphore*>(gate)->acquire(); }, &go));
    go.release();
    helper.wait();
}

TEST(worker, waits_only_for_a_job_that_was_started_and_finishes_it_before_it_ends)
{
    const auto slow_count = [](void* count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++*static_cast<int*>(count);
    };
    int runs = 0;
    {
        worker helper;
        helper.wait();
        ASSERT_TRUE(helper.start(slow_count, &runs));
        helper.wait();
        helper.wait();
        EXPECT_EQ(runs, 1);
        ASSERT_TRUE(helper.start(slow_count, &runs));
    }
    EXPECT_EQ(runs, 2);
}

} // namespace
} // namespace tarvex
