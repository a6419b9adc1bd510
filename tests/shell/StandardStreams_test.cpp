// The standard streams: reopened when closed at start, and never fatal to write. Each case
// changes process-wide descriptors and signals, so it runs in a child process of its own.
#include "shell/StandardStreams.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs body in a forked child; returns its wait status.
template <class Body>
int inChild(Body body)
{
    // Text still buffered at the fork would exist in both processes and could be written twice.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    // _exit keeps the child from returning into the test runner and from running the parent's exit
    // handlers.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Compares device numbers, so it doesn't matter by which path the descriptor was opened. st_rdev
// has a meaning only for device files, hence the S_ISCHR test before it.
bool isDevNull(int descriptor)
{
    struct stat seen, null;
    return fstat(descriptor, &seen) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(seen.st_mode) &&
           seen.st_rdev == null.st_rdev;
}

// Ends at end of file, which a pipe reports only once every write end is closed: callers close
// their own first.
std::string readAll(int descriptor)
{
    std::string text;
    char buffer[512];
    ssize_t count;
    while ((count = read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, count);
    return text;
}

}  // namespace

TEST(StandardStreams, EachClosedOneIsOpenedOnDevNullBeforeAnythingElseTakesItsNumber)
{
    const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {0, 1}, {0, 1, 2}, {1, 2}};
    for (const std::vector<int>& closed : closedSets) {
        const int status = inChild([&] {
            // A closed 2 leaves nothing to report on: the child says its verdict by status.
            for (int descriptor : closed) close(descriptor);
            guardStandardStreams();
            // The exit status names the culprit: 12 means that descriptor 2 isn't on /dev/null.
            for (int descriptor : closed)
                if (!isDevNull(descriptor)) return 10 + descriptor;
            if (fcntl(0, F_GETFL) == -1 || (fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) return 20;
            // open takes the lowest free number, so a result of 2 or less shows that a standard
            // number was still free.
            const int next = open("/dev/null", O_RDONLY);
            return next > 2 ? 0 : 30;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << closed.size() << " closed, starting with " << closed[0] << ": wait status " << status;
    }
}

TEST(StandardStreams, AnOpenStreamIsLeftAsItIs)
{
    const int status = inChild([] {
        int ends[2];
        if (pipe(ends) != 0) return 1;
        // A pipe is told apart from /dev/null by its file type, so a replaced descriptor 1 would
        // show below.
        dup2(ends[1], 1);
        guardStandardStreams();
        struct stat seen;
        return fstat(1, &seen) == 0 && S_ISFIFO(seen.st_mode) ? 0 : 2;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

TEST(StandardStreams, AFailedLineIsSaidOnceAndTheProgramGoesOn)
{
    // Standard output into a pipe without reader (as after `| head -1`), or onto a full
    // device; standard error into a pipe the test reads.
    const struct
    {
        const char* name;
        // The system's error text for EPIPE or ENOSPC, expected in parentheses in the message.
        const char* reason;
    } cases[] = {{"pipe", "Broken pipe"}, {"full", "No space left on device"}};
    for (const auto& c : cases) {
        int errors[2];
        ASSERT_EQ(pipe(errors), 0);
        const std::string target = c.name;
        const int status = inChild([&] {
            close(errors[0]);
            // Redirected before the guard runs, so that whatever the child reports lands in the
            // pipe the parent reads.
            dup2(errors[1], 2);
            if (target == "pipe") {
                int ends[2];
                if (pipe(ends) != 0) return 1;
                dup2(ends[1], 1);
                // This pipe was made in the child, so no other process holds its read end; with it
                // closed, writing to descriptor 1 raises SIGPIPE or fails with EPIPE.
                close(ends[0]);
                close(ends[1]);
            } else {
                // Opening /dev/full works; it is each write that fails, with ENOSPC.
                const int full = open("/dev/full", O_WRONLY);
                if (full < 0) return 1;
                dup2(full, 1);
            }
            guardStandardStreams();
            // Several failing lines, then one through stdio and a final check, give a repeated
            // message every chance to appear.
            for (int i = 0; i < 3; ++i) printLine("line " + std::to_string(i));
            std::printf("a line of another writer\n");
            std::fflush(stdout);
            checkStandardOutput();
            return 0;  // not killed by SIGPIPE
        });
        // Without this the parent would hold a write end itself and readAll would never return.
        close(errors[1]);
        const std::string said = readAll(errors[0]);
        close(errors[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": wait status " << status;
        const std::string expected = std::string("Can't write to standard output (") + c.reason + ")";
        // Position 0: nothing may come before the message, and silence fails too, as find then
        // gives npos.
        EXPECT_EQ(said.find(expected), 0u) << c.name << ": " << said;
        // The search starts at 1 to pass over the message just matched at 0.
        EXPECT_EQ(said.find("Can't write", 1), std::string::npos)
            << c.name << ": said more than once: " << said;
    }
}

TEST(StandardStreams, AFailureOfAnotherWritersLineIsSaidWithoutAReason)
{
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const int status = inChild([&] {
        close(errors[0]);
        dup2(errors[1], 2);
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
        guardStandardStreams();
        // std::endl flushes, so the write has already failed when the first check runs.
        std::cout << "the spore cloud's line" << std::endl;
        checkStandardOutput();
        // The second call must stay silent about a failure already told.
        checkStandardOutput();
        return 0;
    });
    close(errors[1]);
    const std::string said = readAll(errors[0]);
    close(errors[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    // A colon follows directly where the case of printLine has the reason in parentheses.
    EXPECT_EQ(said.find("Can't write to standard output: "), 0u) << said;
    EXPECT_EQ(said.find("Can't write", 1), std::string::npos) << said;
}
