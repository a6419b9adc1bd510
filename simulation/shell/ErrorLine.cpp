/*
 * Gathers the pieces of one message in the object's own buffer and writes them to descriptor 2
 * from the destructor, so a temporary says its line when its full expression ends.
 */
#include "shell/ErrorLine.h"

#include <cerrno>
#include <charconv>

#include <unistd.h>

#include "shell/NumberText.h"

ErrorLine::~ErrorLine()
{
    // Fits even after a full buffer, since the pieces are bounded to the first capacity - 1
    // characters.
    text[length++] = '\n';
    const int savedErrno = errno;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(2, text + done, length - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else
            break;  // standard error is gone: nothing more can be said
    }
    errno = savedErrno;
}

ErrorLine& ErrorLine::operator<<(const char* part)
{
    for (; part && *part && length < capacity - 1; ++part) text[length++] = *part;
    return *this;
}

ErrorLine& ErrorLine::operator<<(char character)
{
    if (length < capacity - 1) text[length++] = character;
    return *this;
}

ErrorLine& ErrorLine::operator<<(double value)
{
    length = static_cast<std::size_t>(writeNumber(text + length, text + capacity - 1, value) - text);
    return *this;
}

ErrorLine& ErrorLine::operator<<(int value)
{
    const std::to_chars_result written = std::to_chars(text + length, text + capacity - 1, value);
    // A number that does not fit is left out whole, while text is cut at the limit.
    if (written.ec == std::errc()) length = static_cast<std::size_t>(written.ptr - text);
    return *this;
}
