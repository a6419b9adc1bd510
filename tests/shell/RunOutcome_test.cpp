// How the run ended, and the exit status it gives. Signal handlers are process-wide, so
// each case runs in a child process of its own.
#include "shell/RunOutcome.h"

#include <cerrno>
#include <csignal>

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
        if (stopSignalNumber() != 0 || runExitStatus() != 0) return 10;
        std::raise(SIGTERM);
        if (stopSignalNumber() != SIGTERM) return 11;
        pollfd readable{stopSignalDescriptor(), POLLIN, 0};
        if (poll(&readable, 1, 0) != 1) return 12;
        if (runExitStatus() != 128 + SIGTERM) return 13;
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
        return stopSignalNumber() == 0 && runExitStatus() == 0 ? 0 : 20;
    });
    EXPECT_TRUE(exitedWith(status, 0));
}

TEST(StopSignals, AWriteFailureGivesStatus1EvenAfterAStopSignal)
{
    const int status = inChild([] {
        catchStopSignals();
        std::raise(SIGHUP);
        if (runExitStatus() != 128 + SIGHUP) return 30;
        failRun();
        if (!runFailed() || runExitStatus() != 1) return 31;
        resetRunOutcome();
        return runFailed() || stopSignalNumber() != 0 || runExitStatus() != 0 ? 32 : 0;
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
