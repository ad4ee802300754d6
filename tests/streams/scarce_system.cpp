/*
 * Counts what the library asks of the C runtime, and can refuse one request to show how the
 * library copes. Calls arrive at the `__wrap_` functions, or at the host allocator that get_rc
 * hands out; those that lend something ask grant() first, and those that return it call
 * take_back(). The real work is left to the `__real_` functions. The counters belong to the
 * process and not to the object, so the constructor resets them.
 */
#include "streams/scarce_system.h"

#include "support/message_log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

extern "C" {
void* __real_malloc(size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
int __real_pthread_create(pthread_t* id, const pthread_attr_t* attributes, void* (*run)(void*),
                          void* argument);
int __real_pthread_join(pthread_t id, void** result);
int __real_sem_init(sem_t* semaphore, int shared, unsigned count);
int __real_sem_destroy(sem_t* semaphore);
}

namespace tarvex::test {
namespace {

// Relaxed, so that they order nothing which ThreadSanitizer should find unordered.
constexpr auto relaxed = std::memory_order_relaxed;
std::atomic<int> request_count;
std::atomic<int> lent_count;
// Not atomic, so it may change only while no other thread makes requests.
int refused = scarce_system::never;

bool grant(int newly_lent = 1)
{
    // fetch_add gives the count before this request, so a `refused` of 3 fails the fourth request
    // and no other. `never` is -1, which a count from 0 does not meet.
    if (request_count.fetch_add(1, relaxed) == refused)
        return false;
    lent_count.fetch_add(newly_lent, relaxed);
    return true;
}

void take_back()
{
    lent_count.fetch_sub(1, relaxed);
}

// The odd address also ends a process that hands the block to the wrong `free`.
void* host_malloc(size_t size)
{
    if (!grant())
        return nullptr;
    return static_cast<char*>(std::memset(__real_malloc(size + 1), 0xcd, size + 1)) + 1;
}

void host_free(void* block)
{
    take_back();
    __real_free(static_cast<char*>(block) - 1);
}

} // namespace

scarce_system::scarce_system(int refused_request)
{
    request_count = lent_count = 0;
    refused = refused_request;
}

scarce_system::~scarce_system()
{
    refused = never;
}

tvx_service scarce_system::get_rc(const char* name)
{
    if (name == std::string_view("malloc"))
        return reinterpret_cast<tvx_service>(host_malloc);
    if (name == std::string_view("free"))
        return reinterpret_cast<tvx_service>(host_free);
    return message_log::get_rc(name);
}

int scarce_system::requests() const
{
    return request_count;
}

bool scarce_system::has_refused() const
{
    // Request n has been made once the count reaches n + 1. Without the first test, -1 would look
    // like a refusal.
    return refused != never && request_count > refused;
}

int scarce_system::outstanding() const
{
    return lent_count;
}

extern "C" {

void* __wrap_malloc(size_t size)
{
    return grant() ? __real_malloc(size) : nullptr;
}

void* __wrap_realloc(void* block, size_t size)
{
    // Resizing a block lends nothing new, but a null block makes this a malloc. After a refusal
    // the old block stays valid and lent.
    return grant(block ? 0 : 1) ? __real_realloc(block, size) : nullptr;
}

void __wrap_free(void* block)
{
    // Freeing null returns nothing, so it must not lower the count.
    if (block)
        take_back();
    __real_free(block);
}

int __wrap_pthread_create(pthread_t* id, const pthread_attr_t* attributes, void* (*run)(void*),
                          void* argument)
{
    return grant() ? __real_pthread_create(id, attributes, run, argument) : EAGAIN;
}

int __wrap_pthread_join(pthread_t id, void** result)
{
    take_back();
    return __real_pthread_join(id, result);
}

int __wrap_sem_init(sem_t* semaphore, int shared, unsigned count)
{
    return grant() ? __real_sem_init(semaphore, shared, count) : -1;
}

int __wrap_sem_destroy(sem_t* semaphore)
{
    take_back();
    return __real_sem_destroy(semaphore);
}

int __wrap_sched_getaffinity(pid_t /*process*/, size_t /*size*/, cpu_set_t* mask)
{
    CPU_ZERO(mask);
    for (int i = 0; i < scarce_system::processors; ++i)
        CPU_SET(i, mask);
    return 0;
}

} // extern "C"

} // namespace tarvex::test
