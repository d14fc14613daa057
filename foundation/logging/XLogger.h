#pragma once
// The logger class that can test the system's own levels, and the factory that makes every
// logger one of them. Log sites use the macros of Logging.h.

#include <log4cxx/logger.h>

namespace log4cxx {

class XLogger : public Logger {
public:
    DECLARE_ABSTRACT_LOG4CXX_OBJECT(XLogger)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(XLogger)
    LOG4CXX_CAST_ENTRY_CHAIN(Logger)
    END_LOG4CXX_CAST_MAP()

    XLogger(helpers::Pool& pool, const LogString& name) : Logger(pool, name) {}

    // The same logger for the same name; made as an XLogger when it is new.
    static LoggerPtr getLogger(const char* name);
    static LoggerPtr getLogger(const wchar_t* name);

    bool isTraceEnabled() const;
    bool isSystemEnabled() const;
    bool isReplyEnabled() const;
    bool isConnectEnabled() const;
    bool isCommandEnabled() const;
};

}  // namespace log4cxx
