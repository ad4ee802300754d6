// The platform layer on Linux.
#include "platform/cpu.h"
#include "platform/debugger.h"
#include "platform/profile.h"
#include "platform/shared_library.h"
#include "platform/text.h"
#include "platform/thread.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

namespace tarvex {
namespace {

// A null `file_ptr` never calls this, so `fclose` always gets an open file.
struct file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

file_ptr open_profile()
{
    // The XDG rules count a relative path as not set.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty variable fails this test too, as its first character is the terminator.
    const bool has_config = config && config[0] == '/';
    const char* base = has_config ? config : std::getenv("HOME");
    if (!base)
        return nullptr;

    std::array<char, PATH_MAX> path{};
    // `snprintf` returns the length that the whole path needs, so `PATH_MAX` or more means that it
    // was cut, and no file is opened then.
    const int length = std::snprintf(path.data(), path.size(), "%s%s/tarvex/profile.ini", base,
                                     has_config ? "" : "/.config");
    // The `e` closes the descriptor on exec, so a program started meanwhile does not inherit it.
    return file_ptr(length < PATH_MAX ? std::fopen(path.data(), "re") : nullptr);
}

// What does not fit `storage` is dropped. False at the end of the file.
bool read_line(FILE* file, std::span<char> storage, std::string_view& line)
{
    size_t length = 0;
    int c = 0;
    // An overlong line is still read to its end, or its tail would pass for the next line. `c` is
    // an int to keep EOF apart from every character.
    while ((c = std::getc(file)) != EOF && c != '\n') {
        if (length < storage.size())
            storage[length++] = static_cast<char>(c);
    }
    line = {storage.data(), length};
    // A last line without a newline still counts; the call after it returns false.
    return c != EOF || length > 0;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    text.remove_prefix(std::min(text.find_first_not_of(blanks), text.size()));
    // For blank text the search gives `npos`, and adding 1 wraps to 0: an empty result.
    return {text.data(), text.find_last_not_of(blanks) + 1};
}

std::string_view unquoted(std::string_view text)
{
    // The size test keeps a lone quote from counting as both ends.
    const bool quoted =
        text.size() >= 2 && text.front() == text.back() && (text[0] == '"' || text[0] == '\'');
    return quoted ? std::string_view(text.data() + 1, text.size() - 2) : text;
}

// The result lies in `storage`. A comment line needs no rule: no key starts with its semicolon.
std::string_view find_profile_value(FILE* file, std::string_view key, std::span<char> storage)
{
    bool in_section = false;
    for (std::string_view line; read_line(file, storage, line);) {
        line = trimmed(line);
        if (line.starts_with('[')) {
            line.remove_prefix(1);
            // Any other section header clears the flag again, so a key counts only below its own
            // header.
            in_section = equal_ignoring_case(trimmed(take_until(line, "]")), profile_section);
        } else if (in_section && equal_ignoring_case(trimmed(take_until(line, "=")), key)) {
            // `take_until` has already moved `line` past the first `=`, so `a = b=c` gives `b=c`.
            // The first match wins.
            return unquoted(trimmed(line));
        }
    }
    return {};
}

template <class Storage>
sem_t* as_sem(Storage& storage)
{
    // `native_` is four pointers, 32 bytes on a 64-bit system; a larger `sem_t` stops the build
    // here.
    static_assert(sizeof(sem_t) <= sizeof(Storage));
    static_assert(alignof(sem_t) <= alignof(Storage));
    return reinterpret_cast<sem_t*>(&storage);
}

} // namespace

int cpu_count(cpu_set which)
{
    cpu_set_t mask;
    // The call fails when the kernel's mask is larger than `cpu_set_t`; the online processors are
    // counted then.
    if (which == cpu_set::available && sched_getaffinity(0, sizeof mask, &mask) == 0)
        return CPU_COUNT(&mask);
    return static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

std::string_view profile_string(const char* key, std::span<char> storage)
{
    std::array<char, 1024> line{};
    const file_ptr file = open_profile();
    const std::string_view value = file ? find_profile_value(file.get(), key, line) : "";
    // `storage` needs at least one character, for the terminator: `size() - 1` would wrap for an
    // empty one.
    const size_t length = std::min(value.size(), storage.size() - 1);
    *std::copy_n(value.begin(), length, storage.begin()) = '\0';
    return {storage.data(), length};
}

int32_t profile_int(const char* key)
{
    std::array<char, 32> text{};
    // As on Windows, a leading zero does not mean octal.
    const bool hexadecimal = profile_string(key, text).starts_with("0x");
    // Parsing in 64 bits and then narrowing keeps the bit pattern: `0xFFFFFFFF` gives -1 instead
    // of being clamped.
    return static_cast<int32_t>(std::strtoll(text.data(), nullptr, hexadecimal ? 16 : 10));
}

void debugger_output(const char* text)
{
    std::fputs(text, stderr);
}

// `RTLD_NOW` resolves every function at once, so an unresolved one makes the load fail here and
// not a later call.
shared_library::shared_library(const char* file_name)
    : handle_(dlopen(file_name, RTLD_NOW | RTLD_LOCAL))
{
}

shared_library::~shared_library()
{
    if (handle_)
        dlclose(handle_);
}

shared_library::entry shared_library::find_entry(const char* name) const
{
    // `find` rules out a null handle first; glibc would take it as a search through the whole
    // program.
    return reinterpret_cast<entry>(dlsym(handle_, name));
}

bool semaphore::sema_create(int initial_count)
{
    created_ = sem_init(as_sem(native_), 0, static_cast<unsigned>(initial_count)) == 0;
    return created_;
}

semaphore::~semaphore()
{
    if (created_)
        sem_destroy(as_sem(native_));
}

void semaphore::sema_wait()
{
    // A signal handler of the host ends the wait early.
    while (sem_wait(as_sem(native_)) != 0 && errno == EINTR) {
    }
}

void semaphore::sema_release()
{
    sem_post(as_sem(native_));
}

void nap()
{
    constexpr timespec moment{0, 20'000};
    nanosleep(&moment, nullptr);
}

// Nested in `thread` so that it can read the private members. It reads them through the object's
// address, so the object must stay in place until they are read.
struct thread::entry_point {
    static void* run(void* argument)
    {
        const auto& self = *static_cast<const thread*>(argument);
        self.run_(self.argument_);
        return nullptr;
    }
};

bool thread::thread_start(procedure run, void* argument)
{
    // Both are set before the thread exists, since it may read them at once.
    run_ = run;
    argument_ = argument;
    pthread_t id{};
    if (pthread_create(&id, nullptr, entry_point::run, this) != 0)
        return false;
    // Set only on success, so that after a failure there is nothing to join.
    handle_ = id;
    return true;
}

void thread::thread_join()
{
    if (joinable())
        pthread_join(handle_, nullptr);
    // A thread may be joined only once; the zero makes the destructor's join do nothing after an
    // explicit one.
    handle_ = 0;
}

} // namespace tarvex
