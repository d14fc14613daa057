/*
 * Checks how XLevel turns names and numbers into levels, and how XLogger answers its enabled
 * queries at a given threshold. Names match in any case, standard names give the standard levels,
 * and an empty name gives the fallback passed in.
 */
#include <gtest/gtest.h>

#include "foundation/logging/Logging.h"
#include "foundation/logging/XLevel.h"
#include "foundation/logging/XLogger.h"

using log4cxx::Level;
using log4cxx::LevelPtr;
using log4cxx::XLevel;

TEST(XLevel, NamesAnyCaseStandardNamesAndDefault) {
    LevelPtr fallback = Level::getInfo();
    struct Case {
        const char* name;
        int value;
    } cases[] = {
        {"reply", XLevel::REPLY_INT},
        {"Reply", XLevel::REPLY_INT},
        {"TRACE", XLevel::TRACE_INT},
        {"system", XLevel::SYSTEM_INT},
        {"CoNnEcT", XLevel::CONNECT_INT},
        {"command", XLevel::COMMAND_INT},
        {"warn", Level::WARN_INT},
        {"DEBUG", Level::DEBUG_INT},
        {"", Level::INFO_INT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty-name row expects INFO_INT only because INFO is the fallback given here.
        EXPECT_EQ(XLevel::toLevelLS(LOG4CXX_STR("") + std::string(c.name), fallback)->toInt(),
                  c.value);
    }
}

TEST(XLevel, ValuesOutsideTheFiveGiveTrace) {
    // A number naming a server level maps back to it; 0 and 10000 match none and give TRACE.
    EXPECT_EQ(XLevel::toLevel(20002)->toInt(), XLevel::REPLY_INT);
    EXPECT_EQ(XLevel::toLevel(0)->toInt(), XLevel::TRACE_INT);
    EXPECT_EQ(XLevel::toLevel(10000)->toInt(), XLevel::TRACE_INT);
}

TEST(XLogger, InfoEnablesTheServerLevelsButNotTraceAndWarnNone) {
    auto logger = log4cxx::XLogger::getLogger("XLevelTest.levels");
    auto* x = dynamic_cast<log4cxx::XLogger*>(logger.get());
    ASSERT_NE(x, nullptr);
    logger->setLevel(Level::getInfo());
    // At INFO the four server levels pass and TRACE does not; at WARN none pass. So the four rank
    // at or above INFO and below WARN.
    EXPECT_TRUE(x->isSystemEnabled());
    EXPECT_TRUE(x->isReplyEnabled());
    EXPECT_TRUE(x->isConnectEnabled());
    EXPECT_TRUE(x->isCommandEnabled());
    EXPECT_FALSE(x->isTraceEnabled());
    logger->setLevel(Level::getWarn());
    EXPECT_FALSE(x->isSystemEnabled());
    EXPECT_FALSE(x->isReplyEnabled());
    EXPECT_FALSE(x->isConnectEnabled());
    EXPECT_FALSE(x->isCommandEnabled());
    EXPECT_FALSE(x->isTraceEnabled());
}

TEST(XLogger, SameNameSameLogger) {
    EXPECT_EQ(log4cxx::XLogger::getLogger("User"), log4cxx::XLogger::getLogger("User"));
    // Narrow and wide spellings of a name reach the same logger, and UserLogger() returns that
    // logger.
    EXPECT_EQ(UserLogger(), log4cxx::XLogger::getLogger(L"User"));
}
