#include "shell/RunModes.h"

#include <exception>

#include <OpenThreads/Thread>

#include "scheduler/Simulator.h"
#include "shell/BatchThread.h"
#include "shell/EventQueueViewer.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "shell/StandardStreams.h"

namespace {

void runBatch()
{
    OpenThreads::Thread::Init();
    Utility::BatchThread watcher;
    watcher.start();
    if (simulator) simulator->start(false);
    watcher.cancel();
    watcher.join();
    reportInputStop();
}

bool simulationFailed() { return simulator && simulator->hasFailed(); }

double simulatedTime() { return simulator ? simulator->getTime() : 0.0; }

// An exception that escaped a frame, and the simulated time then.
struct FrameFailure
{
    std::exception_ptr exception;
    double time = 0.0;
};

FrameFailure runInteractive()
{
    FrameFailure failure;
    if (simulator) simulator->start(true);
    // One frame: events, then the update traversal (which first runs the viewer queue),
    // then drawing, all on this thread. A stop signal, or a failure of the simulation
    // thread's loop, ends the frames as closing the window does.
    if (viewer) {
        while (!viewer->done() && stopSignalNumber() == 0 && !simulationFailed()) {
            try {
                viewer->frame();
            } catch (...) {
                failure = {std::current_exception(), simulatedTime()};
                break;
            }
            checkStandardOutput();
        }
    }
    reportStopSignal();
    return failure;
}

}  // namespace

void runMainLoop()
{
    FrameFailure frameFailure;
    if (batchMode)
        runBatch();
    else
        frameFailure = runInteractive();

    if (simulator) {
        simulator->clear();
        simulator->stop(true);
    }
    // Said once the loop has ended, so that marking the run failed posts no stop request
    // into the cleared ring.
    if (frameFailure.exception) failRunOn("the window's frame", frameFailure.exception, frameFailure.time);
    if (simulationFailed())
        failRunOn("a scheduled item", simulator->getFailure(), simulator->getFailureTime());
    checkStandardOutput();
}
