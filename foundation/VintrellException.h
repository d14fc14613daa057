#pragma once
// The system's own exception: a message and an integer code chosen by the thrower (4 and 8
// for set-up and connection failures, errno values for transfer failures). It never crosses
// a thread body, the server loop or a library callback.

#include <exception>
#include <string>

class CVintrellException : public std::exception {
public:
    explicit CVintrellException(std::string message, int code = 0)
        : m_message(std::move(message)), m_code(code) {}

    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& GetMessage() const { return m_message; }
    int GetCode() const { return m_code; }

private:
    std::string m_message;
    int m_code;
};
