// How the run ended, and the exit status it gives. Signal handlers are process-wide, so
// each case runs in a child process of its own.
#include "shell/RunOutcome.h"

#include <csignal>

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
