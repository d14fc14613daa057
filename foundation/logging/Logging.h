#pragma once
// How the system logs. Every log site names one of the system's loggers and a level:
//
//     LOG_REPLY(UserLogger(), reply);
//     LOG_ERROR(ServerLogger(), "Unable to open " << path << ": " << ErrnoText(error));
//
// Each call records the source file, function and line (log4cxx location info), and tests the
// level before it builds the message. Connection threads tag their lines with their
// connection id through log4cxx::NDC, the server thread with "Server"; a thread that logs for
// one connection takes its id for a while (LogContext.h).
// SECURITY: never pass a password, key password or digest to a log call, and pass text a
// client chose (commands, replies, names) through EscapeForLog. Every message is made one line
// (OneLogLine) whatever it holds.

#include <log4cxx/helpers/messagebuffer.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/ndc.h>

#include <string>
#include <string_view>

#include "foundation/logging/XLevel.h"

// text as one log line: CR and LF written as \r and \n, every other control byte (below 0x20,
// and 0x7F) as \xNN; all other bytes as they are. SECURITY: a line break of the client's would
// start a log line of the client's choosing.
std::string EscapeForLog(std::string_view text);

// The system's loggers, each an XLogger.
log4cxx::LoggerPtr ServerLogger();       // "Server": server events, interfaces
log4cxx::LoggerPtr UserLogger();         // "User": FTP sessions, commands and replies
log4cxx::LoggerPtr SocketLogger();       // "Socket": sockets and TLS
log4cxx::LoggerPtr ExternalLibLogger();  // "ExternalLib": system accounts
log4cxx::LoggerPtr SoapLogger();         // "SOAP": remote administration

// The message of a log call as one log line: EscapeForLog when it holds a control byte, else
// as it is. SECURITY: every log call passes through it, so that no entry holds a line break,
// whatever it quotes (a client's text, an OpenSSL error queue of several lines, a library's
// message): a line of the log is always one entry, and no entry can forge another.
std::string OneLogLine(const std::string& message);

// log4cxx's LOG4CXX_LOG, with the message made one line. message is a chain of "<<" operands
// for the message buffer, so it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VINTRELL_LOG(logger, level, message)                                                       \
    do {                                                                                           \
        if ((logger)->isEnabledFor(level)) {                                                       \
            ::log4cxx::helpers::MessageBuffer oss_;                                                \
            (logger)->forcedLog((level), OneLogLine(oss_.str(oss_ << message)), LOG4CXX_LOCATION); \
        }                                                                                          \
    } while (0)
// NOLINTEND(bugprone-macro-parentheses)

#define LOG_TRACE(logger, message) VINTRELL_LOG(logger, ::log4cxx::XLevel::getTrace(), message)
#define LOG_DEBUG(logger, message) VINTRELL_LOG(logger, ::log4cxx::Level::getDebug(), message)
#define LOG_INFO(logger, message) VINTRELL_LOG(logger, ::log4cxx::Level::getInfo(), message)
#define LOG_SYSTEM(logger, message) VINTRELL_LOG(logger, ::log4cxx::XLevel::getSystem(), message)
#define LOG_REPLY(logger, message) VINTRELL_LOG(logger, ::log4cxx::XLevel::getReply(), message)
#define LOG_CONNECT(logger, message) VINTRELL_LOG(logger, ::log4cxx::XLevel::getConnect(), message)
#define LOG_COMMAND(logger, message) VINTRELL_LOG(logger, ::log4cxx::XLevel::getCommand(), message)
#define LOG_WARN(logger, message) VINTRELL_LOG(logger, ::log4cxx::Level::getWarn(), message)
#define LOG_ERROR(logger, message) VINTRELL_LOG(logger, ::log4cxx::Level::getError(), message)
#define LOG_FATAL(logger, message) VINTRELL_LOG(logger, ::log4cxx::Level::getFatal(), message)
