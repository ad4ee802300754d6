// A system that can run out of memory, threads and semaphores, and that knows what it has lent.
#pragma once

#include <tarvex/video.h>

namespace tarvex::test {

// The linker sends the library's calls of the C runtime here; see CMakeLists.txt. There is one such
// system at a time, and it must outlive the instances that are made while it lives.
class scarce_system {
public:
    static constexpr int never = -1;

    // However many the machine has.
    static constexpr int processors = 3;

    // Requests of all kinds are numbered from 0, and the one with that number is refused.
    explicit scarce_system(int refused_request = never);
    ~scarce_system();
    scarce_system(const scarce_system&) = delete;
    scarce_system& operator=(const scarce_system&) = delete;

    // The printers of the message_log, and a host's allocator whose blocks are dirty and unaligned.
    static tvx_service get_rc(const char* name);

    int requests() const;
    bool has_refused() const;

    // Blocks, threads and semaphores that have not come back the way they went.
    int outstanding() const;
};

} // namespace tarvex::test
