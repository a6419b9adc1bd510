#pragma once
// The program's standard streams: always open, and never fatal to write.
//
// A program started with a standard descriptor closed (`<&- >&-`, as some launchers and
// daemons start programs) would hand that number to the first descriptor it opens: the
// stop watcher's pipe would become its standard input and a result file its standard
// error. Each closed one is therefore opened on /dev/null before anything else opens a
// descriptor.
//
// Output into a pipe whose reader has gone (`| head -3`) would kill the program at its
// next line by SIGPIPE, with its results unwritten. SIGPIPE is ignored instead: a message
// that cannot be written is lost, the run and its results go on unchanged, and the first
// such failure of standard output is said once on standard error.

#include <string>

// Call first in main, before any descriptor is opened; any thread may print afterwards.
void guardStandardStreams();

// Writes line and an end of line to standard output, flushed, and says a failure.
void printLine(const std::string& line);

// Flushes standard output and says, once, that it can no longer be written, if it
// cannot: for lines that other code wrote there (the scene graph's notices, the spore
// cloud's start).
void checkStandardOutput();
