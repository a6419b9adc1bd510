#include "shell/FileLogger.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/ErrorLine.h"
#include "shell/NumberText.h"
#include "shell/Random.h"
#include "shell/RunOutcome.h"
#include "shell/WholeText.h"

namespace Utility {

namespace {

// The commented header with the seed and the given parameter lines, the empty line and
// the column line; whole, or std::bad_alloc.
std::string headerText(const std::vector<std::string>& columns, const std::vector<std::string>& parameters)
{
    std::ostringstream out;
    out << "# Ovrane - trellum v0.2 experiment result file.\n";
    out << "# The following parameters were used:\n";
    out << "#   Random seed: " << randomSeed << '\n';
    for (const std::string& parameter : parameters) out << "#   " << parameter << '\n';
    out << "# All other parameters have their default values in v0.2 of the project\n";
    out << '\n';
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out << ' ';
        out << columns[i];
    }
    out << '\n';
    return wholeText(out);
}

}  // namespace

std::string FileLogger::fileName(const std::string& name)
{
    return name + "_" + std::to_string(randomSeed) + ".txt";
}

FileLogger::FileLogger(const std::string& name, const std::vector<std::string>& columns,
                       const std::vector<std::string>& parameters)
    : Logger(name, columns), path(fileName(name)), rowText(columns.size() * numberRoom + 1)
{
    // Exclusive creation: a run never truncates a result file that is already there.
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int error = errno;
        std::error_code ignored;
        const bool kept = error == EEXIST && std::filesystem::is_regular_file(path, ignored);
        ErrorLine()
            << "Can't create result file " << path.c_str() << ": " << std::strerror(error)
            << (kept ? " (it is kept as it is: runs started in the same second share their seed and their "
                       "file names)"
                     : "");
        failRun();
        return;
    }

    // A header that cannot be built (memory has run out) takes the file away again: a
    // start-up that fails leaves no result file behind.
    try {
        const std::string header = headerText(columns, parameters);
        writeLine(header.data(), header.size());
    } catch (...) {
        discard();
        throw;
    }
}

FileLogger::~FileLogger()
{
    if (descriptor >= 0) ::close(descriptor);
}

void FileLogger::logRow()
{
    if (!good()) return;
    char* const first = rowText.data();
    char* const last = first + rowText.size();
    char* end = first;
    for (std::size_t i = 0; i < size(); ++i) {
        if (i) *end++ = ' ';
        end = writeNumber(end, last, (*this)[i]);
    }
    *end++ = '\n';
    writeLine(first, static_cast<std::size_t>(end - first));
}

// Works only on a file this logger created and still has open: when creation failed because the
// name was taken, the descriptor is negative and the other run's file is not unlinked.
void FileLogger::discard()
{
    if (descriptor < 0) return;
    ::close(descriptor);
    // Makes good() false and keeps the destructor from closing the same descriptor number again,
    // which might by then belong to another file.
    descriptor = -1;
    ::unlink(path.c_str());
}

bool FileLogger::checkKept()
{
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || status.st_nlink > 0) return true;
    ErrorLine() << "Result file " << path.c_str()
                << " is lost: it was removed from its folder (or the folder itself) while the run wrote it.";
    failed = true;
    failRun();
    return false;
}

void FileLogger::writeLine(const char* text, std::size_t length)
{
    if (!good()) return;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t count = ::write(descriptor, text + done, length - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            reportWriteFailure(count < 0 ? errno : EIO);
            return;
        }
    }
    wholeLinesLength += static_cast<off_t>(length);
}

void FileLogger::reportWriteFailure(int error)
{
    failed = true;
    // A torn line would make the last row unreadable: the file keeps its whole lines.
    if (::ftruncate(descriptor, wholeLinesLength) != 0) {
        // A device cannot be cut back; what reached it stays.
    }
    ErrorLine() << "Can't write result file " << path.c_str() << ": " << std::strerror(error);
    failRun();
}

}  // namespace Utility
