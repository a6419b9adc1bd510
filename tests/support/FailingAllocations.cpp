// A library for LD_PRELOAD that makes memory run out on purpose, for tests of what a
// program does when it does: every allocation from a chosen one on fails (malloc and its
// kin return null with ENOMEM, so operator new throws std::bad_alloc), as when the
// address space or the machine's memory is exhausted.
//
// Armed through the environment:
//   FAIL_ALLOCATIONS_FROM=N      allocations are counted from the process's start, in
//                                every thread; the N-th and every later one fail.
//   FAIL_ALLOCATIONS_INSIDE=SYM  with it, the failures begin at the first allocation, at
//                                or after the N-th (N = 1 when FROM is not set), made while
//                                the function SYM (its mangled name, which must be a
//                                dynamic symbol: link the program with -rdynamic) is on
//                                the calling thread's stack.
//   FAIL_ALLOCATIONS_SKIP=K      with INSIDE: the first K allocations made inside it (from
//                                the N-th on) still pass, the next one fails: every
//                                allocation of a function's work can be the one that fails.
//   FAIL_ALLOCATIONS_THREAD=1    only the thread of the first failure fails from then on:
//                                memory that runs out for one part of a program, while
//                                the others (the GL library drawing the window, which
//                                does not survive a refused allocation) go on.
//   FAIL_ALLOCATIONS_REPORT=PATH the call stack of the first failed allocation is written
//                                into PATH (one frame a line, as backtrace_symbols_fd
//                                writes them), so that a test can tell where it fell.
//   FAIL_ALLOCATIONS_PROGRAM=NAME only a process of that program (its short name) is armed:
//                                the programs it starts, or that start it, are left alone.
//
// And, for tests that must act at one moment of a run:
//   STOP_BEFORE_WRITE=TEXT:K     the K-th write() into a file whose path holds TEXT first
//                                stops the process (SIGSTOP); the test acts, then lets it
//                                go on (SIGCONT) and the write is made.
//
// Unarmed (FROM and INSIDE unset) it only counts, and with FAIL_ALLOCATIONS_COUNT=PATH
// writes the count reached into PATH when the process exits normally.
//
// Nothing here allocates through malloc: the real allocator is glibc's own (__libc_*),
// the stack is walked with backtrace, warmed up before the failures begin.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <csignal>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<unsigned long long> allocations{0};
std::atomic<bool> failing{false};

// Set once, by the constructor, before any thread but the first exists.
unsigned long long failFrom = 0;  // 0: unarmed
std::uintptr_t insideStart = 0;
std::uintptr_t insideEnd = 0;  // insideStart == insideEnd: any place
std::atomic<long> insideToPass{0};
const char* reportPath = nullptr;
const char* countPath = nullptr;

bool oneThread = false;

// Thread-local data of a library loaded at start-up: no allocation to reach it.
#define STARTUP_TLS __attribute__((tls_model("initial-exec"))) thread_local
STARTUP_TLS bool walking = false;      // the stack walk's own allocations, if any, pass
STARTUP_TLS bool failingHere = false;  // this thread had the first failure

unsigned long long parseCount(const char* text)
{
    unsigned long long value = 0;
    for (; text && *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<unsigned>(*text - '0');
    return value;
}

void writeText(int descriptor, const char* text)
{
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = write(descriptor, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

constexpr int maxFrames = 64;

bool insideTarget(void* const* frames, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (address > insideStart && address <= insideEnd) return true;  // return addresses
    }
    return false;
}

void reportFirstFailure(void* const* frames, int count)
{
    if (!reportPath) return;
    const int descriptor = open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return;
    backtrace_symbols_fd(frames, count, descriptor);
    close(descriptor);
}

// Whether this allocation fails; the first to fail is reported.
bool shouldFail()
{
    const unsigned long long number = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (failing.load(std::memory_order_relaxed)) return !oneThread || failingHere;
    if (failFrom == 0 || number < failFrom || walking) return false;
    void* frames[maxFrames];
    walking = true;
    const int count = backtrace(frames, maxFrames);
    walking = false;
    if (insideStart != insideEnd && (!insideTarget(frames, count) || insideToPass.fetch_sub(1) > 0))
        return false;
    if (failing.exchange(true)) return !oneThread || failingHere;
    failingHere = true;
    reportFirstFailure(frames, count);
    return true;
}

// STOP_BEFORE_WRITE: the text, and the writes into its file still to pass before the stop.
char stopText[256];
std::atomic<long> writesBeforeStop{-1};

// Whether the descriptor's file has stopText in its path; no allocation.
bool writesToTheStopFile(int descriptor)
{
    char link[32] = "/proc/self/fd/";
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + descriptor % 10);
        descriptor /= 10;
    } while (descriptor > 0 && count < 15);
    std::size_t end = std::strlen(link);
    while (count > 0) link[end++] = digits[--count];
    link[end] = '\0';
    char path[4096];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return std::strstr(path, stopText) != nullptr;
}

