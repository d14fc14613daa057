// A log file that cannot be written never stops the program: the failure is said once, on
// standard error and in the on-screen log, with the file and the reason; the file is written
// again, and the gap said, as soon as it can be; a file whose folder went away is made anew; a
// failed renaming of a rolling file is said once too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/date.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/timebasedrollingpolicy.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Messages.h"
#include "foundation/logging/GuardedAppender.h"
#include "foundation/logging/LogSetup.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kRetry = 20ms;
// What a file holds before a test fills the disk: the limit that stands for a full disk is
// past what the test's own standard error (captured in a file) takes meanwhile.
const std::string kEarlierLines(size_t{64} * 1024, '\n');

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class GuardedAppenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What is said of the files, not the lines logged.
        SetLogSink([this](std::unique_ptr<CLogInfoMsg> message) {
            std::lock_guard lock(m_mutex);
            if (message->GetCategory() == LogCategory::Error)
                m_screen.push_back(message->GetText());
        });
        m_logger->setAdditivity(false);
        m_logger->setLevel(log4cxx::Level::getInfo());
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        if (!m_stderrTaken) testing::internal::GetCapturedStderr();
        m_logger->removeAllAppenders();
        if (m_guard) m_guard->close();
        SetLogSink({});
    }

    // The guard in front of a file appender writing every message on a line of path.
    void GuardFile(const fs::path& path) {
        auto file = std::make_shared<log4cxx::FileAppender>(Layout(), path.string(), true);
        Guard(file);
    }
    void Guard(const log4cxx::AppenderPtr& inner) {
        m_guard = std::make_shared<log4cxx::GuardedAppender>(inner, kRetry);
        m_logger->addAppender(m_guard);
    }
    // Guards a file at path that a time-based policy renames to pattern when its period ends.
    void GuardRolling(const fs::path& path, const fs::path& pattern) {
        auto policy = std::make_shared<log4cxx::rolling::TimeBasedRollingPolicy>();
        policy->setFileNamePattern(pattern.string());
        auto rolling = std::make_shared<log4cxx::rolling::RollingFileAppender>();
        rolling->setRollingPolicy(policy);
        rolling->setLayout(Layout());
        rolling->setFile(path.string());
        rolling->setAppend(true);
        log4cxx::helpers::Pool pool;
        rolling->activateOptions(pool);
        Guard(rolling);
    }
    static log4cxx::LayoutPtr Layout() {
        return std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n"));
    }
    void Log(const std::string& text) {
        // Never an exception, whatever the file does.
        EXPECT_NO_THROW(m_logger->info(text));
    }
    void LogAfterTheRetryInterval(const std::string& text) {
        std::this_thread::sleep_for(kRetry * 3);
        Log(text);
    }
    std::string Stderr() {
        m_stderrTaken = true;
        return testing::internal::GetCapturedStderr();
    }
    std::vector<std::string> Screen() {
        std::lock_guard lock(m_mutex);
        return m_screen;
    }

    TempDir m_dir;
    log4cxx::LoggerPtr m_logger = log4cxx::Logger::getLogger("GuardedAppenderTest");
    std::shared_ptr<log4cxx::GuardedAppender> m_guard;
    bool m_stderrTaken = false;
    std::mutex m_mutex;
    std::vector<std::string> m_screen;
};

}  // namespace

