#include "shell/RunModes.h"

#include <exception>

#include <OpenThreads/Thread>

#include "scheduler/Simulator.h"
#include "shell/BatchThread.h"
#include "shell/EventQueueViewer.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "shell/StandardStreams.h"
#include "shell/StopSignals.h"

namespace {

void runBatch()
{
    OpenThreads::Thread::Init();
    Utility::BatchThread watcher;
    watcher.start();
    if (simulator) simulator->start(false);
    watcher.stopWatching();
    watcher.join();
}

bool simulationFailed() { return simulator && simulator->hasFailed(); }

double simulatedTime() { return simulator ? simulator->getTime() : 0.0; }

void runInteractive()
{
    if (simulator) simulator->start(true);
    // One frame: events, then the update traversal (which first runs the viewer queue),
    // then drawing, all on this thread. A stop signal, or a failure of the simulation
    // thread's loop, ends the frames as closing the window does.
    if (viewer) {
        while (!viewer->done() && stopSignalNumber() == 0 && !simulationFailed()) {
            try {
                viewer->frame();
            } catch (...) {
                failRunOn("the window's frame", std::current_exception(), simulatedTime());
                break;
            }
            checkStandardOutput();
        }
    }
    recordSignalStop();  // when one ended the frames
}

}  // namespace

void stopSimulation()
{
    if (!simulator) return;
    simulator->clear();
    simulator->stop(true);
}

void runMainLoop()
{
    if (batchMode)
        runBatch();
    else
        runInteractive();
    stopSimulation();
    if (simulationFailed())
        failRunOn("a scheduled item", simulator->getFailure(), simulator->getFailureTime());
    reportRunEnd();
    checkStandardOutput();
}
