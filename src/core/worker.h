// A thread that runs one job at a time for its owner.
#pragma once

#include "platform/thread.h"

namespace tarvex {

// The job sees everything written before `start`, and its own writes are visible after `wait`.
class worker {
public:
    // Lets a running job finish, then ends the thread.
    ~worker();

    // The first call makes the thread. False when the system has none to give: the job has not run.
    // The previous job must have been waited for.
    [[nodiscard]] bool start(void (*job)(void*), void* argument);

    // Returns when the job has; at once when none was started.
    void wait();

private:
    bool launch();
    void serve();

    void (*job_)(void*) = nullptr; // null tells the thread to end
    void* argument_ = nullptr;
    bool busy_ = false;
    semaphore start_;
    semaphore done_;
    thread thread_;
};

} // namespace tarvex
