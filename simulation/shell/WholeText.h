#pragma once
// The text of a string stream, whole or not at all. A string stream that runs out of
// memory does not throw: it stops taking text, marks itself bad and goes on, so its text
// would be cut short without a word (a row without its newline, a message without its
// end). This gives the text only when all of it was taken, and throws std::bad_alloc
// otherwise, as any other allocation that fails.

#include <new>
#include <sstream>
#include <string>

inline std::string wholeText(const std::ostringstream& stream)
{
    if (!stream) throw std::bad_alloc();
    return stream.str();
}
