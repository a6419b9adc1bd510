#include "shell/BatchThread.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>

#include "scheduler/Simulator.h"
#include "shell/Settings.h"

namespace Utility {

namespace {

enum class InputState { Quiet, DataWaiting, Unwatchable };

// Waits at most 200 ms on descriptor 0 and tells what it found, reading nothing.
InputState waitOnStandardInput()
{
    pollfd input{0, POLLIN, 0};
    const int ready = poll(&input, 1, 200);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return InputState::Quiet;
    if (ready < 0) return InputState::Unwatchable;
    if (input.revents & POLLIN) {
        // Readable with no byte waiting is end of file; a descriptor that cannot count
        // its bytes (a device such as /dev/null) cannot tell data from end of file.
        int waiting = 0;
        if (ioctl(0, FIONREAD, &waiting) != 0 || waiting <= 0) return InputState::Unwatchable;
        return InputState::DataWaiting;
    }
    // POLLHUP without POLLIN: a pipe whose writers are gone; POLLNVAL: descriptor 0 is
    // closed; POLLERR.
    return InputState::Unwatchable;
}

}  // namespace

int BatchThread::cancel()
{
    std::lock_guard<std::mutex> lock(stopMutex);
    cancelled = true;
    return 0;
}

void BatchThread::run()
{
    while (!cancelled) {
        const InputState state = waitOnStandardInput();
        if (state == InputState::Unwatchable) return;
        if (state == InputState::DataWaiting) {
            {
                std::lock_guard<std::mutex> lock(stopMutex);
                if (cancelled || !simulator) return;
                // A stop request before the loop has begun would be lost (stop posts
                // nothing while the loop is not running): input already waiting at
                // start-up must wait for the loop too.
                if (simulator->isRunning()) {
                    simulator->stop(false);
                    return;
                }
            }
            // The input stays readable, so the next wait returns at once: pause instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace Utility
