#include "shell/RunModes.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scheduler/OpenThreadSimulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "shell/StopSignals.h"
#include "support/ProgramWideValues.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Puts a descriptor on standard input for the life of the object (-1: none, 0 closed).
class StandardInput
{
public:
    explicit StandardInput(int descriptor) : saved(dup(0))
    {
        if (descriptor >= 0)
            dup2(descriptor, 0);
        else
            close(0);
    }
    ~StandardInput()
    {
        dup2(saved, 0);
        close(saved);
    }

private:
    int saved;
};

class Pipe
{
public:
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe()
    {
        closeReader();
        closeWriter();
    }
    int reader() const { return ends[0]; }
    int writer() const { return ends[1]; }
    void closeReader() { closeEnd(0); }
    void closeWriter() { closeEnd(1); }

private:
    void closeEnd(int which)
    {
        if (ends[which] >= 0) close(ends[which]);
        ends[which] = -1;
    }
    int ends[2] = {-1, -1};
};

// Counts how often the simulation loop ran it: a sign of life of the run.
std::atomic<int> heartbeats{0};
void heartbeat() { ++heartbeats; }

// The program's own stop rule.
std::atomic<bool> stopRuleRan{false};
void stopRule()
{
    stopRuleRan = true;
    simulator->stop(false);
}

// Still pending when the run ends: the cleared ring must not delete it.
class PendingItem : public Simulator::GenericDispatcher
{
public:
    explicit PendingItem(bool& deleted) : deleted(deleted) {}
    ~PendingItem() override { deleted = true; }
    bool& deleted;
};

// A batch run paced at one simulated time unit per real second.
class BatchRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        heartbeats = 0;
        stopRuleRan = false;
        programWide.take();
        batchMode = true;
        simulator = &scheduler;
        scheduler.setTimeRatio(1.0);
        scheduler.postAt(0.0, beating = new Simulator::StaticCyclicDispatcher(heartbeat, 0.05));
        scheduler.postAt(1000.0, pending = new PendingItem(pendingDeleted));
    }
    void TearDown() override
    {
        resetRunOutcome();
        programWide.restore();
        // Forgotten by the cleared ring; the loop has ended, so nothing else holds them.
        if (!pendingDeleted) delete pending;
        delete beating;
    }

    OpenThreadSimulator scheduler;
    Simulator::GenericDispatcher* beating = nullptr;
    PendingItem* pending = nullptr;
    bool pendingDeleted = false;
    ProgramWideValues programWide;
};

