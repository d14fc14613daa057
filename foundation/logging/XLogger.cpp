/*
 * Looks up named loggers through XFactory and tests the system's own levels on a logger. getLogger
 * converts the name to log4cxx's string type and passes the factory to LogManager, so a name new
 * to the repository gets an XLogger. Each is*Enabled test goes through IsEnabled.
 */
#include "foundation/logging/XLogger.h"

#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/loggerrepository.h>

#include "foundation/logging/XFactory.h"
#include "foundation/logging/XLevel.h"

using namespace log4cxx;

IMPLEMENT_LOG4CXX_OBJECT(XLogger)

LoggerPtr XLogger::getLogger(const char* name) {
    LOG4CXX_DECODE_CHAR(logName, std::string(name));
    return LogManager::getLoggerLS(logName, XFactory::getInstance());
}

LoggerPtr XLogger::getLogger(const wchar_t* name) {
    LOG4CXX_DECODE_WCHAR(logName, std::wstring(name));
    return LogManager::getLoggerLS(logName, XFactory::getInstance());
}

namespace log4cxx {

namespace {

// The repository threshold comes first: a level below it is off whatever the logger says.
// Otherwise the level must reach the effective level, the logger's own or its nearest ancestor's.
bool IsEnabled(const Logger& logger, const LevelPtr& level) {
    spi::LoggerRepository* repository = logger.getLoggerRepository();
    if (repository && repository->isDisabled(level->toInt())) return false;
    return level->isGreaterOrEqual(logger.getEffectiveLevel());
}

}  // namespace

bool XLogger::isTraceEnabled() const { return IsEnabled(*this, XLevel::getTrace()); }
bool XLogger::isSystemEnabled() const { return IsEnabled(*this, XLevel::getSystem()); }
bool XLogger::isReplyEnabled() const { return IsEnabled(*this, XLevel::getReply()); }
bool XLogger::isConnectEnabled() const { return IsEnabled(*this, XLevel::getConnect()); }
bool XLogger::isCommandEnabled() const { return IsEnabled(*this, XLevel::getCommand()); }

}  // namespace log4cxx
