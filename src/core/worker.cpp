/*
 * Hands jobs to one sleeping thread through two semaphores: `start_` wakes it for the job in
 * `job_`, and `done_` reports that the job has returned.
 */
#include "core/worker.h"

namespace tarvex {

worker::~worker()
{
    if (!thread_.joinable())
        return;
    wait();
    // Written only after `wait`: the thread might otherwise see null before it has picked up its
    // last job.
    job_ = nullptr;
    start_.sema_release();
    thread_.thread_join();
}

// A semaphore may be left from an attempt that failed further on.
bool worker::prepare()
{
    return thread_.joinable() ||
           ((start_ || start_.sema_create()) && (done_ || done_.sema_create()) &&
            thread_.thread_start([](void* self) { static_cast<worker*>(self)->serve(); }, this));
}

bool worker::start(void (*job)(void*), void* argument)
{
    if (!prepare())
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
        done_.sema_wait();
    busy_ = false;
}

void worker::serve()
{
    for (start_.sema_wait(); job_; start_.sema_wait()) {
        job_(argument_);
        done_.sema_release();
    }
}

} // namespace tarvex
