#pragma once
// A result table written as a text file in the working directory, named
// <name>_<randomSeed>.txt: a commented header recording the seed and the main parameters
// of the run, an empty line, the column names, then one line per row. Values are
// separated by single blanks and written in the stream's default notation (%g with six
// significant digits); every line is flushed as it is written, so the file is complete
// between two rows.

#include <fstream>
#include <string>
#include <vector>

#include "shell/Logger.h"

namespace Utility {

class FileLogger : public Logger
{
public:
    // Opens (creating or truncating) the file and writes the header and column line. A
    // file that cannot be opened is reported on standard error; the logger still works
    // and its lines are lost.
    FileLogger(const std::string& name, const std::vector<std::string>& columns);
    ~FileLogger() override;

    // Appends the current row as one line.
    void logRow() override;

    // <name>_<randomSeed>.txt
    static std::string fileName(const std::string& name);

private:
    std::ofstream* stream;  // owned
};

}  // namespace Utility

// The only way result files are made; the caller owns the logger.
Logger* newFileLogger(const std::string& name, const std::vector<std::string>& columns);
