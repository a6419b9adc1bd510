#include "shell/BatchThread.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "scheduler/Simulator.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "shell/StopSignals.h"

namespace Utility {

namespace {

enum class Watched { Quiet, StopAsked, InputEnded };

// Waits at most 200 ms on the stop-signal pipe and, when watching it, on descriptor 0,
// and tells what it found, reading nothing.
Watched waitForStop(bool watchingInput)
{
    pollfd watched[2] = {{watchingInput ? 0 : -1, POLLIN, 0}, {stopSignalDescriptor(), POLLIN, 0}};
    const int ready = poll(watched, 2, 200);
    if (stopSignalNumber() != 0) return Watched::StopAsked;
    if (ready <= 0 || watched[0].revents == 0) return Watched::Quiet;
    if (watched[0].revents & POLLIN) {
        // Readable with no byte waiting is end of file; a descriptor that cannot count
        // its bytes (a device such as /dev/null) cannot tell data from end of file.
        int waiting = 0;
        if (ioctl(0, FIONREAD, &waiting) != 0 || waiting <= 0) return Watched::InputEnded;
        return Watched::StopAsked;
    }
    // POLLHUP without POLLIN: a pipe whose writers are gone; POLLNVAL: descriptor 0 is
    // closed; POLLERR.
    return Watched::InputEnded;
}

// Whether what is typed on the terminal on descriptor 0 is for this program: it is not
// while the terminal's foreground process group is another one (the shell's, when the
// run was started in the background). A terminal that is not the program's controlling
// one cannot tell: it is watched.
bool inTheForeground()
{
    const pid_t foreground = tcgetpgrp(0);
    return foreground < 0 || foreground == getpgrp();
}

}  // namespace

void BatchThread::stopWatching()
{
    std::lock_guard<std::mutex> lock(stopMutex);
    stopped = true;
}

void BatchThread::run()
{
    // End of file on a terminal (Ctrl-D) is not final: a line typed afterwards still
    // stops the run. Elsewhere it is, and only the stop signals are watched from then on.
    const bool terminal = isatty(0) == 1;
    bool watchingInput = true;
    bool inputEndedLastTime = false;
    while (!stopped) {
        // A terminal stays readable at end of file: it is looked at once per slice.
        const bool pausing = terminal && inputEndedLastTime;
        const bool looking = watchingInput && !pausing && (!terminal || inTheForeground());
        const Watched seen = waitForStop(looking);
        inputEndedLastTime = seen == Watched::InputEnded;
        if (seen == Watched::InputEnded && !terminal) watchingInput = false;
        if (seen != Watched::StopAsked) continue;
        // Sent to the background during the wait (Ctrl-Z, then `bg`): what came was typed
        // for the shell.
        if (terminal && stopSignalNumber() == 0 && !inTheForeground()) continue;
        {
            std::lock_guard<std::mutex> lock(stopMutex);
            if (stopped || !simulator) return;
            // A stop request before the loop has begun would be lost (stop posts nothing
            // while the loop is not running): a stop asked for at start-up waits for the
            // loop too.
            if (simulator->isRunning()) {
                if (stopSignalNumber() != 0)
                    recordSignalStop();
                else
                    recordInputStop();
                simulator->stop(false);
                return;
            }
        }
        // What asked for the stop is still there, so the next wait returns at once:
        // pause instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace Utility
