#include "shell/RunOutcome.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "scheduler/Simulator.h"
#include "shell/Settings.h"

namespace {

// Read and written by the signal handler: lock-free atomics only.
std::atomic<int> receivedSignal{0};
std::atomic<int> pipeReadEnd{-1};
std::atomic<int> pipeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> failed{false};
std::atomic<bool> signalReported{false};
std::atomic<bool> inputStop{false};
std::atomic<bool> inputStopReported{false};

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

const char* signalName(int number)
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

int stopSignalDescriptor() { return pipeReadEnd.load(); }

void reportStopSignal()
{
    const int number = receivedSignal.load();
    if (number == 0 || signalReported.exchange(true)) return;
    std::cerr << "Received " << signalName(number)
              << ": stopping the run and writing its final results; a second signal ends the program at once."
              << std::endl;
}

void failRun()
{
    if (failed.exchange(true)) return;
    if (simulator) simulator->stop(false);
}

bool runFailed() { return failed.load(); }

const char* describeFailure(const std::exception_ptr& failure)
{
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of unknown kind";
    }
    return "nothing";
}

void failRunOn(const char* where, const std::exception_ptr& failure, double time)
{
    std::cerr << "The run failed at t = " << time << " in " << where << ": " << describeFailure(failure)
              << ". It stops here; its final output is written where it can be." << std::endl;
    failRun();
}

void recordInputStop() { inputStop = true; }

void reportInputStop()
{
    if (!inputStop.load() || inputStopReported.exchange(true)) return;
    std::cerr << "Run stopped at t = " << (simulator ? simulator->getTime() : 0.0)
              << " by a line on standard input: writing its final results." << std::endl;
}

int runExitStatus()
{
    if (failed.load()) return 1;
    const int number = receivedSignal.load();
    if (number) return 128 + number;
    return inputStop.load() ? inputStopExitStatus : 0;
}

void resetRunOutcome()
{
    failed = false;
    receivedSignal = 0;
    signalReported = false;
    inputStop = false;
    inputStopReported = false;
    const int readEnd = pipeReadEnd.load();
    char byte;
    if (readEnd >= 0)
        while (read(readEnd, &byte, 1) == 1) {}
}
