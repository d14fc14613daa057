#include <gtest/gtest.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/ndc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/LogContext.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/XLogger.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Line {
    std::string text;
    int connectionId;
    int category;
};

// A log4j.xml writing to Log/test.log (no console noise) with the given logger elements.
std::string Config(const std::string& rootLevel, const std::string& loggers = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="file" class="org.apache.log4j.FileAppender">
    <param name="File" value="Log/test.log"/>
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%-7p [%x] %c - %m%n"/>
    </layout>
  </appender>
  <appender name="byName" class="CallbackAppender"/>
  <root>)" +
           rootLevel + R"(<appender-ref ref="file"/><appender-ref ref="byName"/></root>
  )" + loggers +
           "\n</log4j:configuration>\n";
}

class LogSetupTest : public ::testing::Test {
protected:
    void SetUp() override { InstallSink(); }

    void InstallSink() {
        SetLogSink([this](std::unique_ptr<CLogInfoMsg> message) {
            EXPECT_EQ(message->GetCode(), MsgCode::LogInfo);
            std::lock_guard lock(m_mutex);
            m_lines.push_back(
                {message->GetText(), message->GetConnectionId(), message->GetCategory()});
        });
    }

    void TearDown() override {
        // InitializeLogging moves into the home folder, which goes with the test.
        fs::current_path(m_startFolder);
        ShutdownLogging();
        SetLogSink({});
        // Levels set by one test's log4j.xml must not leak into the next.
        log4cxx::LogManager::resetConfiguration();
    }

    void WriteConfig(const std::string& text) const {
        WriteFileBytes(m_home.Path() / "log4j.xml", text);
    }

    // The lines whose text is text.
    std::vector<Line> LinesWith(const std::string& text) {
        std::lock_guard lock(m_mutex);
        std::vector<Line> found;
        for (const Line& line : m_lines)
            if (line.text == text) found.push_back(line);
        return found;
    }

