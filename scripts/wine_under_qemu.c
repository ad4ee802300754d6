/* Preloaded into 32-bit Wine when qemu-i386 has to run it (see the script `wine`), to work round
 * the gaps of QEMU 7. It declares what it needs of the C library itself, so that no 32-bit
 * headers have to be installed. */

int* __errno_location(void);
int access(const char* path, int mode);
void* dlvsym(void* library, const char* name, const char* version);
int execvp(const char* file, char* const* arguments);
int munmap(long address, long size);
int sched_yield(void);
int strcmp(const char* a, const char* b);
int unsetenv(const char* name);

enum { EEXIST = 17, ENOSYS = 38, X_OK = 1, MAP_FIXED_NOREPLACE = 0x100000 };
enum { SIGKILL = 9, SYS_kill = 37, SYS_modify_ldt = 123, SYS_set_thread_area = 243 };

typedef void* (*thread_procedure)(void* argument);

static long (*real_mmap64)(long, long, int, int, int, long long);
static long (*real_syscall)(long, ...);
static int (*real_pthread_create)(void*, const void*, thread_procedure, void*);

static long fail_with(int error)
{
    *__errno_location() = error;
    return -1;
}

/* The kernel cannot start Wine's own child processes either. */
int execv(char* path, char* const* arguments)
{
    if (access(path, X_OK) != 0)
        return -1;
    int count = 0;
    while (arguments[count])
        ++count;

    char* command[count + 2];
    command[0] = "qemu-i386";
    command[1] = strcmp(path, "/usr/lib/wine/wineserver") ? path : "/usr/lib/wine/wineserver32";
    for (int i = 1; i <= count; ++i)
        command[i + 1] = arguments[i];
    return execvp(command[0], command);
}

/* Wine's server kills a process that takes a second to end, as an emulated one may on a busy
 * machine. Its exit status would be lost. */
int kill(int process, int signal)
{
    return signal == SIGKILL ? 0 : real_syscall(SYS_kill, process, signal);
}

/* QEMU takes MAP_FIXED_NOREPLACE for a hint, and Wine then spends most of a minute on laying out
 * its address space. */
long mmap64(long address, long size, int protection, int flags, int file, long long offset)
{
    const long placed = real_mmap64(address, size, protection, flags, file, offset);
    if (!(flags & MAP_FIXED_NOREPLACE) || placed == -1 || placed == address)
        return placed;
    munmap(placed, size);
    return fail_with(EEXIST);
}

/* QEMU has one global descriptor table for all threads, so a thread that reloads FS or GS, as
 * Wine's do, gets the thread-local storage of the youngest. The cure is an entry of the local table
 * for each. For FS, Wine falls back on that itself when this call fails. */
long syscall(long number, long a, long b, long c, long d, long e, long f)
{
    return number == SYS_set_thread_area ? fail_with(ENOSYS)
                                         : real_syscall(number, a, b, c, d, e, f);
}

struct descriptor {
    unsigned entry, base, limit, flags;
};

static unsigned short global_gs;

static struct descriptor describe_own_storage(unsigned entry)
{
    enum { present_32_bit_in_pages = 0x51 };
    return (struct descriptor){entry, (unsigned)__builtin_thread_pointer(), 0xfffff,
                               present_32_bit_in_pages};
}

static unsigned short read_gs(void)
{
    unsigned short selector;
    __asm__ volatile("mov %%gs, %0" : "=r"(selector));
    return selector;
}

static void load_gs(unsigned short selector)
{
    __asm__ volatile("mov %0, %%gs" : : "r"(selector) : "memory");
}

/* From the top of the table down; Wine takes its entries from the bottom. */
static void move_gs_to_local_table(void)
{
    enum { write_entry = 0x11, local_user_selector = 7 };
    static unsigned threads;
    const unsigned entry = 8191 - __sync_fetch_and_add(&threads, 1) % 4096;
    const struct descriptor storage = describe_own_storage(entry);
    real_syscall(SYS_modify_ldt, write_entry, &storage, sizeof storage);
    load_gs(entry << 3 | local_user_selector);
}

/* One thread is born at a time: the parent takes the lock and the child gives it back. */
static struct {
    int lock;
    thread_procedure procedure;
} birth;

static void* start_thread(void* argument)
{
    const thread_procedure procedure = birth.procedure;
    move_gs_to_local_table();
    __sync_lock_release(&birth.lock);
    return procedure(argument);
}

/* The C library can only hand a child its storage through the global entry that GS names. */
int pthread_create(void* thread, const void* attributes, thread_procedure procedure, void* argument)
{
    while (__sync_lock_test_and_set(&birth.lock, 1))
        sched_yield();
    birth.procedure = procedure;

    const unsigned short local_gs = read_gs();
    struct descriptor storage = describe_own_storage(global_gs >> 3);
    real_syscall(SYS_set_thread_area, &storage);
    load_gs(global_gs);
    const int error = real_pthread_create(thread, attributes, start_thread, argument);
    load_gs(local_gs);

    if (error)
        __sync_lock_release(&birth.lock);
    return error;
}

__attribute__((constructor)) static void set_up(void)
{
    void* const next_library = (void*)-1;
    real_mmap64 = dlvsym(next_library, "mmap64", "GLIBC_2.1");
    real_syscall = dlvsym(next_library, "syscall", "GLIBC_2.0");
    real_pthread_create = dlvsym(next_library, "pthread_create", "GLIBC_2.1");

    global_gs = read_gs();
    move_gs_to_local_table();

    /* The 64-bit emulator of a child must not load this library; it sets the variable again for its
     * guest. */
    unsetenv("LD_PRELOAD");
}
