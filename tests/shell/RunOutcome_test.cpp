// How the run ended, what is said of it, the final output and the exit status. Signal
// handlers are process-wide, so each case that raises one runs in a child process.
#include "shell/RunOutcome.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/StopSignals.h"

namespace {

::testing::AssertionResult exitedWith(int status, int code)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wait status " << status << ", expected exit " << code;
}

// What happens to a run, in the order of a case's list.
enum Event {
    input,       // the watcher ends the run on input
    stopSignal,  // SIGHUP comes and the watcher ends the run on it
    failure,     // a failure said by its caller (a result file)
    thrown,      // an exception escaped an item
    ended,       // the run's loop has ended: its end is reported
    late         // SIGHUP comes (after the end, in the cases that list it so)
};

int finalOutputs = 0;
void finalOutput() { ++finalOutputs; }

// Plays the events in a child process, then ends the program there: its exit status,
// and what it said, are the case's.
struct Played
{
    int status;
    std::string said;
};

Played play(const std::vector<Event>& events, bool withFinalOutput = true)
{
    char name[] = "/tmp/runoutcome-said-XXXXXX";
    const int said = mkstemp(name);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(said, 2);
        catchStopSignals();
        if (withFinalOutput) setFinalOutput(finalOutput);
        for (Event event : events) {
            if (event == input) recordInputStop();
            if (event == stopSignal || event == late) std::raise(SIGHUP);
            if (event == stopSignal) recordSignalStop();
            if (event == failure) failRun();
            if (event == thrown)
                failRunOn("a scheduled item", std::make_exception_ptr(std::bad_alloc()), 12.5);
            if (event == ended) reportRunEnd();
        }
        const int status = endProgram();
        _exit(finalOutputs == (withFinalOutput ? 1 : 0) ? status : 99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string text;
    char buffer[4096];
    ssize_t length = 0;
    lseek(said, 0, SEEK_SET);
    while ((length = read(said, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(length));
    close(said);
    unlink(name);
    return {status, text};
}

}  // namespace

TEST(RunOutcome, TheExitStatusTellsHowTheRunEnded)
{
    const struct
    {
        std::vector<Event> events;
        int status;
    } cases[] = {
        {{ended}, 0},
        {{input, ended}, inputStopExitStatus},
        {{input, stopSignal, ended}, inputStopExitStatus},  // the first ending is the run's
        {{stopSignal, input, ended}, 128 + SIGHUP},
        {{input, failure, ended}, 1},  // a failure always wins
        {{stopSignal, failure, ended}, 1},
        {{thrown, ended}, 1},
        {{failure}, 1},  // a start-up that fails: no loop ran
        {{ended, late}, 0},
        {{input, ended, late}, inputStopExitStatus},
        {{thrown, ended, late}, 1},
    };
    static_assert(inputStopExitStatus != 0 && inputStopExitStatus != 1 && inputStopExitStatus < 128);
    for (const auto& c : cases) {
        const Played played = play(c.events);
        EXPECT_TRUE(exitedWith(played.status, c.status)) << c.events.size() << " events:\n" << played.said;
    }
}

TEST(RunOutcome, EachEndingIsSaidOnceInItsOwnWords)
{
    const struct
    {
        std::vector<Event> events;
        bool withFinalOutput;
        const char* said;
    } cases[] = {
        {{ended}, true, ""},  // the stop rule said it
        {{stopSignal, ended, ended},
         true,
         "Received SIGHUP: stopping the run and writing its final results; a second signal ends the program "
         "at "
         "once.\n"},
        {{thrown, thrown, ended, ended},
         true,
         "The run failed at t = 12.5 in a scheduled item: out of memory. It stops here; its final output is "
         "written where it can be.\n"
         "The results of this run are incomplete: see above.\n"},
        {{thrown, ended},
         false,  // a program without result files
         "The run failed at t = 12.5 in a scheduled item: out of memory. The program ends.\n"},
        {{failure, ended},
         true,
         "The results of this run are incomplete: see above.\n"},  // named by its caller
        {{failure}, false, ""},                                    // the start-up said why it does not start
        {{ended, late},
         true,
         "Received SIGHUP once the run had ended: the run's final output and exit status stand.\n"},
        {{stopSignal, thrown, ended},
         true,
         "Received SIGHUP: stopping the run and writing its final results; a second signal ends the program "
         "at "
         "once.\n"
         "The run failed at t = 12.5 in a scheduled item: out of memory. It stops here; its final output is "
         "written where it can be.\n"
         "The results of this run are incomplete: see above.\n"},
    };
    for (const auto& c : cases) {
        const Played played = play(c.events, c.withFinalOutput);
        EXPECT_EQ(played.said, c.said) << c.events.size() << " events";
        EXPECT_TRUE(WIFEXITED(played.status) && WEXITSTATUS(played.status) != 99) << "the final output ran "
                                                                                  << "not once";
    }
}

TEST(RunOutcome, ALineOfInputIsSaidWithTheTimeItStoppedTheRunAt)
{
    // Without a simulator the time is 0.
    const Played played = play({input, ended});
    EXPECT_EQ(played.said, "Run stopped at t = 0 by input on standard input: writing its final results.\n");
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

TEST(RunOutcome, ALostDisplayIsSaidWithItsName)
{
    testing::internal::CaptureStderr();
    setFinalOutput(finalOutput);
    failRunOnDisplayLoss(":7.0");
    reportRunEnd();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "The window's display \":7.0\" is gone: stopping the run and writing its final results.\n");
    EXPECT_TRUE(runEnded());
    EXPECT_EQ(runExitStatus(), 1);
    resetRunOutcome();
    EXPECT_FALSE(runEnded());
    EXPECT_EQ(runExitStatus(), 0);
}