    // Bounded polling for the watch thread to act.
    static bool Eventually(const std::function<bool()>& condition) {
        for (auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
            if (condition()) return true;
        return condition();
    }

    // An edit of log4j.xml is in force once Server has the level and the feed is back on the
    // loggers the file names: configuring takes their appenders off before the feed returns.
    static bool Reloaded(int serverLevel) {
        auto hasFeed = [](const log4cxx::LoggerPtr& logger) {
            return logger->getAppender(LOG4CXX_STR("callbackAppender")) != nullptr;
        };
        auto level = ServerLogger()->getLevel();
        return level && level->toInt() == serverLevel && hasFeed(ServerLogger()) &&
               hasFeed(UserLogger());
    }

    const fs::path m_startFolder = fs::current_path();
    TempDir m_home;
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Logs on a new thread whose nested diagnostic context holds context (none when empty).
void LogOnThread(const std::string& context, const std::function<void()>& log) {
    std::thread([&] {
        if (!context.empty()) log4cxx::NDC::push(context);
        log();
        log4cxx::NDC::remove();
    }).join();
}

}  // namespace

TEST_F(LogSetupTest, EventsReachTheSinkWithTheirConnectionIdAndCategory) {
    WriteConfig(Config(R"(<level value="TRACE" class="XLevel"/>)"));
    ASSERT_TRUE(InitializeLogging(m_home.Path(), 50ms));

    struct Case {
        const char* text;
        std::function<void(const char*)> log;
        const char* context;  // nullptr: the thread that set logging up ("Server")
        int connectionId, category;
    } cases[] = {
        {"command", [](const char* t) { LOG_COMMAND(UserLogger(), t); }, "17", 17, 2},
        {"reply", [](const char* t) { LOG_REPLY(UserLogger(), t); }, "17", 17, 16},
        {"connect", [](const char* t) { LOG_CONNECT(ServerLogger(), t); }, "", 0, 8},
        {"system", [](const char* t) { LOG_SYSTEM(ServerLogger(), t); }, nullptr, -1, 1},
        {"info", [](const char* t) { LOG_INFO(SoapLogger(), t); }, "42", 42, 1},
        {"debug", [](const char* t) { LOG_DEBUG(SocketLogger(), t); }, "9 more", 9, 1},
        {"warn", [](const char* t) { LOG_WARN(ServerLogger(), t); }, "x", 0, 1},
        {"error", [](const char* t) { LOG_ERROR(UserLogger(), t); }, "3", 3, 4},
        {"fatal", [](const char* t) { LOG_FATAL(ServerLogger(), t); }, nullptr, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.context)
            LogOnThread(c.context, [&] { c.log(c.text); });
        else
            c.log(c.text);
        auto lines = LinesWith(c.text);
        ASSERT_EQ(lines.size(), 1u) << "each event reaches the screen exactly once";
        EXPECT_EQ(lines[0].connectionId, c.connectionId);
        EXPECT_EQ(lines[0].category, c.category);
    }

    // TRACE stays off the screen whatever log4j.xml allows, and ExternalLib never feeds it;
    // both still reach the configured file.
    LOG_TRACE(SocketLogger(), "trace detail");
    LOG_SYSTEM(ExternalLibLogger(), "account detail");
    EXPECT_TRUE(LinesWith("trace detail").empty());
    EXPECT_TRUE(LinesWith("account detail").empty());
    const std::string file = ReadFileBytes(m_home.Path() / "Log" / "test.log");
    EXPECT_NE(file.find("TRACE   [Server] Socket - trace detail"), std::string::npos) << file;
    EXPECT_NE(file.find("COMMAND [17] User - command"), std::string::npos) << file;

    SetLogSink({});
    LOG_SYSTEM(ServerLogger(), "without a sink");
    ShutdownLogging();
    InstallSink();
    LOG_SYSTEM(ServerLogger(), "after shutdown");
    EXPECT_TRUE(LinesWith("after shutdown").empty());
}

// The server thread logs for a connection (an idle timeout, an accepted client): the line
// belongs to that connection alone, and the thread's own lines are the server's again after.
TEST_F(LogSetupTest, AScopedContextFilesLinesUnderItsConnectionOnly) {
    WriteConfig(Config(R"(<level value="INFO"/>)"));
    ASSERT_TRUE(InitializeLogging(m_home.Path(), 50ms));
    {
        ScopedLogContext context(12u);
        LOG_CONNECT(ServerLogger(), "timed out");
    }
    LOG_SYSTEM(ServerLogger(), "server again");
    LogOnThread("", [] {
        ScopedLogContext context(7u);
        LOG_CONNECT(ServerLogger(), "accepted");
    });
    LogOnThread("", [] { LOG_CONNECT(ServerLogger(), "no context"); });

    for (auto [text, connectionId] : {std::pair{"timed out", 12}, std::pair{"server again", -1},
                                      std::pair{"accepted", 7}, std::pair{"no context", 0}}) {
        SCOPED_TRACE(text);
        const auto lines = LinesWith(text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].connectionId, connectionId);
    }
    const std::string file = ReadFileBytes(m_home.Path() / "Log" / "test.log");
    EXPECT_NE(file.find("[12] Server - timed out"), std::string::npos) << file;
}

