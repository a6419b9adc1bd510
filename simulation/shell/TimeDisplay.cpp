/*
 * Switches the simulated clock on and off, and writes the texts of the clock and of the
 * performance meter. The clock's handle doubles as its on/off state, so each toggle either cancels
 * the posted item or posts a new one.
 */
#include "shell/TimeDisplay.h"

#include <cmath>
#include <sstream>

#include "shell/Messages.h"
#include "shell/Settings.h"
#include "shell/WholeText.h"

Simulator::GenericDispatcher* timeDisplayDispatcher = nullptr;
Simulator::GenericDispatcher* performanceTimerDispatcher = nullptr;
std::atomic<bool> performanceTimerRestart{true};
PerformanceTimerStart performanceTimerStart;

namespace {
const int timeCorner = 3;
const int meterCorner = 2;
const double timeDisplayPeriod = 1.0;  // simulated time units
}  // namespace

void toggleTimeDisplay()
{
    if (!simulator) return;
    if (timeDisplayDispatcher) {
        // Cancelled before the corner is emptied: a run between the two would write the time back.
        simulator->cancel(timeDisplayDispatcher);
        printMessage("", timeCorner, echoMessages);
        timeDisplayDispatcher = nullptr;
        return;
    }
    // At time 3.4 the first text comes at 4; at exactly 3.0 it also comes at 4, not at once.
    const double firstTime = std::trunc(simulator->getTime() + 1.0);
    timeDisplayDispatcher =
        simulator->postAt(firstTime, new Simulator::StaticCyclicDispatcher(showTime, timeDisplayPeriod));
}

void showTime()
{
    std::ostringstream text;
    text << "Time: " << simulator->getTime();
    printMessage(wholeText(text), timeCorner, echoMessages);
}

void showTimeAdvance()
{
    // The first run has no span to divide by. Later, 5 simulated units over 2 real seconds give
    // ratio=2.5.
    if (performanceTimerRestart) {
        performanceTimerRestart = false;
        performanceTimerStart.realTime = simulator->getRealTime();
        performanceTimerStart.simulatedTime = simulator->getTime();
        return;
    }
    const double real = simulator->getRealTime() - performanceTimerStart.realTime;
    const double simu = simulator->getTime() - performanceTimerStart.simulatedTime;
    std::ostringstream text;
    text << "Time advance: real:" << real << ", simu:" << simu << ", ratio=" << simu / real;
    printMessage(wholeText(text), meterCorner, echoMessages);
}
