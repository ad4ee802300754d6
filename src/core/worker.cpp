#include "core/worker.h"

namespace tarvex {

worker::~worker()
{
    if (!thread_.joinable())
        return;
    wait();
    job_ = nullptr;
    start_.release();
    thread_.join();
}

bool worker::start(void (*job)(void*), void* argument)
{
    if (!thread_.joinable() && !launch())
        return false;
    job_ = job;
    argument_ = argument;
    busy_ = true;
    start_.release();
    return true;
}

void worker::wait()
{
    if (busy_)
        done_.acquire();
    busy_ = false;
}

// A semaphore may be left from an attempt that failed further on.
bool worker::launch()
{
    return (start_ || start_.create()) && (done_ || done_.create()) &&
           thread_.start([](void* self) { static_cast<worker*>(self)->serve(); }, this);
}

void worker::serve()
{
    for (start_.acquire(); job_; start_.acquire()) {
        job_(argument_);
        done_.release();
    }
}

} // namespace tarvex
