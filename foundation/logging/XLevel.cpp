#include "foundation/logging/XLevel.h"

#include <log4cxx/helpers/stringhelper.h>

#include <iterator>

using namespace log4cxx;

IMPLEMENT_LOG4CXX_LEVEL(XLevel)

namespace log4cxx {

XLevel::XLevel(int level, const LogString& name, int syslogEquivalent)
    : Level(level, name, syslogEquivalent) {}

// Function-local statics: made on first use (thread-safe in C++11), kept to the end.
LevelPtr XLevel::getTrace() {
    static const LevelPtr level = std::make_shared<XLevel>(TRACE_INT, LOG4CXX_STR("TRACE"), 7);
    return level;
}
LevelPtr XLevel::getSystem() {
    static const LevelPtr level = std::make_shared<XLevel>(SYSTEM_INT, LOG4CXX_STR("SYSTEM"), 0);
    return level;
}
LevelPtr XLevel::getReply() {
    static const LevelPtr level = std::make_shared<XLevel>(REPLY_INT, LOG4CXX_STR("REPLY"), 0);
    return level;
}
LevelPtr XLevel::getConnect() {
    static const LevelPtr level = std::make_shared<XLevel>(CONNECT_INT, LOG4CXX_STR("CONNECT"), 0);
    return level;
}
LevelPtr XLevel::getCommand() {
    static const LevelPtr level = std::make_shared<XLevel>(COMMAND_INT, LOG4CXX_STR("COMMAND"), 0);
    return level;
}

LevelPtr XLevel::toLevelLS(const LogString& name, const LevelPtr& defaultLevel) {
    if (name.empty()) return defaultLevel;
    const LevelPtr custom[] = {getTrace(), getSystem(), getReply(), getConnect(), getCommand()};
    for (const LevelPtr& level : custom) {
        if (helpers::StringHelper::equalsIgnoreCase(
                name, level->toString(), helpers::StringHelper::toLowerCase(level->toString())))
            return level;
    }
    return Level::toLevelLS(name, defaultLevel);
}

LevelPtr XLevel::toLevel(int value) {
    switch (value) {
        case SYSTEM_INT: return getSystem();
        case REPLY_INT: return getReply();
        case CONNECT_INT: return getConnect();
        case COMMAND_INT: return getCommand();
        default: return getTrace();
    }
}

}  // namespace log4cxx

namespace {
// Lets log4j.xml name the levels' class ("XLevel") before any level is used.
const auto& xLevelRegistration = log4cxx::XLevel::registerClass();

// Every level, log4cxx's and ours, is made here, before main and so before any thread: each
// is made on its first use, and log4cxx's first uses on two threads at once (a log call, the
// configuration watcher reading log4j.xml) race.
bool MakeEveryLevel() {
    const LevelPtr levels[] = {Level::getAll(),     Level::getTrace(),  Level::getDebug(),
                               Level::getInfo(),    Level::getWarn(),   Level::getError(),
                               Level::getFatal(),   Level::getOff(),    XLevel::getTrace(),
                               XLevel::getSystem(), XLevel::getReply(), XLevel::getConnect(),
                               XLevel::getCommand()};
    return std::size(levels) != 0;
}
const bool everyLevelMade = MakeEveryLevel();
}  // namespace
