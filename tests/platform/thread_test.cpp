/*
 * Exercises the semaphore and the thread wrapper with real threads. A lost release or a failed
 * join shows as a test that hangs, while a wait that returns too early shows in a flag that the
 * other thread sets or reads.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

namespace tarvex {
namespace {

TEST(semaphore, counts_its_initial_value_and_every_release)
{
    semaphore slots;
    ASSERT_TRUE(slots.sema_create(2));
    for (int i = 0; i < 200; ++i)
        slots.sema_release();
    // The initial 2 and the 200 releases allow exactly 202 waits without blocking, so the next one
    // has to wait for the releaser.
    for (int i = 0; i < 202; ++i)
        slots.sema_wait();

    std::atomic<bool> released = false;
    const std::jthread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the release, so that it is visible once the wait below returns.
        released = true;
        slots.sema_release();
    });
    slots.sema_wait();
    EXPECT_TRUE(released);
}

TEST(thread, runs_on_an_aligned_stack_and_can_start_again_after_a_join)
{
    const auto note_alignment = [](void* result) {
        alignas(16) char local = 0;
        // The compiler would otherwise take the alignment for granted.
        const volatile auto address = reinterpret_cast<uintptr_t>(&local);
        *static_cast<uintptr_t*>(result) = address % 16;
    };
    thread runner;
    for (int run = 0; run < 2; ++run) {
        // Starts at 1, so a run whose function was not called fails as well.
        uintptr_t misalignment = 1;
        ASSERT_TRUE(runner.thread_start(note_alignment, &misalignment));
        runner.thread_join();
        EXPECT_EQ(misalignment, 0U);
        EXPECT_FALSE(runner.joinable());
    }
}

#ifndef _WIN32
TEST(semaphore, keeps_waiting_through_a_signal_of_the_host)
{
    struct sigaction action {};
    // An empty handler keeps SIGUSR1 from ending the process, and without SA_RESTART a blocked
    // system call can return early with EINTR.
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, nullptr);

    semaphore gate;
    ASSERT_TRUE(gate.sema_create());
    std::atomic<bool> passed = false;
    std::jthread waiter([&] {
        gate.sema_wait();
        passed = true;
    });
    for (int i = 0; i < 10 && !passed; ++i) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(passed);
    // Lets the waiter finish, since the destructor of the jthread joins it.
    gate.sema_release();
}
#endif

} // namespace
} // namespace tarvex
