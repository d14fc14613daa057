/*
 * Turns message text into one log line and hands out the system's named loggers. OneLogLine scans
 * for a control byte first and returns the message untouched when none is found; only then does
 * EscapeForLog rebuild it byte by byte. Each accessor goes through XLogger::getLogger, so every
 * logger is an XLogger.
 */
#include "foundation/logging/Logging.h"

#include <algorithm>
#include <cstdio>

#include "foundation/logging/XLogger.h"

std::string EscapeForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Room for four characters and the terminator: byte 0x1B becomes \x1B, always two
            // upper-case hex digits.
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string OneLogLine(const std::string& message) {
    const bool oneLine = std::none_of(message.begin(), message.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    return oneLine ? message : EscapeForLog(message);
}

log4cxx::LoggerPtr ServerLogger() { return log4cxx::XLogger::getLogger("Server"); }
log4cxx::LoggerPtr UserLogger() { return log4cxx::XLogger::getLogger("User"); }
log4cxx::LoggerPtr SocketLogger() { return log4cxx::XLogger::getLogger("Socket"); }
log4cxx::LoggerPtr ExternalLibLogger() { return log4cxx::XLogger::getLogger("ExternalLib"); }
log4cxx::LoggerPtr SoapLogger() { return log4cxx::XLogger::getLogger("SOAP"); }
