#pragma once
// The system's own log levels beside log4cxx's: TRACE just below DEBUG for socket detail,
// and SYSTEM, REPLY, CONNECT and COMMAND between INFO and WARN for server events, FTP replies,
// connection requests and FTP commands. Registered with log4cxx, so log4j.xml can name them
// (level value="REPLY" class="XLevel").

#include <log4cxx/level.h>

namespace log4cxx {

class XLevel : public Level {
    DECLARE_LOG4CXX_LEVEL(XLevel)

public:
    enum {
        TRACE_INT = 9999,
        SYSTEM_INT = 20001,
        REPLY_INT = 20002,
        CONNECT_INT = 20003,
        COMMAND_INT = 20004,
    };

    XLevel(int level, const LogString& name, int syslogEquivalent);

    static LevelPtr getTrace();
    static LevelPtr getSystem();
    static LevelPtr getReply();
    static LevelPtr getConnect();
    static LevelPtr getCommand();

    // One of the five names (any case) gives that level; an empty name gives defaultLevel;
    // any other name is log4cxx's (so "DEBUG" and "warn" keep working).
    static LevelPtr toLevelLS(const LogString& name, const LevelPtr& defaultLevel);
    static LevelPtr toLevelLS(const LogString& name) { return toLevelLS(name, getTrace()); }
    // One of the five values gives that level; any other value gives TRACE.
    static LevelPtr toLevel(int value);
};

}  // namespace log4cxx
