#pragma once
// A failure that carries its errno value, thrown inside a unit and caught around a whole
// operation (a file read, a transfer, a socket event's handler). Each unit throws it under its
// own name (CFileWrapperException, CBlockingSocketException, CWinsockBaseException), so that a
// catch says what it expects; what() is the error's text.

#include <exception>
#include <string>

class CErrnoException : public std::exception {
public:
    // The system's text for errorCode (an errno value) as the message.
    explicit CErrnoException(int errorCode);
    CErrnoException(int errorCode, std::string message);

    int GetErrorCode() const { return m_errorCode; }
    const std::string& GetErrorMessage() const { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    int m_errorCode;
    std::string m_message;
};
