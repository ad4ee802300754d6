// Threads and counting semaphores whose creation may fail without an exception.
#pragma once

#include <array>
#include <cstdint>

namespace tarvex {

// What a thread wrote before a release is visible to the thread whose wait it ends.
class semaphore {
public:
    semaphore() = default;
    ~semaphore();
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    // Once, before the other operations.
    [[nodiscard]] bool sema_create(int initial_count = 0);
    explicit operator bool() const { return created_; }

    // Waits without limit, asleep: a waiter takes no processor time.
    void sema_wait();
    void sema_release();

private:
    std::array<void*, 4> native_{}; // room for the system's own object
    bool created_ = false;
};

// For a wait that is known to be short, while another thread works: saves power, and gives way to
// a thread that shares the core.
inline void spin_pause()
{
    __builtin_ia32_pause();
}

// For such a wait that turns out to be long: the thread that is waited for may have lost its
// processor, so the caller gives its own away for a moment.
void nap();

class thread {
public:
    using procedure = void (*)(void* argument);

    thread() = default;
    ~thread() { thread_join(); }
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Not while `joinable`.
    [[nodiscard]] bool thread_start(procedure run, void* argument);
    // Waits for the procedure to return. Does nothing unless `joinable`.
    void thread_join();
    bool joinable() const { return handle_ != 0; }

private:
    struct entry_point;

    procedure run_ = nullptr;
    void* argument_ = nullptr;
    uintptr_t handle_ = 0;
};

} // namespace tarvex
