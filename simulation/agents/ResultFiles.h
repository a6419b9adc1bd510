#pragma once
// Result files as the experiment makes them: the file logger of the shell, with the
// parameter lines of its header read from the floors that own them (the agents' class
// values, the shell's steps and gravity, the world's spore cloud).

#include <string>
#include <vector>

class Logger;

// The header's parameter lines after the seed, in file order, without their "#   "
// lead: "Agent initial mass: 1.5", ... "World gravity: 16". The values are those current
// now.
std::vector<std::string> resultFileParameters();

// The only way result files are made; the caller owns the logger.
Logger* newFileLogger(const std::string& name, const std::vector<std::string>& columns);
