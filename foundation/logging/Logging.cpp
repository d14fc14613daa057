#include "foundation/logging/Logging.h"

#include "foundation/logging/XLogger.h"

log4cxx::LoggerPtr ServerLogger() { return log4cxx::XLogger::getLogger("Server"); }
log4cxx::LoggerPtr UserLogger() { return log4cxx::XLogger::getLogger("User"); }
log4cxx::LoggerPtr SocketLogger() { return log4cxx::XLogger::getLogger("Socket"); }
log4cxx::LoggerPtr ExternalLibLogger() { return log4cxx::XLogger::getLogger("ExternalLib"); }
log4cxx::LoggerPtr SoapLogger() { return log4cxx::XLogger::getLogger("SOAP"); }
