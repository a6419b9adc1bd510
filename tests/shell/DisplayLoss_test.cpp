#include "shell/DisplayLoss.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "scheduler/OpenThreadSimulator.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"

// Last: its macros (None, Bool, Status) would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace {

// Its threads can be ended before the process is: the process ends by _exit, and a
// thread sanitizer would report threads left unjoined.
class EndableSimulator : public OpenThreadSimulator
{
public:
    using OpenThreadSimulator::endThreads;
};

std::atomic<int> heartbeats{0};
void heartbeat() { ++heartbeats; }

// Says whether it ran after the simulation loop had ended and its ring was cleared.
void finalOutput()
{
    const bool stopped = !simulator->isRunning() && simulator->pendingCount() == 0;
    std::fprintf(stderr, stopped ? "final output after the loop\n" : "final output while the loop runs\n");
    static_cast<EndableSimulator*>(simulator)->endThreads();
}

// Xlib's call of its I/O error handler, made on this thread (the viewer's).
void loseTheDisplay()
{
    catchDisplayLoss();
    XIOErrorHandler handler = XSetIOErrorHandler(nullptr);
    handler(nullptr);
    std::fprintf(stderr, "the handler returned\n");
}

// The X server goes away while the simulation runs in its own thread.
void loseTheDisplayMidRun()
{
    static EndableSimulator scheduler;
    simulator = &scheduler;
    batchMode = false;
    scheduler.setTimeRatio(1.0);
    scheduler.postAt(0.0, new Simulator::StaticCyclicDispatcher(heartbeat, 0.01));
    scheduler.postAt(1000.0, new Simulator::StaticCyclicDispatcher(heartbeat, 1.0));
    scheduler.start(true);
    while (heartbeats < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    setFinalOutput(finalOutput);
    loseTheDisplay();
}

}  // namespace

TEST(DisplayLossDeathTest, StopsTheSimulationThenWritesTheFinalOutputAndEndsWithStatus1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loseTheDisplayMidRun(), testing::ExitedWithCode(1),
                "is gone: stopping the run and writing its final results\\.\nfinal output after the loop\n"
                "The results of this run are incomplete: see above\\.\n$");
}

TEST(DisplayLossDeathTest, WithoutAFinalOutputSaysThatTheProgramEndsWithStatus1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    simulator = nullptr;
    setFinalOutput(nullptr);
    EXPECT_EXIT(loseTheDisplay(), testing::ExitedWithCode(1), "is gone: the program ends\\.\n$");
}

namespace {
int finalOutputs = 0;
void countedFinalOutput()
{
    ++finalOutputs;
    std::fprintf(stderr, "final output %d\n", finalOutputs);
}

// A complete run whose program has ended, then the display goes (as the window's
// connections close at exit).
void loseTheDisplayAfterTheRun()
{
    simulator = nullptr;
    setFinalOutput(countedFinalOutput);
    reportRunEnd();
    const int status = endProgram();
    std::fprintf(stderr, "ended with %d\n", status);
    loseTheDisplay();
}
}  // namespace

TEST(DisplayLossDeathTest, OnceTheRunHasEndedKeepsItsStatusAndWritesNoFinalOutputAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        loseTheDisplayAfterTheRun(), testing::ExitedWithCode(0),
        "^final output 1\nended with 0\nThe window's display \"[^\"]*\" is gone: the program ends\\.\n$");
}
