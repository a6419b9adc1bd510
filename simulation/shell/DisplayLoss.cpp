#include "shell/DisplayLoss.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <X11/Xlib.h>
#include <unistd.h>

#include "scheduler/Simulator.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"

namespace {

std::atomic<void (*)()> registeredFinalOutput{nullptr};
std::atomic<bool> ending{false};

// Long enough for any one dispatched item (a spore-cloud commit takes milliseconds).
constexpr std::chrono::seconds loopStopLimit(30);

struct LoopStop
{
    std::mutex mutex;
    std::condition_variable ended;
    bool stopped = false;
};

void clearAndStop()
{
    simulator->clear();
    simulator->stop(true);
}

// True once no simulation loop runs. The stop is waited for on a thread of its own, so that
// this thread can give up after loopStopLimit.
bool stopSimulation()
{
    if (!simulator) return true;
    auto stop = std::make_shared<LoopStop>();
    try {
        std::thread([stop] {
            clearAndStop();
            std::lock_guard<std::mutex> lock(stop->mutex);
            stop->stopped = true;
            stop->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        clearAndStop();  // no thread to be had: wait here, without a bound
        return true;
    }
    std::unique_lock<std::mutex> lock(stop->mutex);
    return stop->ended.wait_for(lock, loopStopLimit, [&stop] { return stop->stopped; });
}

int onDisplayLost(Display* display)
{
    // A second X call that fails meanwhile (another connection of the window) waits for
    // the first one's _exit.
    if (ending.exchange(true))
        for (;;) pause();

    const char* name = display ? DisplayString(display) : std::getenv("DISPLAY");
    void (*finalOutput)() = registeredFinalOutput.load();
    std::cerr << "The window's display \"" << (name ? name : "") << "\" is gone: "
              << (finalOutput ? "stopping the run and writing its final results." : "the program ends.")
              << std::endl;
    failRun();
    if (!stopSimulation())
        std::cerr << "The simulation did not stop within " << loopStopLimit.count()
                  << " s: the final results are not written." << std::endl;
    else if (finalOutput)
        finalOutput();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(1);
}

}  // namespace

void catchDisplayLoss() { XSetIOErrorHandler(onDisplayLost); }

void setDisplayLossFinalOutput(void (*finalOutput)()) { registeredFinalOutput = finalOutput; }
