#include "shell/StandardStreams.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> outputFailureSaid{false};

// error: the system's reason, 0 when it is not known (the failed write was someone
// else's).
void sayOutputFailure(int error)
{
    if (outputFailureSaid.exchange(true)) return;
    std::cerr << "Can't write to standard output";
    if (error != 0) std::cerr << " (" << std::strerror(error) << ")";
    std::cerr << ": the program's messages are lost from here on; the run goes on and writes its result "
                 "files as usual."
              << std::endl;
}

bool standardOutputFailed() { return !std::cout.good() || std::ferror(stdout) != 0; }

}  // namespace

void guardStandardStreams()
{
    // Opened in order, each takes the lowest free number: the closed one.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            ::close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void printLine(const std::string& line)
{
    const bool wasGood = !standardOutputFailed();
    std::cout << line << std::endl;
    // The reason is the failed flush's own only when this line was the first to fail.
    const int error = errno;
    if (standardOutputFailed()) sayOutputFailure(wasGood ? error : 0);
}

void checkStandardOutput()
{
    // The scene graph's notices are written without a flush: they would fail unseen at
    // exit.
    std::fflush(stdout);
    if (standardOutputFailed()) sayOutputFailure(0);
}
