/*
 * Builds the errno-carrying exception, taking its text from ErrnoText unless the caller supplies a
 * message.
 */
#include "foundation/ErrnoException.h"

#include "platform/SystemError.h"

CErrnoException::CErrnoException(int errorCode)
    : CErrnoException(errorCode, ErrnoText(errorCode)) {}

CErrnoException::CErrnoException(int errorCode, std::string message)
    : m_errorCode(errorCode), m_message(std::move(message)) {}
