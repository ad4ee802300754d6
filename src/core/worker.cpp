#include "core/worker.h"

namespace tarvex {

worker::~worker()
{
    if (!thread_.joinable())
        return;
    wait();
    job_ = nullptr;
    start_.sema_release();
    thread_.thread_join();
}

bool worker::start(void (*job)(void*), void* argument)
{
    if (!thread_.joinable() && !launch())
        return false;
    job_ = job;
    argument_ = argument;
    busy_ = true;
    start_.sema_release();
    return true;
}

void worker::wait()
{
    if (busy_)
        done_.sema_wait_eagerly();
    busy_ = false;
}

// A semaphore may be left from an attempt that failed further on.
bool worker::launch()
{
    return (start_ || start_.sema_create()) && (done_ || done_.sema_create()) &&
           thread_.thread_start([](void* self) { static_cast<worker*>(self)->serve(); }, this);
}

void worker::serve()
{
    for (start_.sema_wait_eagerly(); job_; start_.sema_wait_eagerly()) {
        job_(argument_);
        done_.sema_release();
    }
}

} // namespace tarvex
