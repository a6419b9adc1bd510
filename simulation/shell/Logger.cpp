/*
 * Sizes the row from the column names given and fills it with zeros.
 */
#include "shell/Logger.h"

Logger::Logger(const std::string& name, const std::vector<std::string>& columns)
    : std::vector<double>(columns.size(), 0.0), columns(columns), name(name)
{}
