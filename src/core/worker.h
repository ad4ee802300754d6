// A thread that runs one job at a time for its owner.
#pragma once

#include "platform/thread.h"

namespace tarvex {

// The job sees everything written before `start`, and its own writes are visible after `wait`.
// While there is no job the thread sleeps: it takes no processor time between two jobs.
class worker {
public:
    // Lets a running job finish, then ends the thread.
    ~worker();

    // Makes the thread, if there is none yet. False when the system has none to give.
    [[nodiscard]] bool prepare();

    // The first call makes the thread. False when the system has none to give: the job has not run.
    // The previous job must have been waited for. Any thread may start the job that its owner then
    // waits for, as long as that start happens before the owner's wait.
    [[nodiscard]] bool start(void (*job)(void*), void* argument);

    // Returns when the job has; at once when none was started.
    void wait();

private:
    void serve();

    void (*job_)(void*) = nullptr; // null tells the thread to end
    void* argument_ = nullptr;
    bool busy_ = false;
    semaphore start_;
    semaphore done_;
    thread thread_;
};

} // namespace tarvex
