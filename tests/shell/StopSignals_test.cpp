// The stop signals: the first is recorded and wakes the watcher, the second ends the
// process at once. Signal handlers are process-wide, so each case runs in a child process
// of its own.
#include "shell/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <sys/resource.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs body in a forked child and returns the child's wait status; body's result is the
// child's exit status.
int inChild(int (*body)())
{
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

::testing::AssertionResult exitedWith(int status, int code)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wait status " << status << ", expected exit " << code;
}

}  // namespace

TEST(StopSignals, TheFirstIsRecordedAndWakesTheWatcherAndTheSecondEndsTheProcessAtOnce)
{
    const int status = inChild([] {
        catchStopSignals();
        if (stopSignalNumber() != 0) return 10;
        std::raise(SIGTERM);
        if (stopSignalNumber() != SIGTERM) return 11;
        pollfd readable{stopSignalDescriptor(), POLLIN, 0};
        if (poll(&readable, 1, 0) != 1) return 12;
        std::raise(SIGINT);
        return 14;  // still alive after the second signal
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
}

TEST(StopSignals, ASignalIgnoredWhenTheProgramStartedStaysIgnored)
{
    // As nohup starts a program: SIGHUP ignored.
    const int status = inChild([] {
        std::signal(SIGHUP, SIG_IGN);
        catchStopSignals();
        std::raise(SIGHUP);
        return stopSignalNumber() == 0 ? 0 : 20;
    });
    EXPECT_TRUE(exitedWith(status, 0));
}

TEST(StopSignals, AWriteBeyondTheFileSizeLimitFailsInsteadOfKillingTheProcess)
{
    const int status = inChild([] {
        catchStopSignals();
        char name[] = "/tmp/runoutcome-XXXXXX";
        const int file = mkstemp(name);
        unlink(name);
        rlimit limit{0, RLIM_INFINITY};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &limit);
        const char text[] = "ab";
        if (write(file, text, 2) != 1) return 40;  // up to the limit
        return write(file, text, 2) == -1 && errno == EFBIG ? 0 : 41;
    });
    EXPECT_TRUE(exitedWith(status, 0));
}

TEST(StopSignals, TheKernelsRepeatsOfSIGXCPUDoNotEndTheProcessButASecondSignalDoes)
{
    // Past the soft CPU-time limit the kernel sends SIGXCPU again every CPU second.
    const int status = inChild([] {
        catchStopSignals();
        std::raise(SIGXCPU);
        if (stopSignalNumber() != SIGXCPU) return 50;
        pollfd readable{stopSignalDescriptor(), POLLIN, 0};
        if (poll(&readable, 1, 0) != 1) return 51;
        for (int repeat = 0; repeat < 3; ++repeat) std::raise(SIGXCPU);
        if (stopSignalNumber() != SIGXCPU) return 52;
        std::raise(SIGTERM);
        return 53;  // still alive after the second signal
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
}
