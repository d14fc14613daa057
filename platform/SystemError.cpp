#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

#include "platform/Result.h"

std::string ErrnoText(int error) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string SysError::Describe() const { return operation + ": " + ErrnoText(code); }

SysError LastSysError(std::string operation) { return SysError{errno, std::move(operation)}; }
