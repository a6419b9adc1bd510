#include "shell/DisplayLoss.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <unistd.h>

#include "scheduler/Simulator.h"
#include "shell/ErrorLine.h"
#include "shell/RunModes.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"

namespace {

std::atomic<bool> handling{false};
std::exception_ptr outOfMemoryFailure;  // made before the window is: no memory is needed later

// Long enough for any one dispatched item (a spore-cloud commit takes milliseconds).
constexpr int loopStopLimitSeconds = 30;

struct LoopStop
{
    std::mutex mutex;
    std::condition_variable ended;
    bool stopped = false;
};

// True once no simulation loop runs. The stop is waited for on a thread of its own, so that
// this thread can give up after the limit; without memory for that thread, it is waited
// for here, without a bound.
bool stopSimulationInTime()
{
    if (!simulator) return true;
    try {
        auto stop = std::make_shared<LoopStop>();
        std::thread([stop] {
            stopSimulation();
            std::lock_guard<std::mutex> lock(stop->mutex);
            stop->stopped = true;
            stop->ended.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(stop->mutex);
        return stop->ended.wait_for(lock, std::chrono::seconds(loopStopLimitSeconds),
                                    [&stop] { return stop->stopped; });
    } catch (...) {
        stopSimulation();
        return true;
    }
}

int onDisplayLost(Display* display)
{
    // A second X call that fails meanwhile (another connection of the window) waits for
    // the first one's _exit.
    if (handling.exchange(true))
        for (;;) pause();

    const char* name = display ? DisplayString(display) : std::getenv("DISPLAY");
    // Xlib ends a connection that ran out of memory through this handler too: that is a
    // failure of the run, not a display gone.
    const bool outOfMemory =
        display && xcb_connection_has_error(XGetXCBConnection(display)) == XCB_CONN_CLOSED_MEM_INSUFFICIENT;
    if (runEnded()) {
        if (outOfMemory)
            ErrorLine() << "The window's connection to its display ran out of memory: the program ends.";
        else
            ErrorLine() << "The window's display \"" << (name ? name : "") << "\" is gone: the program ends.";
        _exit(endProgram());
    }
    if (outOfMemory)
        failRunOn("the window's connection to its display", outOfMemoryFailure,
                  simulator ? simulator->getTime() : 0.0);
    else
        failRunOnDisplayLoss(name ? name : "");
    const bool stopped = stopSimulationInTime();
    reportRunEnd();
    if (!stopped) {
        ErrorLine() << "The simulation did not stop within " << loopStopLimitSeconds
                    << " s: the final results are not written.";
        setFinalOutput(nullptr);
    }
    const int status = endProgram();
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

void catchDisplayLoss()
{
    if (!outOfMemoryFailure) outOfMemoryFailure = std::make_exception_ptr(std::bad_alloc());
    XSetIOErrorHandler(onDisplayLost);
}
