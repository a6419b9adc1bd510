// How the run ended, and the exit status it gives. Signal handlers are process-wide, so
// each case runs in a child process of its own.
#include "shell/RunOutcome.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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

TEST(StopSignals, TheKernelsRepeatsOfSIGXCPUDoNotEndTheProcessButASecondSignalDoes)
{
    // Past the soft CPU-time limit the kernel sends SIGXCPU again every CPU second.
    const int status = inChild([] {
        catchStopSignals();
        std::raise(SIGXCPU);
        if (stopSignalNumber() != SIGXCPU || runExitStatus() != 128 + SIGXCPU) return 50;
        pollfd readable{stopSignalDescriptor(), POLLIN, 0};
        if (poll(&readable, 1, 0) != 1) return 51;
        for (int repeat = 0; repeat < 3; ++repeat) std::raise(SIGXCPU);
        if (runExitStatus() != 128 + SIGXCPU) return 52;
        std::raise(SIGTERM);
        return 53;  // still alive after the second signal
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
}

TEST(RunOutcome, TheExitStatusTellsHowTheRunEnded)
{
    enum Event { line, signal, failure };
    const struct
    {
        std::vector<Event> events;
        int status;
    } cases[] = {
        {{}, 0},
        {{line}, inputStopExitStatus},
        {{line, signal}, 128 + SIGHUP},
        {{signal, line}, 128 + SIGHUP},
        {{line, failure}, 1},
        {{signal, failure}, 1},
    };
    static_assert(inputStopExitStatus != 0 && inputStopExitStatus != 1 && inputStopExitStatus < 128);
    for (const auto& c : cases) {
        const pid_t pid = fork();
        if (pid == 0) {
            catchStopSignals();
            for (Event event : c.events) {
                if (event == line) recordInputStop();
                if (event == signal) std::raise(SIGHUP);
                if (event == failure) failRun();
            }
            _exit(runExitStatus());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(exitedWith(status, c.status)) << c.events.size() << " events";
    }
}

TEST(RunOutcome, AFailureIsDescribedInWordsByItsKind)
{
    const struct
    {
        std::exception_ptr failure;
        const char* words;
    } cases[] = {
        {std::make_exception_ptr(std::bad_alloc()), "out of memory"},
        {std::make_exception_ptr(std::runtime_error("table broken")), "table broken"},
        {std::make_exception_ptr(7), "an exception of unknown kind"},
    };
    for (const auto& c : cases) EXPECT_STREQ(describeFailure(c.failure), c.words);
}

TEST(RunOutcome, AFailedRunIsSaidWithWhereAndWhenAndGivesStatus1)
{
    testing::internal::CaptureStderr();
    failRunOn("a scheduled item", std::make_exception_ptr(std::bad_alloc()), 149.734);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("The run failed at t = 149.734 in a scheduled item: out of memory."),
              std::string::npos)
        << said;
    EXPECT_TRUE(runFailed());
    EXPECT_EQ(runExitStatus(), 1);
    resetRunOutcome();
}