TEST_F(BatchRun, ALineWrittenIntoThePipeStopsTheRunAndStaysUnread)
{
    Pipe input;
    StandardInput redirect(input.reader());
    const char line[] = "stop\n";
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const ssize_t length = static_cast<ssize_t>(std::strlen(line));
        EXPECT_EQ(write(input.writer(), line, length), length);
    });

    const Clock::time_point start = Clock::now();
    testing::internal::CaptureStderr();
    runMainLoop();
    const std::string said = testing::internal::GetCapturedStderr();
    const double elapsed = secondsSince(start);
    typist.join();

    // Said with the time the run stopped at, and told apart from a complete run.
    EXPECT_EQ(said.find("Run stopped at t = "), 0u) << said;
    EXPECT_NE(said.find(" by input on standard input"), std::string::npos) << said;
    const double stoppedAt = std::atof(said.c_str() + std::strlen("Run stopped at t = "));
    EXPECT_GE(stoppedAt, 0.9);
    EXPECT_LE(stoppedAt, scheduler.getTime());
    EXPECT_EQ(runExitStatus(), inputStopExitStatus);
    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 1.6);  // one 200 ms slice after the line, with room for a slow host
    EXPECT_GT(heartbeats.load(), 5);
    EXPECT_FALSE(scheduler.isRunning());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_FALSE(pendingDeleted);
    int waiting = 0;
    ASSERT_EQ(ioctl(input.reader(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, static_cast<int>(std::strlen(line)));
}

TEST_F(BatchRun, InputWaitingBeforeTheLoopBeginsStillStopsIt)
{
    Pipe input;
    const char line[] = "q\n";
    ASSERT_EQ(write(input.writer(), line, 2), 2);
    StandardInput redirect(input.reader());
    Simulator::GenericDispatcher* lateRule = new Simulator::StaticDispatcher(stopRule);
    scheduler.postAt(5.0, lateRule);

    const Clock::time_point start = Clock::now();
    runMainLoop();

    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_FALSE(stopRuleRan);
    if (!stopRuleRan) delete lateRule;  // cleared with the ring, not deleted
    int waiting = 0;
    ASSERT_EQ(ioctl(input.reader(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 2);
}

TEST_F(BatchRun, QuietInputLeavesTheRunToItsStopRuleAndTheWatcherEndsWithinASlice)
{
    Pipe input;  // open for writing, nothing written
    StandardInput redirect(input.reader());
    scheduler.postAt(0.5, new Simulator::StaticDispatcher(stopRule));

    const Clock::time_point start = Clock::now();
    runMainLoop();
    const double elapsed = secondsSince(start);

    EXPECT_TRUE(stopRuleRan);
    EXPECT_GE(elapsed, 0.45);
    EXPECT_LT(elapsed, 1.1);
    EXPECT_FALSE(scheduler.isRunning());
    EXPECT_FALSE(pendingDeleted);
}

namespace {
// Throws on the loop's thread, as an allocation that fails there.
class OutOfMemory : public Simulator::GenericDispatcher
{
public:
    bool dispatch(Simulator*) const override { throw std::bad_alloc(); }
};
}  // namespace

TEST_F(BatchRun, AnItemThatThrowsEndsTheRunWhichIsSaidWithItsTimeAndMarkedFailed)
{
    Pipe input;  // quiet
    StandardInput redirect(input.reader());
    auto* failing = new OutOfMemory;
    scheduler.postAt(0.25, failing);
    auto* lateRule = new Simulator::StaticDispatcher(stopRule);
    scheduler.postAt(0.5, lateRule);

    testing::internal::CaptureStderr();
    runMainLoop();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(stopRuleRan);  // the run ended at the failure
    EXPECT_NE(said.find("The run failed at t = 0.25 in a scheduled item: out of memory."), std::string::npos)
        << said;
    EXPECT_TRUE(runFailed());
    EXPECT_EQ(runExitStatus(), 1);
    EXPECT_FALSE(scheduler.isRunning());
    delete failing;   // left to its poster by the failed loop
    delete lateRule;  // cleared with the ring, not deleted
}

// Input at end of file, or none at all, must not end the run: it stops by its own rule.
struct EndedInput
{
    const char* name;
    int (*open)(Pipe& pipe);  // the descriptor to put on standard input, -1 for none
};

void PrintTo(const EndedInput& input, std::ostream* os) { *os << input.name; }

const EndedInput endedInputs[] = {
    {"DevNull", [](Pipe&) { return ::open("/dev/null", O_RDONLY); }},
    {"PipeWithoutWriter",
     [](Pipe& pipe) {
         pipe.closeWriter();
         return dup(pipe.reader());
     }},
    {"EmptyFile",
     [](Pipe&) {
         char name[] = "/tmp/runmodes-stdin-XXXXXX";
         const int descriptor = mkstemp(name);
         unlink(name);
         return descriptor;
     }},
    {"Closed", [](Pipe&) { return -1; }},
};

class BatchRunAtEndOfInput : public BatchRun, public ::testing::WithParamInterface<EndedInput>
{
};

TEST_P(BatchRunAtEndOfInput, RunsOnUntilItsOwnStopRule)
{
    Pipe pipe;
    const int descriptor = GetParam().open(pipe);
    {
        StandardInput redirect(descriptor);
        scheduler.postAt(0.7, new Simulator::StaticDispatcher(stopRule));

        const Clock::time_point start = Clock::now();
        runMainLoop();
        const double elapsed = secondsSince(start);

        EXPECT_TRUE(stopRuleRan);
        EXPECT_GE(elapsed, 0.65);
        EXPECT_GT(heartbeats.load(), 5);
        EXPECT_FALSE(pendingDeleted);
    }
    if (descriptor >= 0) close(descriptor);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BatchRunAtEndOfInput, ::testing::ValuesIn(endedInputs),
                         [](const ::testing::TestParamInfo<EndedInput>& info) {
                             return std::string(info.param.name);
                         });

// The stop signals' handlers for the life of the object, put back to their defaults
// afterwards.
class CaughtStopSignals
{
public:
    CaughtStopSignals() { catchStopSignals(); }
    ~CaughtStopSignals()
    {
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) std::signal(number, SIG_DFL);
        resetRunOutcome();
    }
};

TEST_F(BatchRun, AStopSignalStopsTheRunAtEndOfInputEvenBeforeTheLoopBegins)
{
    // Standard input at end of file: only the signal can stop the run before its rule.
    const int devNull = ::open("/dev/null", O_RDONLY);
    {
        StandardInput redirect(devNull);
        CaughtStopSignals caught;
        Simulator::GenericDispatcher* lateRule = new Simulator::StaticDispatcher(stopRule);
        scheduler.postAt(5.0, lateRule);
        std::raise(SIGTERM);  // during start-up, before the loop runs

        const Clock::time_point start = Clock::now();
        runMainLoop();

        EXPECT_LT(secondsSince(start), 1.0);
        EXPECT_FALSE(stopRuleRan);
        if (!stopRuleRan) delete lateRule;  // cleared with the ring, not deleted
        EXPECT_EQ(runExitStatus(), 128 + SIGTERM);
    }
    close(devNull);
}

TEST(BatchRunWithoutSimulator, StartsAndCancelsTheWatcherAndReturns)
{
    Pipe input;
    StandardInput redirect(input.reader());
    batchMode = true;
    const Clock::time_point start = Clock::now();
    runMainLoop();
    EXPECT_LT(secondsSince(start), 0.6);
    batchMode = false;
}

}  // namespace

namespace {

// The window's frames without a window: each frame waits a millisecond; one may throw,
// as an allocation in the update traversal that fails. Closes itself after many frames.
class ScriptedFrames : public EventQueueViewer
{
public:
    void frame(double = USE_REFERENCE_TIME) override
    {
        if (++frames == throwAt) throw std::bad_alloc();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (frames >= closeAt) setDone(true);
    }
    int frames = 0;
    int throwAt = -1;
    int closeAt = 20000;  // about 20 s
};

}  // namespace

// Interactive: the loop on its own thread, the frames on this one.
class WindowRun : public BatchRun
{
protected:
    void SetUp() override
    {
        BatchRun::SetUp();
        batchMode = false;
        frames = new ScriptedFrames;
        viewer = frames.get();
    }
    void TearDown() override
    {
        viewer = nullptr;
        BatchRun::TearDown();
    }
    osg::ref_ptr<ScriptedFrames> frames;
};

TEST_F(WindowRun, AFailureOnEitherThreadEndsTheFramesAndIsSaidWithWhere)
{
    // Memory that runs out fails both threads at once: one failure is said, once.
    const struct
    {
        const char* where;  // null: either
        int throwAt;        // frame that throws, or -1
        bool itemThrows;
    } cases[] = {{"the window's frame", 100, false}, {"a scheduled item", -1, true}, {nullptr, 250, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where ? c.where : "both");
        resetRunOutcome();
        frames->frames = 0;
        frames->throwAt = c.throwAt;
        OutOfMemory* failing = c.itemThrows ? new OutOfMemory : nullptr;
        if (failing) scheduler.postAt(scheduler.getTime() + 0.25, failing);

        testing::internal::CaptureStderr();
        runMainLoop();
        const std::string said = testing::internal::GetCapturedStderr();

        if (c.where) {
            EXPECT_NE(said.find(std::string(" in ") + c.where + ": out of memory."), std::string::npos)
                << said;
        }
        const std::size_t first = said.find("The run failed at t = ");
        EXPECT_NE(first, std::string::npos) << said;
        EXPECT_EQ(said.find("The run failed", first + 1), std::string::npos) << said;
        EXPECT_TRUE(runFailed());
        EXPECT_EQ(runExitStatus(), 1);
        EXPECT_FALSE(scheduler.isRunning());  // the loop thread was stopped and waited for
        EXPECT_LT(frames->frames, 5000);      // the frames did not wait for the window to close
        if (c.throwAt > 0 && !c.itemThrows) {
            EXPECT_EQ(frames->frames, c.throwAt);
        }
        delete failing;  // left to its poster by the failed loop
    }
}
