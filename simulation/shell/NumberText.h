#pragma once
// Numbers written as the system writes them into messages and result files: the default
// notation of a text stream (%g with six significant digits, no trailing zeros), without
// a stream, a locale or any memory of its own, so that a row or a message can still be
// made when memory has run out.

#include <cstddef>

// Writes value into [first, last) and returns the end of what was written; writes
// nothing and returns first when it does not fit (24 characters always do).
char* writeNumber(char* first, char* last, double value);

// Room that any number takes.
constexpr std::size_t numberRoom = 24;
