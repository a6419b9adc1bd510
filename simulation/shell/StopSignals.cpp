#include "shell/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Read and written by the signal handler: lock-free atomics only.
std::atomic<int> receivedSignal{0};
std::atomic<int> pipeReadEnd{-1};
std::atomic<int> pipeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

// Async-signal-safe: an atomic exchange, write, signal and raise only.
void onStopSignal(int number)
{
    int none = 0;
    if (!receivedSignal.compare_exchange_strong(none, number)) {
        // SIGXCPU again is the kernel's repeat past the soft limit, not a person insisting.
        if (number == SIGXCPU) return;
        // The second one: the default action, at once.
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    const int savedErrno = errno;
    const char byte = 1;
    const int writeEnd = pipeWriteEnd.load();
    if (writeEnd >= 0) {
        const ssize_t ignored = write(writeEnd, &byte, 1);
        (void)ignored;  // the pipe is new and empty: one byte always fits
    }
    errno = savedErrno;
}

}  // namespace

void catchStopSignals()
{
    if (pipeReadEnd.load() < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            pipeReadEnd = ends[0];
            pipeWriteEnd = ends[1];
        }
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : stopSignals) sigaddset(&action.sa_mask, number);
    for (int number : stopSignals) {
        struct sigaction previous;
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

int stopSignalNumber() { return receivedSignal.load(); }

const char* stopSignalName(int number)
{
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGXCPU:
            return "SIGXCPU";
        default:
            return "a signal";
    }
}

int stopSignalDescriptor() { return pipeReadEnd.load(); }

void forgetStopSignal()
{
    receivedSignal = 0;
    const int readEnd = pipeReadEnd.load();
    char byte;
    if (readEnd >= 0)
        while (read(readEnd, &byte, 1) == 1) {}
}
