#pragma once
// A result table written as a text file in the working directory, named
// <name>_<randomSeed>.txt: a commented header recording the seed and the main parameters
// of the run, an empty line, the column names, then one line per row. The parameter lines
// come from the caller, since their values belong to the floors above this one
// (agents/ResultFiles.h makes the experiment's). Values are
// separated by single blanks and written in the stream's default notation (%g with six
// significant digits); every line goes to the file as it is written, so the file is
// complete between two rows.
//
// Results are never lost without a word. The file is created afresh: a file of that name
// that already exists (another run's, of the same seed) is left untouched and this one
// fails. A line that cannot be written whole is taken back out of the file, so the file
// ends on its last whole line, and the logger writes nothing more. Either failure is
// said on standard error with the file name and the system's reason, and fails the run
// (RunOutcome.h). A row needs no memory (its text is made in room reserved with the
// logger), so memory that runs out never tears one; a header that cannot be made whole
// is not written (the constructor throws std::bad_alloc, the file taken away again).

#include <string>
#include <vector>

#include <sys/types.h>

#include "shell/Logger.h"

namespace Utility {

class FileLogger : public Logger
{
public:
    // Creates the file and writes the header, with one "#   " line for each of the
    // parameters after the seed's, and the column line.
    FileLogger(const std::string& name, const std::vector<std::string>& columns,
               const std::vector<std::string>& parameters);
    ~FileLogger() override;

    // Appends the current row as one line.
    void logRow() override;

    // True while every line so far is in the file.
    bool good() const { return descriptor >= 0 && !failed; }

    // Closes the file and removes it: for a run that ends before it begins, so that it
    // leaves no results behind. The logger writes nothing afterwards.
    void discard();

    // Whether the file is still in its folder. A file whose folder was removed while the
    // run wrote it takes every row and keeps none: false then, and the loss is said and
    // fails the run. Allocates nothing.
    bool checkKept();

    // <name>_<randomSeed>.txt
    static std::string fileName(const std::string& name);

private:
    void writeLine(const char* text, std::size_t length);
    void reportWriteFailure(int error);

    const std::string path;
    std::vector<char> rowText;  // room for the longest row: numberRoom per column
    int descriptor = -1;
    off_t wholeLinesLength = 0;  // bytes of the file up to the end of its last whole line
    bool failed = false;
};

}  // namespace Utility
