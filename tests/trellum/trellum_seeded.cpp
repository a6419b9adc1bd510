// The experiment program with a fixed seed and time limit, for tests and measurements that
// need runs they can repeat: `trellum_seeded SEED TIME_LIMIT [window]`. Without "window"
// it runs in batch mode, exactly as `trellum batch` does apart from the seed and the limit.
//
// The seed is a whole number in the range of the program's seed (an int), the time limit
// a finite number of simulated time units above 0; anything else is refused with the
// usage line and status 2, before anything is built or written.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExperimentStartUp.h"
#include "shell/RunOutcome.h"

namespace {

// strtoll and strtod pass over leading blanks: a number given to this program has none.
bool startsAsANumber(const char* text) { return *text && !std::isspace(static_cast<unsigned char>(*text)); }

bool readSeed(const char* text, int& seed)
{
    if (!startsAsANumber(text)) return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    seed = static_cast<int>(value);
    return true;
}

bool readTimeLimit(const char* text, double& limit)
{
    if (!startsAsANumber(text)) return false;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || !(value > 0.0)) return false;
    limit = value;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ExperimentSettings settings;
    settings.fixedSeed = true;
    const bool window = argc == 4 && std::strcmp(argv[3], "window") == 0;
    if ((argc != 3 && !window) || !readSeed(argv[1], settings.seed) ||
        !readTimeLimit(argv[2], settings.timeLimit)) {
        std::fprintf(stderr,
                     "usage: %s SEED TIME_LIMIT [window]\n"
                     "  SEED: a whole number from %d to %d; TIME_LIMIT: simulated time units, a finite "
                     "number above 0\n",
                     argv[0], INT_MIN, INT_MAX);
        return 2;
    }
    settings.batch = !window;
    leaveProgram(runExperiment(settings));
}
