/*
 * Creates file loggers whose header records the simulation parameters. Each value becomes one line
 * of text through a shared template, and the lines are collected in a fixed order and passed to
 * the logger together with the caller's columns.
 */
#include "agents/ResultFiles.h"

#include <sstream>

#include "agents/AgentCore.h"
#include "shell/FileLogger.h"
#include "shell/Settings.h"
#include "shell/WholeText.h"
#include "world/DrawableSporeCloud.h"

namespace {

// Takes any type that can be streamed. Each line gets a fresh stream, so no formatting carries
// over and a double starts at the default six significant digits: 0.1234567 is streamed as
// 0.123457.
template <typename Value>
std::string parameterLine(const char* label, const Value& value)
{
    std::ostringstream line;
    line << label << value;
    return wholeText(line);
}

}  // namespace

std::vector<std::string> resultFileParameters()
{
    std::vector<std::string> lines;
    lines.push_back(parameterLine("Agent initial mass: ", AgentCore::getClassInitialMass()));
    lines.push_back(parameterLine("Energy footprint ratio: ", AgentCore::getClassEnergyFootprintRatio()));
    lines.push_back(parameterLine("Agent maximum energy: ", AgentCore::getClassMaximumEnergy()));
    lines.push_back(parameterLine("Agent self-maintainance energy cost per time unit: ",
                                  AgentCore::getClassSelfMaintenanceCost()));
    lines.push_back(parameterLine("Agent maximum force: ", AgentCore::getClassMaximumForce()));
    lines.push_back(parameterLine("Agent maximum speed: ", AgentCore::getClassMaximumSpeed()));
    lines.push_back(parameterLine("Agent integration time step: ", integrationTimeStep));
    lines.push_back(parameterLine("Agent AI time step: ", aiTimeStep));
    lines.push_back(parameterLine("Spore cloud diffusion integration time step: ", sporeCloudTimeStep));
    // Without a spore cloud (no program makes a result file then) the line says so.
    if (sporeCloud)
        lines.push_back(
            parameterLine("Spore cloud diffusion coefficient: ", sporeCloud->getDiffusionCoefficient()));
    else
        lines.push_back("Spore cloud diffusion coefficient: none");
    lines.push_back(parameterLine("World gravity: ", gravity.load()));
    return lines;
}

Logger* newFileLogger(const std::string& name, const std::vector<std::string>& columns)
{
    // The parameter lines are built before the constructor runs, so they are a snapshot: a
    // parameter changed later shows only in loggers made after the change.
    return new Utility::FileLogger(name, columns, resultFileParameters());
}
