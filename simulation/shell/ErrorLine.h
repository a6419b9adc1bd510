#pragma once
// A line for standard error built in a fixed buffer and written with one write: it needs
// no memory, so that the end of a run that ran out of memory can still be said.
//
//     ErrorLine() << "The run failed at t = " << time << " in " << where << ".";  // said
//
// The line is said (with its end of line) when the object goes; a line longer than the
// buffer is cut.

#include <cstddef>

class ErrorLine
{
public:
    ErrorLine() = default;
    ErrorLine(const ErrorLine&) = delete;
    ErrorLine& operator=(const ErrorLine&) = delete;
    ~ErrorLine();

    ErrorLine& operator<<(const char* text);
    ErrorLine& operator<<(char character);
    ErrorLine& operator<<(double value);  // as a text stream writes it
    ErrorLine& operator<<(int value);

private:
    static constexpr std::size_t capacity = 1024;
    char text[capacity];
    std::size_t length = 0;  // the end of line always has room
};