TEST_F(LogSetupTest, EditingLog4jXmlChangesLevelsAndTheScreenFeedKeepsWorking) {
    WriteConfig(Config(R"(<level value="INFO"/>)"));
    ASSERT_TRUE(InitializeLogging(m_home.Path(), 20ms));
    LOG_SYSTEM(ServerLogger(), "before the edit");
    EXPECT_EQ(LinesWith("before the edit").size(), 1u);

    // Naming Server and User in the file takes log4cxx's appenders off both loggers.
    WriteConfig(Config(R"(<level value="INFO"/>)",
                       R"(<logger name="Server"><level value="WARN"/></logger>
                          <logger name="User"><level value="COMMAND" class="XLevel"/></logger>)"));
    ASSERT_TRUE(Eventually([] { return Reloaded(log4cxx::Level::WARN_INT); }))
        << "the edit was not picked up";
    auto* user = dynamic_cast<log4cxx::XLogger*>(UserLogger().get());
    ASSERT_NE(user, nullptr) << "a logger that log4j.xml names is still an XLogger";
    EXPECT_TRUE(user->isCommandEnabled());
    EXPECT_FALSE(user->isReplyEnabled());

    LOG_SYSTEM(ServerLogger(), "below WARN");
    LOG_ERROR(ServerLogger(), "server error");
    LOG_REPLY(UserLogger(), "below COMMAND");
    LOG_COMMAND(UserLogger(), "user command");
    LOG_SYSTEM(SocketLogger(), "socket line");
    EXPECT_TRUE(LinesWith("below WARN").empty());
    EXPECT_TRUE(LinesWith("below COMMAND").empty());
    EXPECT_EQ(LinesWith("server error").size(), 1u);
    EXPECT_EQ(LinesWith("user command").size(), 1u);
    EXPECT_EQ(LinesWith("socket line").size(), 1u) << "a logger the file does not name";

    // And again: every reload re-attaches the feed once.
    WriteConfig(Config(R"(<level value="INFO"/>)",
                       R"(<logger name="Server"><level value="SYSTEM" class="XLevel"/></logger>)"));
    ASSERT_TRUE(Eventually([] { return Reloaded(log4cxx::XLevel::SYSTEM_INT); }));
    LOG_SYSTEM(ServerLogger(), "after the second edit");
    EXPECT_EQ(LinesWith("after the second edit").size(), 1u);
}

// What is logged before logging is set up (the registry is read first) waits for the
// configuration instead of reaching log4cxx's complaint on standard error, then goes where the
// configuration says, under the server's context unless its thread had a context of its own.
TEST_F(LogSetupTest, LinesLoggedBeforeTheSetUpReachTheConfiguredAppenders) {
    WriteConfig(Config(R"(<level value="INFO"/>)"));
    HoldLogEventsUntilConfigured();
    LOG_WARN(ServerLogger(), "before the set-up");
    LOG_DEBUG(ServerLogger(), "below the configured level");
    LogOnThread("12", [] { LOG_WARN(UserLogger(), "a connection's line before the set-up"); });
    EXPECT_TRUE(LinesWith("before the set-up").empty());
    ASSERT_TRUE(InitializeLogging(m_home.Path(), 50ms));
    ASSERT_EQ(LinesWith("before the set-up").size(), 1u);
    EXPECT_EQ(LinesWith("before the set-up")[0].connectionId, -1);
    ASSERT_EQ(LinesWith("a connection's line before the set-up").size(), 1u);
    EXPECT_EQ(LinesWith("a connection's line before the set-up")[0].connectionId, 12);
    EXPECT_TRUE(LinesWith("below the configured level").empty());
    const std::string file = ReadFileBytes(m_home.Path() / "Log" / "test.log");
    EXPECT_NE(file.find("WARN    [Server] Server - before the set-up\n"), std::string::npos)
        << file;
    EXPECT_NE(file.find("WARN    [12] User - a connection's line before the set-up\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(file.find("[null]"), std::string::npos) << file;
    // The thread that set logging up keeps "Server" and nothing more.
    EXPECT_EQ(log4cxx::NDC::getDepth(), 1);
    EXPECT_EQ(log4cxx::Logger::getRootLogger()->getAppender(LOG4CXX_STR("heldUntilConfigured")),
              nullptr);
}

// A blank line between groups of lines helps the window's reader; in a file it says nothing.
TEST_F(LogSetupTest, ASeparatorReachesTheScreenOnlyAndTheFileHasNoEmptyLines) {
    WriteConfig(Config(R"(<level value="INFO"/>)"));
    ASSERT_TRUE(InitializeLogging(m_home.Path(), 50ms));
    LOG_SYSTEM(ServerLogger(), "before the separator");
    ShowOnScreenLogSeparator();
    LOG_SYSTEM(ServerLogger(), "after the separator");
    {
        std::lock_guard lock(m_mutex);
        auto before = std::find_if(m_lines.begin(), m_lines.end(), [](const Line& line) {
            return line.text == "before the separator";
        });
        ASSERT_EQ(std::distance(before, m_lines.end()), 3);
        EXPECT_EQ(before[1].text, "");
        EXPECT_EQ(before[1].connectionId, -1);
        EXPECT_EQ(before[1].category, LogCategory::System);
        EXPECT_EQ(before[2].text, "after the separator");
    }
    ShutdownLogging();
    const std::string file = ReadFileBytes(m_home.Path() / "Log" / "test.log");
    EXPECT_NE(file.find("SYSTEM  [Server] Server - before the separator\n"
                        "SYSTEM  [Server] Server - after the separator\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(file.find("Server - \n"), std::string::npos) << file;
}

// The log holds every command and path: its folder is the server's alone, and files in it that
// others could read are tightened with a warning once logging works.
TEST_F(LogSetupTest, TheLogFolderAndItsFilesAreKeptPrivate) {
    const fs::path folder = m_home.Path() / "Log";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    WriteFileBytes(folder / "old.log", "old\n");
    fs::permissions(folder / "old.log", fs::perms(0644));
    WriteConfig(Config(R"(<level value="INFO"/>)"));
    ASSERT_TRUE(InitializeLogging(m_home.Path(), 50ms));
    EXPECT_EQ(static_cast<unsigned>(fs::status(folder).permissions()), 0700u);
    EXPECT_EQ(static_cast<unsigned>(fs::status(folder / "old.log").permissions()), 0600u);
    // Made by this set-up: private without a warning.
    EXPECT_EQ(static_cast<unsigned>(fs::status(folder / "test.log").permissions()), 0600u);
    const std::string file = ReadFileBytes(folder / "test.log");
    EXPECT_NE(file.find((folder / "old.log").string() +
                        " was readable by other users; its mode is now 0600"),
              std::string::npos)
        << file;
    EXPECT_EQ(file.find("test.log was readable"), std::string::npos) << file;
}

TEST_F(LogSetupTest, TheLogFileComesBackWithAHomeThatWasRemovedAndMadeAgain) {
    WriteConfig(Config(R"(<level value="INFO"/>)"));
    ASSERT_TRUE(InitializeLogging(m_home.Path(), 50ms));
    LOG_INFO(ServerLogger(), "before");
    // The process stays in the removed folder: log4j.xml's "Log/test.log" is the home's all
    // the same.
    fs::remove_all(m_home.Path());
    fs::create_directory(m_home.Path());
    const fs::path file = m_home.Path() / "Log" / "test.log";
    bool back = false;
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         !back && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
        EXPECT_NO_THROW(LOG_INFO(ServerLogger(), "after"));
        back = fs::exists(file) && ReadFileBytes(file).find("after") != std::string::npos;
    }
    EXPECT_TRUE(back);
}

TEST(EscapeForLog, KeepsALineOnOneLine) {
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"RETR file.txt", "RETR file.txt"},
        {"USER a\nERROR forged", "USER a\\nERROR forged"},
        {"a\rb", "a\\rb"},
        {std::string("nul\0tab\tbell\x07"
                     "del\x7f",
                     17),
         "nul\\x00tab\\x09bell\\x07del\\x7F"},
        {"\xc3\xbc and back\\slash", "\xc3\xbc and back\\slash"},  // UTF-8 and '\\' stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(EscapeForLog(c.text), c.logged);
    }
}

// Whatever a log call quotes (an OpenSSL error queue of several lines, say), its entry is one
// line; an entry without control bytes is left as it is.
TEST(LogCall, NoEntryHoldsALineBreak) {
    const LogCapture captured(SocketLogger());
    const std::string queue = "SSL_ERROR_SSL\nerror:0A00009C:SSL routines::http request\n";
    LOG_ERROR(SocketLogger(), "Handshake failed: " << queue << "(end)");
    LOG_WARN(SocketLogger(), "plain \\n");
    EXPECT_EQ(captured.Lines(),
              (std::vector<std::string>{
                  "ERROR Handshake failed: SSL_ERROR_SSL\\nerror:0A00009C:SSL routines::http "
                  "request\\n(end)",
                  "WARN plain \\n"}));
}

TEST_F(LogSetupTest, FirstStartPutsTheShippedLog4jXmlInPlaceAndKeepsAnExistingOne) {
    ASSERT_FALSE(fs::exists(m_home.Path() / "log4j.xml"));
    ASSERT_TRUE(InitializeLogging(m_home.Path(), 50ms));
    const std::string shipped = ReadFileBytes(m_home.Path() / "log4j.xml");
    EXPECT_NE(shipped.find("Log/vintrell.log"), std::string::npos);
    EXPECT_EQ(fs::status(m_home.Path() / "log4j.xml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    LOG_SYSTEM(ServerLogger(), "into the rolling file");
    EXPECT_EQ(LinesWith("into the rolling file").size(), 1u);
    EXPECT_NE(ReadFileBytes(m_home.Path() / "Log" / "vintrell.log").find("into the rolling file"),
              std::string::npos);
    ShutdownLogging();

    WriteConfig(Config(R"(<level value="INFO"/>)"));
    ASSERT_TRUE(InitializeLogging(m_home.Path(), 50ms));
    EXPECT_EQ(ReadFileBytes(m_home.Path() / "log4j.xml"), Config(R"(<level value="INFO"/>)"));
}