TEST_F(GuardedAppenderTest, AFullDiskIsSaidOnceAndTheFileTakesLinesAgainWhenItCan) {
    const fs::path path = m_dir.Path() / "test.log";
    WriteFileBytes(path, kEarlierLines);
    GuardFile(path);
    Log("before");
    {
        ScopedFileSizeLimit full(fs::file_size(path));
        for (int i = 0; i < 5; ++i) Log("lost " + std::to_string(i));
        LogAfterTheRetryInterval("lost after a retry");
    }
    LogAfterTheRetryInterval("after");
    // The seconds the file could not be written depend on the machine's speed.
    const std::string said = std::regex_replace(Stderr(), std::regex("for [0-9]+ s"), "for N s");
    const std::string failure = "Unable to write the log file " + path.string() +
                                ": File too large. The console and the window keep logging; "
                                "the file is written again as soon as it can be.";
    EXPECT_EQ(Count(said, failure), 1u) << said;
    EXPECT_EQ(Count(said, "Writing the log file " + path.string() +
                              " again; it could not be written for N s and misses 6 lines"),
              1u)
        << said;
    EXPECT_EQ(Screen().size(), 2u);
    EXPECT_EQ(Screen().front(), failure);
    const std::string file = ReadFileBytes(path).substr(kEarlierLines.size());
    EXPECT_EQ(file.find("lost"), std::string::npos) << file;
    EXPECT_NE(file.find("before\nWriting the log file " + path.string() + " again"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("misses 6 lines\nafter\n"), std::string::npos) << file;
}

TEST_F(GuardedAppenderTest, ALineTheFullDiskCutIsEndedAndTheFileGoesOnOnALineOfItsOwn) {
    const fs::path path = m_dir.Path() / "test.log";
    WriteFileBytes(path, kEarlierLines);
    GuardFile(path);
    Log("before");
    {
        // Room for the first bytes of the next line only.
        ScopedFileSizeLimit full(fs::file_size(path) + 4);
        Log("a line cut short");
    }
    LogAfterTheRetryInterval("after");
    Stderr();
    // The seconds the file could not be written depend on the machine's speed.
    const std::string file = std::regex_replace(ReadFileBytes(path).substr(kEarlierLines.size()),
                                                std::regex("for [0-9]+ s"), "for N s");
    EXPECT_EQ(file, "before\na li\nWriting the log file " + path.string() +
                        " again; it could not be written for N s and misses 1 lines\nafter\n");
}

TEST_F(GuardedAppenderTest, NoLogCallThrowsWhenTheCurrentFolderGoesAway) {
    const fs::path start = fs::current_path();
    const fs::path folder = m_dir.Path() / "current";
    fs::create_directory(folder);
    fs::current_path(folder);
    GuardFile("test.log");
    Log("one");
    fs::remove_all(folder);
    for (int i = 0; i < 3; ++i) LogAfterTheRetryInterval("lost");
    fs::current_path(start);
    const std::string said = Stderr();
    EXPECT_EQ(Count(said,
                    "Unable to write the log file test.log: it went away while in use and "
                    "cannot be made again: No such file or directory."),
              1u)
        << said;
}

TEST_F(GuardedAppenderTest, AFileWhoseFolderWasRemovedIsMadeAnewAndPrivate) {
    const fs::path folder = m_dir.Path() / "Log";
    fs::create_directory(folder);
    const fs::path path = folder / "test.log";
    GuardFile(path);
    Log("one");
    fs::remove_all(folder);
    LogAfterTheRetryInterval("two");
    Log("three");
    const std::string said = Stderr();
    // A sentence of its own: it begins with a capital.
    EXPECT_EQ(Count(said, "The log file " + path.string() +
                              " was removed while in use; a new one is written"),
              1u)
        << said;
    EXPECT_EQ(ReadFileBytes(path), "two\nthree\n");
    EXPECT_EQ(FileModeOf(folder), 0700u);
    EXPECT_EQ(FileModeOf(path), 0600u);
}

TEST_F(GuardedAppenderTest, AHomeThatWentAwayIsNeverMadeAgainForAFileThatLiesInIt) {
    const fs::path home = m_dir.Path() / "home";
    fs::create_directory(home);
    const fs::path path = home / "test.log";
    m_guard = std::make_shared<log4cxx::GuardedAppender>(
        std::make_shared<log4cxx::FileAppender>(Layout(), path.string(), true), kRetry, home);
    m_logger->addAppender(m_guard);
    Log("one");
    fs::remove_all(home);
    LogAfterTheRetryInterval("two");
    LogAfterTheRetryInterval("three");
    EXPECT_FALSE(fs::exists(home));
    fs::create_directory(home);
    LogAfterTheRetryInterval("four");
    EXPECT_NE(ReadFileBytes(path).find("four\n"), std::string::npos);
}

TEST_F(GuardedAppenderTest, AFolderThatCannotTakeTheFileIsSaidOnceUntilItCan) {
    const fs::path folder = m_dir.Path() / "Log";
    fs::create_directory(folder);
    const fs::path path = folder / "test.log";
    GuardFile(path);
    Log("one");
    // The folder gone and a file in its place: nothing can be made there.
    fs::remove_all(folder);
    WriteFileBytes(folder, "in the way");
    LogAfterTheRetryInterval("lost");
    LogAfterTheRetryInterval("lost again");
    Log("lost as well");
    fs::remove(folder);
    LogAfterTheRetryInterval("back");
    const std::string said = Stderr();
    EXPECT_EQ(Count(said, "Unable to write the log file " + path.string() +
                              ": it went away while in use and cannot be made again: Not a "
                              "directory."),
              1u)
        << said;
    EXPECT_EQ(Count(said, "Unable to write"), 1u) << said;
    EXPECT_EQ(Count(said, "Writing the log file " + path.string() + " again"), 1u) << said;
    const std::string file = ReadFileBytes(path);
    EXPECT_EQ(file.find("lost"), std::string::npos) << file;
    EXPECT_NE(file.find("back\n"), std::string::npos) << file;
}

TEST_F(GuardedAppenderTest, AFailedRenameOfARollingFileIsSaidOnceAndItsLinesGoOn) {
    const fs::path path = m_dir.Path() / "roll.log";
    GuardRolling(path, m_dir.Path() / "rolled" / "roll-%d{yyyyMMddHHmmss}.log");

    // No name the renaming may want can be made: a file stands where their folder should.
    const fs::path folder = m_dir.Path() / "rolled";
    WriteFileBytes(folder, "in the way");
    Log("first");
    std::this_thread::sleep_for(1100ms);
    Log("second");  // the renaming fails: the line goes on in roll.log
    std::this_thread::sleep_for(1100ms);
    Log("third");
    fs::remove(folder);
    fs::create_directory(folder);
    std::this_thread::sleep_for(1100ms);
    Log("fourth");  // renamed again
    const std::string said = Stderr();
    EXPECT_EQ(Count(said, "Unable to rename the log file " + path.string() + " for a new period"),
              1u)
        << said;
    EXPECT_EQ(
        Count(said, "Renaming the log file " + path.string() + " for a new period works again"), 1u)
        << said;
    EXPECT_EQ(ReadFileBytes(path), "fourth\n");
}

// A wall clock that went back makes a roll want a name that holds another day's log (here: a
// start after the clock was set back, while the file's last change lies in the day ahead): the
// roll takes a free name instead and says which, and every day's lines stay.
TEST_F(GuardedAppenderTest, ARollUnderAClockSteppedBackAcrossMidnightKeepsEveryDaysFile) {
    using log4cxx::helpers::Date;
    static std::atomic<log4cxx::log4cxx_time_t> now{0};
    Date::setGetCurrentTimeFunction([] { return now.load(); });
    struct RealClockAgain {
        ~RealClockAgain() { Date::setGetCurrentTimeFunction(Date::getCurrentTimeStd); }
    } realClockAgain;
    std::tm midnight{};
    midnight.tm_year = 2030 - 1900;
    midnight.tm_mon = 5;
    midnight.tm_mday = 16;
    midnight.tm_isdst = -1;
    const log4cxx::log4cxx_time_t dayTwo =
        static_cast<log4cxx::log4cxx_time_t>(std::mktime(&midnight)) * 1'000'000;
    const auto at = [&](int seconds) {
        now = dayTwo + log4cxx::log4cxx_time_t{seconds} * 1'000'000;
    };
    const fs::path path = m_dir.Path() / "roll.log";
    const auto start = [&] { GuardRolling(path, m_dir.Path() / "roll-%d{yyyy-MM-dd}.log"); };

    // The period of a file is that of its last change (the file system's clock, which the
    // test cannot move): set by hand.
    const auto changedAt = [&](int seconds) {
        const time_t time = static_cast<time_t>(dayTwo / 1'000'000) + seconds;
        const timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    WriteFileBytes(path, "");
    changedAt(-10);
    at(-10);
    start();
    Log("day one");
    at(1);  // the clock runs ahead: its midnight comes early
    Log("the clock ahead");
    m_logger->removeAllAppenders();
    m_guard->close();

    // Set back, and started again. The file was last changed in the day ahead.
    changedAt(1);
    at(-4);
    start();
    at(-2);
    Log("the clock set back");  // the file of the day ahead is rolled to its day's name
    at(1);
    Log("day two");  // midnight again: the name of day one is taken

    const fs::path dayOneFile = m_dir.Path() / "roll-2030-06-15.log";
    const fs::path dayOneAgain = m_dir.Path() / "roll-2030-06-15.1.log";
    EXPECT_EQ(ReadFileBytes(dayOneFile), "day one\n");
    EXPECT_EQ(ReadFileBytes(dayOneAgain), "the clock set back\n");
    EXPECT_EQ(ReadFileBytes(m_dir.Path() / "roll-2030-06-16.log"), "the clock ahead\n");
    const std::string note = "The log file " + path.string() + " was renamed to " +
                             dayOneAgain.string() + " for a new period: " + dayOneFile.string() +
                             " exists already";
    const std::string current = ReadFileBytes(path);
    EXPECT_EQ(current.rfind("day two\n" + note, 0), 0u) << current;
    EXPECT_EQ(Count(Stderr(), note), 1u);
}

TEST_F(GuardedAppenderTest, TheSetUpGuardsEveryFileAppenderOfLog4jXml) {
    const fs::path start = fs::current_path();
    WriteFileBytes(m_dir.Path() / "log4j.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="file" class="org.apache.log4j.FileAppender">
    <param name="File" value="Log/test.log"/>
    <layout class="org.apache.log4j.PatternLayout"><param name="ConversionPattern" value="%m%n"/></layout>
  </appender>
  <root><level value="INFO"/><appender-ref ref="file"/></root>
  <logger name="Server"><level value="INFO"/><appender-ref ref="file"/></logger>
</log4j:configuration>
)");
    fs::create_directory(m_dir.Path() / "Log");
    WriteFileBytes(m_dir.Path() / "Log" / "test.log", kEarlierLines);
    ASSERT_TRUE(InitializeLogging(m_dir.Path(), 50ms));
    const auto guarded = [](const log4cxx::LoggerPtr& logger) {
        return log4cxx::cast<log4cxx::GuardedAppender>(logger->getAppender(LOG4CXX_STR("file"))) !=
               nullptr;
    };
    EXPECT_TRUE(guarded(log4cxx::Logger::getRootLogger()));
    EXPECT_TRUE(guarded(log4cxx::Logger::getLogger("Server")));
    {
        ScopedFileSizeLimit full(fs::file_size(m_dir.Path() / "Log" / "test.log"));
        EXPECT_NO_THROW(log4cxx::Logger::getLogger("Server")->info("on a full disk"));
        // The end of logging closes the file on the full disk too.
        EXPECT_NO_THROW(ShutdownLogging());
    }
    log4cxx::LogManager::resetConfiguration();
    fs::current_path(start);
    EXPECT_EQ(Count(Stderr(), "Unable to write the log file"), 1u);
}
