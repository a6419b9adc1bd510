#include "shell/TimeDisplay.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "scheduler/Simulator.h"
#include "shell/Messages.h"
#include "shell/Settings.h"
#include "support/ProgramWideValues.h"

namespace {

// Without a viewer there are no corner texts: every message goes to standard output,
// where the tests read it. Which corner a text goes to is checked by the window test.

// The base scheduler, stepped by hand, with a real clock that the test sets.
class ManualClockSimulator : public Simulator
{
public:
    double getRealTime() override { return realSeconds; }
    double realSeconds = 0.0;
};

class TimeDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        programWide.take();
        viewer = nullptr;
        use(new ManualClockSimulator);
    }
    void TearDown() override
    {
        switchEverythingOff();
        programWide.restore();
    }

    void use(ManualClockSimulator* fresh)
    {
        switchEverythingOff();
        scheduler.reset(fresh);
        simulator = fresh;
    }
    void switchEverythingOff()
    {
        testing::internal::CaptureStdout();
        if (timeDisplayDispatcher) toggleTimeDisplay();
        testing::internal::GetCapturedStdout();
        if (performanceTimerDispatcher) switchMeterOff();
        performanceTimerRestart = true;
    }

    // What the keyboard's M does.
    void switchMeterOn()
    {
        performanceTimerRestart = true;
        performanceTimerDispatcher =
            simulator->postNow(new Simulator::StaticCyclicDispatcher(showTimeAdvance, 5.0));
    }
    void switchMeterOff()
    {
        simulator->cancel(performanceTimerDispatcher);
        performanceTimerDispatcher = nullptr;
    }

    // Steps the next item with the real clock at realSeconds; returns the messages.
    std::string meterStep(double realSeconds)
    {
        scheduler->realSeconds = realSeconds;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(scheduler->step());
        return testing::internal::GetCapturedStdout();
    }
    // Runs every item up to time; returns the messages.
    std::string runUntil(double time)
    {
        testing::internal::CaptureStdout();
        scheduler->runUntil(time);
        return testing::internal::GetCapturedStdout();
    }
    static std::string toggled()
    {
        testing::internal::CaptureStdout();
        toggleTimeDisplay();
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<ManualClockSimulator> scheduler;
    ProgramWideValues programWide;
};

TEST_F(TimeDisplayTest, ClockShowsEveryWholeTimeUnitFromTheNextOne)
{
    struct Case
    {
        double switchedOnAt;
        int firstText;
    };
    const Case cases[] = {{3.7, 4}, {3.0, 4}, {0.0, 1}, {0.25, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switchedOnAt);
        use(new ManualClockSimulator);
        scheduler->runUntil(c.switchedOnAt);
        EXPECT_EQ(toggled(), "");
        ASSERT_NE(timeDisplayDispatcher, nullptr);
        for (int k = 0; k < 3; ++k) {
            testing::internal::CaptureStdout();
            ASSERT_TRUE(scheduler->step());
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      "Time: " + std::to_string(c.firstText + k) + "\n");
            EXPECT_DOUBLE_EQ(scheduler->getTime(), c.firstText + k);
        }
    }
}

TEST_F(TimeDisplayTest, SwitchingTheClockOffEmptiesItsTextAtOnceAndForGood)
{
    toggleTimeDisplay();
    EXPECT_EQ(runUntil(2.5), "Time: 1\nTime: 2\n");

    EXPECT_EQ(toggled(), "\n");  // the empty text
    EXPECT_EQ(timeDisplayDispatcher, nullptr);
    EXPECT_EQ(runUntil(10.0), "");

    // On again: from the next whole unit after the current time.
    toggleTimeDisplay();
    EXPECT_EQ(runUntil(12.0), "Time: 11\nTime: 12\n");
}

TEST_F(TimeDisplayTest, ClockDoesNothingWithoutASimulator)
{
    simulator = nullptr;
    EXPECT_EQ(toggled(), "");
    EXPECT_EQ(timeDisplayDispatcher, nullptr);
}

TEST_F(TimeDisplayTest, MeterReportsTotalsSinceItWasSwitchedOnPausesIncluded)
{
    scheduler->runUntil(2.0);
    switchMeterOn();
    // The first run, at once, only records the start.
    EXPECT_EQ(meterStep(100.0), "");
    EXPECT_FALSE(performanceTimerRestart);
    EXPECT_DOUBLE_EQ(performanceTimerStart.realTime, 100.0);
    EXPECT_DOUBLE_EQ(performanceTimerStart.simulatedTime, 2.0);

    EXPECT_EQ(meterStep(105.0), "Time advance: real:5, simu:5, ratio=1\n");
    EXPECT_DOUBLE_EQ(scheduler->getTime(), 7.0);
    // A pause of 15 real seconds before the next report lowers the mean ratio.
    EXPECT_EQ(meterStep(125.0), "Time advance: real:25, simu:10, ratio=0.4\n");
}

TEST_F(TimeDisplayTest, MeterSwitchedOnAgainStartsANewMeasurement)
{
    switchMeterOn();
    meterStep(10.0);
    meterStep(15.0);
    switchMeterOff();
    EXPECT_EQ(runUntil(20.0), "");

    switchMeterOn();
    EXPECT_EQ(meterStep(300.0), "");
    // Six significant digits, no trailing zeros.
    EXPECT_EQ(meterStep(300.0 + 7.0 / 3.0), "Time advance: real:2.33333, simu:5, ratio=2.14286\n");
}

}  // namespace
