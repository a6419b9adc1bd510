#include "shell/FileLogger.h"

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "shell/Random.h"
#include "shell/RunOutcome.h"

namespace Utility {

namespace {

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// The commented header with the seed and the given parameter lines, the empty line and
// the column line.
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
    return out.str();
}

}  // namespace

std::string FileLogger::fileName(const std::string& name)
{
    return name + "_" + std::to_string(randomSeed) + ".txt";
}

FileLogger::FileLogger(const std::string& name, const std::vector<std::string>& columns,
                       const std::vector<std::string>& parameters)
    : Logger(name, columns), path(fileName(name))
{
    // Exclusive creation: a run never truncates a result file that is already there.
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int error = errno;
        std::cerr << "Can't create result file " << path << ": " << reason(error);
        std::error_code ignored;
        if (error == EEXIST && std::filesystem::is_regular_file(path, ignored))
            std::cerr << " (it is kept as it is: runs started in the same second share their seed and their "
                         "file names)";
        std::cerr << std::endl;
        failRun();
        return;
    }

    // A header that cannot be built (memory has run out) takes the file away again: a
    // start-up that fails leaves no result file behind.
    try {
        writeLine(headerText(columns, parameters));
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
    std::ostringstream out;
    for (std::size_t i = 0; i < size(); ++i) {
        if (i) out << ' ';
        out << (*this)[i];
    }
    out << '\n';
    writeLine(out.str());
}

void FileLogger::discard()
{
    if (descriptor < 0) return;
    ::close(descriptor);
    descriptor = -1;
    ::unlink(path.c_str());
}

void FileLogger::writeLine(const std::string& text)
{
    if (!good()) return;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + done, text.size() - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            reportWriteFailure(count < 0 ? errno : EIO);
            return;
        }
    }
    wholeLinesLength += static_cast<off_t>(text.size());
}

void FileLogger::reportWriteFailure(int error)
{
    failed = true;
    // A torn line would make the last row unreadable: the file keeps its whole lines.
    if (::ftruncate(descriptor, wholeLinesLength) != 0) {
        // A device cannot be cut back; what reached it stays.
    }
    std::cerr << "Can't write result file " << path << ": " << reason(error) << std::endl;
    failRun();
}

}  // namespace Utility
