#pragma once
// One row of a result table with named numeric columns. The logger is itself the current
// row: writers set values by column position (0 is the first column) and call logRow,
// which emits the row and does not clear it, so a position that is not written again
// repeats its previous value (0.0 until first written). The row never changes size.

#include <string>
#include <vector>

class Logger : public std::vector<double>
{
public:
    Logger(const std::string& name, const std::vector<std::string>& columns);
    virtual ~Logger() = default;

    // Emits the current row; nothing here.
    virtual void logRow() {}

    const std::vector<std::string> columns;
    const std::string name;  // base name of the table
};
