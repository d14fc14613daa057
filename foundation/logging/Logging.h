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
// SECURITY: never pass a password, key password or digest to a log call.

#include <log4cxx/logger.h>
#include <log4cxx/ndc.h>

#include "foundation/logging/XLevel.h"

// The system's loggers, each an XLogger.
log4cxx::LoggerPtr ServerLogger();       // "Server": server events, interfaces
log4cxx::LoggerPtr UserLogger();         // "User": FTP sessions, commands and replies
log4cxx::LoggerPtr SocketLogger();       // "Socket": sockets and TLS
log4cxx::LoggerPtr ExternalLibLogger();  // "ExternalLib": system accounts
log4cxx::LoggerPtr SoapLogger();         // "SOAP": remote administration

#define LOG_TRACE(logger, message) LOG4CXX_LOG(logger, ::log4cxx::XLevel::getTrace(), message)
#define LOG_DEBUG(logger, message) LOG4CXX_DEBUG(logger, message)
#define LOG_INFO(logger, message) LOG4CXX_INFO(logger, message)
#define LOG_SYSTEM(logger, message) LOG4CXX_LOG(logger, ::log4cxx::XLevel::getSystem(), message)
#define LOG_REPLY(logger, message) LOG4CXX_LOG(logger, ::log4cxx::XLevel::getReply(), message)
#define LOG_CONNECT(logger, message) LOG4CXX_LOG(logger, ::log4cxx::XLevel::getConnect(), message)
#define LOG_COMMAND(logger, message) LOG4CXX_LOG(logger, ::log4cxx::XLevel::getCommand(), message)
#define LOG_WARN(logger, message) LOG4CXX_WARN(logger, message)
#define LOG_ERROR(logger, message) LOG4CXX_ERROR(logger, message)
#define LOG_FATAL(logger, message) LOG4CXX_FATAL(logger, message)
