/*
 * Exercises a worker's start, wait and end of life. Jobs are captureless lambdas that reach their
 * data through a void pointer, so the owner and the job share plain variables, and the owner reads
 * them only after wait() or the end of the worker. The POSIX part makes thread creation itself
 * fail and then lets it succeed.
 */
#include "core/worker.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include <pthread.h>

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
        // All three jobs are started before the first wait, so they may overlap, and each worker
        // is reused for 200 rounds.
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
    ASSERT_TRUE(go.sema_create());
    worker helper;
    ASSERT_TRUE(helper.start([](void* gate) { static_cast<semaphore*>(gate)->sema_wait(); }, &go));
    // The job blocks until this release, which comes after start() has returned. A start() that
    // ran the job in the calling thread would hang here.
    go.sema_release();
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
        // Nothing has been started yet, so this wait must return at once, as must the second one
        // in a row below.
        helper.wait();
        ASSERT_TRUE(helper.start(slow_count, &runs));
        helper.wait();
        helper.wait();
        EXPECT_EQ(runs, 1);
        ASSERT_TRUE(helper.start(slow_count, &runs));
    }
    EXPECT_EQ(runs, 2);
}

#ifndef _WIN32
TEST(worker, reports_that_the_system_has_no_thread_and_may_try_again)
{
    const auto count = [](void* runs) { ++*static_cast<int*>(runs); };
    pthread_attr_t usual;
    pthread_attr_t impossible;
    pthread_getattr_default_np(&usual);
    pthread_attr_init(&impossible);
    // A default stack of 2^60 bytes makes the creation of a thread fail. The usual attributes must
    // be back before the second start.
    pthread_attr_setstacksize(&impossible, size_t{1} << 60);

    int runs = 0;
    worker helper;
    pthread_setattr_default_np(&impossible);
    EXPECT_FALSE(helper.start(count, &runs));
    pthread_setattr_default_np(&usual);
    helper.wait();
    EXPECT_EQ(runs, 0);

    ASSERT_TRUE(helper.start(count, &runs));
    helper.wait();
    EXPECT_EQ(runs, 1);
}
#endif

} // namespace
} // namespace tarvex
