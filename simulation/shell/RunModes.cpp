#include "shell/RunModes.h"

#include <OpenThreads/Thread>

#include "scheduler/Simulator.h"
#include "shell/BatchThread.h"
#include "shell/EventQueueViewer.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"

namespace {

void runBatch()
{
    OpenThreads::Thread::Init();
    Utility::BatchThread watcher;
    watcher.start();
    if (simulator) simulator->start(false);
    watcher.cancel();
    watcher.join();
}

void runInteractive()
{
    if (simulator) simulator->start(true);
    // One frame: events, then the update traversal (which first runs the viewer queue),
    // then drawing, all on this thread. A stop signal ends the frames as closing the
    // window does.
    if (viewer)
        while (!viewer->done() && stopSignalNumber() == 0) viewer->frame();
    reportStopSignal();
}

}  // namespace

void runMainLoop()
{
    if (batchMode)
        runBatch();
    else
        runInteractive();

    if (simulator) {
        simulator->clear();
        simulator->stop(true);
    }
}
