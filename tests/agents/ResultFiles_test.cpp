// The header lines every result file of the experiment records.
#include "agents/ResultFiles.h"

#include <gtest/gtest.h>

#include <memory>

#include "shell/Logger.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "support/ProgramWideValues.h"
#include "support/ScratchDirectory.h"

// Seed and gravity are set before the parameters are read and the logger is made, so both must
// pick up 42 and 16.
TEST(ResultFiles, TheHeaderRecordsTheParametersCurrentAtCreationAfterTheSeed)
{
    // Declared first, so destroyed last, after the logger.
    ScratchDirectory scratch;
    ProgramWideValues programWide;
    programWide.take();
    randomSeed = 42;
    gravity = 16.0;
    const std::vector<std::string> parameters = resultFileParameters();
    std::unique_ptr<Logger> logger(newFileLogger("populations", {"time"}));
    programWide.restore();

    // Fatal on purpose: the loop indexes the 11 labels by parameter number, and a longer list
    // would read past their end.
    ASSERT_EQ(parameters.size(), 11u);
    const char* const labels[] = {"Agent initial mass: ",
                                  "Energy footprint ratio: ",
                                  "Agent maximum energy: ",
                                  "Agent self-maintainance energy cost per time unit: ",
                                  "Agent maximum force: ",
                                  "Agent maximum speed: ",
                                  "Agent integration time step: ",
                                  "Agent AI time step: ",
                                  "Spore cloud diffusion integration time step: ",
                                  "Spore cloud diffusion coefficient: ",
                                  "World gravity: "};
    // Joined into one string, so the search below also proves the order and that no other line
    // comes between.
    std::string block = "#   Random seed: 42\n";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // rfind from position 0 can match only at the start, making this a prefix test that leaves
        // the value free.
        EXPECT_EQ(parameters[i].rfind(labels[i], 0), 0u) << parameters[i];
        block += "#   " + parameters[i] + "\n";
    }
    // No program makes a result file without its spore cloud; a header made without one
    // says so rather than printing a made-up value.
    EXPECT_EQ(parameters[9], "Spore cloud diffusion coefficient: none");
    EXPECT_EQ(parameters[10], "World gravity: 16");
    // The logger is still open here, so the header must reach the file before closing.
    EXPECT_NE(ScratchDirectory::read("populations_42.txt").find(block), std::string::npos);
}
