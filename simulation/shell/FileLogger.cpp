#include "shell/FileLogger.h"

#include <iostream>

#include "agents/AgentCore.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/DrawableSporeCloud.h"

namespace Utility {

std::string FileLogger::fileName(const std::string& name)
{
    return name + "_" + std::to_string(randomSeed) + ".txt";
}

FileLogger::FileLogger(const std::string& name, const std::vector<std::string>& columns)
    : Logger(name, columns), stream(new std::ofstream(fileName(name), std::ios::out | std::ios::trunc))
{
    if (!*stream) {
        // The run goes on, but whoever reads the results must know this table is missing.
        std::cerr << "Can't open result file " << fileName(name) << std::endl;
    }
    std::ostream& out = *stream;
    out << "# Ovrane - trellum v0.2 experiment result file." << std::endl;
    out << "# The following parameters were used:" << std::endl;
    out << "#   Random seed: " << randomSeed << std::endl;
    out << "#   Agent initial mass: " << AgentCore::getClassInitialMass() << std::endl;
    out << "#   Energy footprint ratio: " << AgentCore::getClassEnergyFootprintRatio() << std::endl;
    out << "#   Agent maximum energy: " << AgentCore::getClassMaximumEnergy() << std::endl;
    out << "#   Agent self-maintainance energy cost per time unit: "
        << AgentCore::getClassSelfMaintenanceCost() << std::endl;
    out << "#   Agent maximum force: " << AgentCore::getClassMaximumForce() << std::endl;
    out << "#   Agent maximum speed: " << AgentCore::getClassMaximumSpeed() << std::endl;
    out << "#   Agent integration time step: " << integrationTimeStep << std::endl;
    out << "#   Agent AI time step: " << aiTimeStep << std::endl;
    out << "#   Spore cloud diffusion integration time step: " << sporeCloudTimeStep << std::endl;
    // Without a spore cloud (no program makes a result file then) the line says so.
    out << "#   Spore cloud diffusion coefficient: ";
    if (sporeCloud)
        out << sporeCloud->getDiffusionCoefficient();
    else
        out << "none";
    out << std::endl;
    out << "#   World gravity: " << gravity.load() << std::endl;
    out << "# All other parameters have their default values in v0.2 of the project" << std::endl;
    out << std::endl;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out << ' ';
        out << columns[i];
    }
    out << std::endl;
}

FileLogger::~FileLogger()
{
    stream->close();
    delete stream;
}

void FileLogger::logRow()
{
    std::ostream& out = *stream;
    for (std::size_t i = 0; i < size(); ++i) {
        if (i) out << ' ';
        out << (*this)[i];
    }
    out << std::endl;
}

}  // namespace Utility

Logger* newFileLogger(const std::string& name, const std::vector<std::string>& columns)
{
    return new Utility::FileLogger(name, columns);
}
