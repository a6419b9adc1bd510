/*
 * Formats through std::to_chars, whose error result has its end at last, not first.
 */
#include "shell/NumberText.h"

#include <charconv>

char* writeNumber(char* first, char* last, double value)
{
    const std::to_chars_result written = std::to_chars(first, last, value, std::chars_format::general, 6);
    return written.ec == std::errc() ? written.ptr : first;
}
