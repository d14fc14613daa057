#pragma once
// Results of platform calls: the value, or the errno and the operation that failed.
// (g++ 12 in C++20 has no std::expected.)

#include <string>
#include <utility>
#include <variant>

struct SysError {
    int code = 0;           // errno value
    std::string operation;  // e.g. "open /srv/ftp/file"

    // "operation: strerror(code)", the form every failure log line uses.
    std::string Describe() const;
};

template <class T>
class Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(SysError error) : m_state(std::move(error)) {}

    bool Ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return Ok(); }

    T& Value() & { return std::get<0>(m_state); }
    const T& Value() const& { return std::get<0>(m_state); }
    T&& Value() && { return std::get<0>(std::move(m_state)); }
    const SysError& Error() const { return std::get<1>(m_state); }
    int ErrorCode() const { return Ok() ? 0 : Error().code; }

private:
    std::variant<T, SysError> m_state;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(SysError error) : m_error(std::move(error)), m_failed(true) {}

    bool Ok() const { return !m_failed; }
    explicit operator bool() const { return Ok(); }
    const SysError& Error() const { return m_error; }
    int ErrorCode() const { return m_failed ? m_error.code : 0; }

private:
    SysError m_error;
    bool m_failed = false;
};

// The error of the last failed libc call, named by its operation.
SysError LastSysError(std::string operation);
