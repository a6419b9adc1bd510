#include "shell/FileLogger.h"

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "agents/AgentCore.h"
#include "shell/Random.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "world/DrawableSporeCloud.h"

namespace Utility {

namespace {

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// The commented header with the run's main parameters, the empty line and the column line.
std::string headerText(const std::vector<std::string>& columns)
{
    std::ostringstream out;
    out << "# Ovrane - trellum v0.2 experiment result file.\n";
    out << "# The following parameters were used:\n";
    out << "#   Random seed: " << randomSeed << '\n';
    out << "#   Agent initial mass: " << AgentCore::getClassInitialMass() << '\n';
    out << "#   Energy footprint ratio: " << AgentCore::getClassEnergyFootprintRatio() << '\n';
    out << "#   Agent maximum energy: " << AgentCore::getClassMaximumEnergy() << '\n';
    out << "#   Agent self-maintainance energy cost per time unit: "
        << AgentCore::getClassSelfMaintenanceCost() << '\n';
    out << "#   Agent maximum force: " << AgentCore::getClassMaximumForce() << '\n';
    out << "#   Agent maximum speed: " << AgentCore::getClassMaximumSpeed() << '\n';
    out << "#   Agent integration time step: " << integrationTimeStep << '\n';
    out << "#   Agent AI time step: " << aiTimeStep << '\n';
    out << "#   Spore cloud diffusion integration time step: " << sporeCloudTimeStep << '\n';
    // Without a spore cloud (no program makes a result file then) the line says so.
    out << "#   Spore cloud diffusion coefficient: ";
    if (sporeCloud)
        out << sporeCloud->getDiffusionCoefficient();
    else
        out << "none";
    out << '\n';
    out << "#   World gravity: " << gravity.load() << '\n';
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

FileLogger::FileLogger(const std::string& name, const std::vector<std::string>& columns)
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
        writeLine(headerText(columns));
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

Logger* newFileLogger(const std::string& name, const std::vector<std::string>& columns)
{
    return new Utility::FileLogger(name, columns);
}