void* refuse()
{
    errno = ENOMEM;
    return nullptr;
}

void writeCount()
{
    if (!countPath) return;
    const int descriptor = open(countPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return;
    char digits[32];
    char* end = digits + sizeof digits - 1;
    *end = '\0';
    unsigned long long value = allocations.load();
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    writeText(descriptor, end);
    writeText(descriptor, "\n");
    close(descriptor);
}

__attribute__((constructor)) void arm()
{
    const char* from = std::getenv("FAIL_ALLOCATIONS_FROM");
    const char* inside = std::getenv("FAIL_ALLOCATIONS_INSIDE");
    reportPath = std::getenv("FAIL_ALLOCATIONS_REPORT");
    countPath = std::getenv("FAIL_ALLOCATIONS_COUNT");
    const char* thread = std::getenv("FAIL_ALLOCATIONS_THREAD");
    oneThread = thread && *thread && *thread != '0';
    if (countPath) std::atexit(writeCount);
    if (const char* stop = std::getenv("STOP_BEFORE_WRITE")) {
        const char* colon = std::strrchr(stop, ':');
        const std::size_t length = colon ? static_cast<std::size_t>(colon - stop) : std::strlen(stop);
        if (length < sizeof stopText) {
            std::memcpy(stopText, stop, length);
            stopText[length] = '\0';
            writesBeforeStop = colon ? static_cast<long>(parseCount(colon + 1)) : 1;
        }
    }
    if (!from && !inside) return;
    const char* program = std::getenv("FAIL_ALLOCATIONS_PROGRAM");
    if (program && std::strcmp(program, program_invocation_short_name) != 0) return;

    if (inside) {
        // The function's extent, from its dynamic symbol.
        void* address = dlsym(RTLD_DEFAULT, inside);
        Dl_info info;
        ElfW(Sym)* symbol = nullptr;
        if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) ||
            !symbol) {
            writeText(2, "FAIL_ALLOCATIONS_INSIDE: no dynamic symbol ");
            writeText(2, inside);
            writeText(2, "\n");
            _exit(125);
        }
        insideStart = reinterpret_cast<std::uintptr_t>(address);
        insideEnd = insideStart + symbol->st_size;
    }
    // The first backtrace loads the unwinder, which allocates: done now, while it can.
    void* frames[4];
    backtrace(frames, 4);
    insideToPass = static_cast<long>(parseCount(std::getenv("FAIL_ALLOCATIONS_SKIP")));
    failFrom = from ? parseCount(from) : 1;
    if (failFrom == 0) failFrom = 1;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return shouldFail() ? refuse() : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size)
{
    return shouldFail() ? refuse() : __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    if (pointer && size == 0) return __libc_realloc(pointer, 0);  // a free
    return shouldFail() ? refuse() : __libc_realloc(pointer, size);
}

void* reallocarray(void* pointer, std::size_t count, std::size_t size)
{
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) return refuse();
    return realloc(pointer, total);
}

void free(void* pointer) { __libc_free(pointer); }

void* memalign(std::size_t alignment, std::size_t size)
{
    return shouldFail() ? refuse() : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (shouldFail()) return ENOMEM;
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *result = pointer;
    return 0;
}

void* valloc(std::size_t size) { return shouldFail() ? refuse() : __libc_valloc(size); }

void* pvalloc(std::size_t size) { return shouldFail() ? refuse() : __libc_pvalloc(size); }

ssize_t write(int descriptor, const void* data, std::size_t size)
{
    if (writesBeforeStop.load() > 0 && writesToTheStopFile(descriptor) && writesBeforeStop.fetch_sub(1) == 1)
        raise(SIGSTOP);
    return syscall(SYS_write, descriptor, data, size);
}

}  // extern "C"
