// The platform layer on Windows.
#include "platform/cpu.h"
#include "platform/debugger.h"
#include "platform/profile.h"
#include "platform/shared_library.h"
#include "platform/thread.h"

#include <bit>
#include <climits>

#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>

namespace tarvex {

int cpu_count(cpu_set which)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (which == cpu_set::installed)
        return static_cast<int>(system.dwNumberOfProcessors);

    // The query succeeds with an empty mask when the process spans processor groups.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    const bool known = GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
                       process_mask != 0;
    return std::popcount(known ? process_mask : system.dwActiveProcessorMask);
}

std::string_view profile_string(const char* key, std::span<char> storage)
{
    return {storage.data(), GetProfileStringA(profile_section, key, "", storage.data(),
                                              static_cast<DWORD>(storage.size()))};
}

int32_t profile_int(const char* key)
{
    return static_cast<int32_t>(GetProfileIntA(profile_section, key, 0));
}

void debugger_output(const char* text)
{
    OutputDebugStringA(text);
}

shared_library::shared_library(const char* file_name) : handle_(LoadLibraryA(file_name)) {}

shared_library::~shared_library()
{
    if (handle_)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

shared_library::entry shared_library::find_entry(const char* name) const
{
    return reinterpret_cast<entry>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool semaphore::sema_create(int initial_count)
{
    native_[0] = CreateSemaphoreA(nullptr, initial_count, LONG_MAX, nullptr);
    created_ = native_[0] != nullptr;
    return created_;
}

semaphore::~semaphore()
{
    if (created_)
        CloseHandle(native_[0]);
}

void semaphore::sema_wait()
{
    WaitForSingleObject(native_[0], INFINITE);
}

void semaphore::sema_release()
{
    ReleaseSemaphore(native_[0], 1, nullptr);
}

// Sleeping takes at least a tick of the system's clock, often 15 ms, so this only gives the rest
// of the time slice to another thread that is ready to run.
void nap()
{
    SwitchToThread();
}

struct thread::entry_point {
    // Windows aligns a new thread's stack to 4 bytes; the compiler counts on 16.
    [[gnu::force_align_arg_pointer]] static unsigned __stdcall run(void* argument)
    {
        const auto& self = *static_cast<const thread*>(argument);
        self.run_(self.argument_);
        return 0;
    }
};

bool thread::thread_start(procedure run, void* argument)
{
    run_ = run;
    argument_ = argument;
    handle_ = _beginthreadex(nullptr, 0, entry_point::run, this, 0, nullptr);
    return joinable();
}

void thread::thread_join()
{
    if (joinable()) {
        const auto handle = reinterpret_cast<HANDLE>(handle_);
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
    }
    handle_ = 0;
}

} // namespace tarvex
