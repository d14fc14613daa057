#include "foundation/logging/GuardedAppender.h"

#include <fcntl.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/simpledateformat.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/timebasedrollingpolicy.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "foundation/Messages.h"
#include "foundation/PrivateFiles.h"
#include "foundation/logging/CallbackAppender.h"
#include "foundation/logging/FreeNameRollingPolicy.h"
#include "foundation/logging/LogSetup.h"
#include "platform/File.h"
#include "platform/SystemError.h"

using namespace log4cxx;

IMPLEMENT_LOG4CXX_OBJECT(GuardedAppender)

namespace {

namespace fs = std::filesystem;

// log4cxx's I/O errors name the errno as "status code = 28(...)": said in our words.
std::string ReasonOf(const std::exception& error) {
    std::string text = error.what();
    constexpr std::string_view kStatus = "status code = ";
    if (const size_t at = text.find(kStatus); at != std::string::npos) {
        int code = 0;
        const char* begin = text.data() + at + kStatus.size();
        if (auto [end, failed] = std::from_chars(begin, text.data() + text.size(), code);
            failed == std::errc() && end != begin && code > 0)
            return ErrnoText(code);
    }
    return text;
}

// Why nothing can be made in folder now ("" when a file could be made there).
std::string WhyFolderRefuses(const fs::path& folder) {
    std::string probe = (folder / ".vintrell-log-probe-XXXXXX").string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return ErrnoText(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// path made absolute without a throw: a current folder that went away leaves it as it is.
fs::path Absolute(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute;
}

std::string FileOf(const FileAppender& file) {
    LOG4CXX_ENCODE_CHAR(path, file.getFile());
    return path;
}

// text with a capital first letter, to begin a sentence with ("the log file ...").
std::string SentenceStart(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

uint64_t InodeOf(const std::string& path) {
    auto status = StatPath(path);
    return status ? status.Value().id.inode : 0;
}

std::string Seconds(std::chrono::steady_clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) +
           " s";
}

// name made absolute in folder when it is relative; empty when it needs nothing.
LogString AnchoredIn(const fs::path& folder, const LogString& name) {
    LOG4CXX_ENCODE_CHAR(text, name);
    if (text.empty() || fs::path(text).is_absolute()) return {};
    LOG4CXX_DECODE_CHAR(anchored, (folder / text).lexically_normal().string());
    return anchored;
}

// Makes the relative file names of appender (a file appender's file, a rolling file's name
// pattern) absolute in folder, and opens the file under its new name.
void AnchorFileNames(const AppenderPtr& appender, const fs::path& folder) {
    auto file = log4cxx::cast<FileAppender>(appender);
    if (!file) return;
    bool changed = false;
    if (LogString anchored = AnchoredIn(folder, file->getFile()); !anchored.empty()) {
        file->setFile(anchored);
        changed = true;
    }
    auto rolling = log4cxx::cast<rolling::RollingFileAppender>(appender);
    if (auto policy = rolling
                          ? log4cxx::cast<rolling::RollingPolicyBase>(rolling->getRollingPolicy())
                          : nullptr) {
        if (LogString anchored = AnchoredIn(folder, policy->getFileNamePattern());
            !anchored.empty()) {
            policy->setFileNamePattern(anchored);
            changed = true;
        }
    }
    if (!changed) return;
    // The file is open already, under the relative name: it is the same file, so what it holds
    // stays.
    const bool append = file->getAppend();
    file->setAppend(true);
    helpers::Pool pool;
    try {
        file->activateOptions(pool);
    } catch (const std::exception&) {
        // log4cxx said why; the guard tries the file again when it finds it missing.
    }
    file->setAppend(append);
}

}  // namespace

void SayOutsideTheLog(const std::string& text) {
    // Straight to the descriptor: the C streams may be what failed.
    const std::string line = text + "\n";
    for (size_t written = 0; written < line.size();) {
        const ssize_t count = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        written += static_cast<size_t>(count);
    }
    ShowOnScreenLogLine(text, LogCategory::Error);
}

namespace log4cxx {

GuardedAppender::GuardedAppender(AppenderPtr inner, std::chrono::milliseconds retryInterval,
                                 std::filesystem::path home)
    : m_inner(std::move(inner)),
      m_retryInterval(retryInterval),
      m_home(std::move(home)),
      m_outage(retryInterval),
      m_renameOutage(retryInterval) {
    if (!m_inner) return;
    setName(m_inner->getName());
    // The date in a time-based file name pattern ("Log/vintrell-%d{yyyy-MM-dd}.log") tells
    // when the file is renamed.
    auto rollingAppender = log4cxx::cast<rolling::RollingFileAppender>(m_inner);
    auto timeBased =
        rollingAppender
            ? log4cxx::cast<rolling::TimeBasedRollingPolicy>(rollingAppender->getRollingPolicy())
            : nullptr;
    if (!timeBased) return;
    const LogString pattern = timeBased->getFileNamePattern();
    // Not log4cxx::cast: the policy has no log4cxx class of its own to tell it apart by.
    m_freeNames = std::dynamic_pointer_cast<rolling::FreeNameRollingPolicy>(timeBased);
    if (!m_freeNames) {
        // A roll never replaces a file (FreeNameRollingPolicy.h).
        m_freeNames = std::make_shared<rolling::FreeNameRollingPolicy>(pattern);
        helpers::Pool pool;
        m_freeNames->activateOptions(pool);
        (void)m_freeNames->initialize(rollingAppender->getFile(), true, pool);
        rollingAppender->setRollingPolicy(m_freeNames);
        if (rollingAppender->getTriggeringPolicy() == timeBased)
            rollingAppender->setTriggeringPolicy(m_freeNames);
    }
    const size_t date = pattern.find(LOG4CXX_STR("%d"));
    if (date == LogString::npos) return;
    LogString format = LOG4CXX_STR("yyyy-MM-dd");
    if (date + 2 < pattern.size() && pattern[date + 2] == '{') {
        const size_t end = pattern.find('}', date + 3);
        if (end == LogString::npos) return;
        format = pattern.substr(date + 3, end - date - 3);
    }
    m_periodFormat = std::make_unique<helpers::SimpleDateFormat>(format);
}

void GuardedAppender::close() {
    if (!m_inner) return;
    // Closing flushes what the appender holds, and fails as a write does.
    try {
        m_inner->close();
    } catch (const std::exception& error) {
        try {
            if (!m_outage.Failing())
                SayOutsideTheLog("Unable to close " + Target() + ": " + ReasonOf(error));
        } catch (...) {
            // No memory to say it: the close goes on.
        }
    }
}

std::string GuardedAppender::Target() const {
    if (auto file = log4cxx::cast<FileAppender>(m_inner))
        return "the log file " + Absolute(FileOf(*file)).string();
    LOG4CXX_ENCODE_CHAR(name, m_inner->getName());
    return "the log appender " + name;
}

bool GuardedAppender::FileIsInPlace() const {
    auto file = log4cxx::cast<FileAppender>(m_inner);
    return !file || InodeOf(FileOf(*file)) != 0;
}

bool GuardedAppender::Reopen(helpers::Pool& pool, std::string& reason) {
    auto file = log4cxx::cast<FileAppender>(m_inner);
    if (!file) return true;
    const std::string path = FileOf(*file);
    const fs::path folder = Absolute(path).parent_path();
    if (std::error_code missing; !fs::exists(folder, missing)) {
        // A home folder that went away is the administrator's to bring back: neither this
        // nor log4cxx (which would make every missing folder) makes it, whether the file lies
        // in it or in a folder of its own.
        // SECURITY: the log holds user names and every command: a folder made anew is private.
        if ((folder / "").lexically_normal() != (m_home / "").lexically_normal())
            (void)KeepFolderPrivate(folder, MissingParents::Leave);
        if (!fs::is_directory(folder, missing)) {
            reason = ErrnoText(ENOENT);
            return false;
        }
    }
    // The file's lines of this run stay, whatever log4j.xml says of appending.
    file->setAppend(true);
    try {
        file->activateOptions(pool);
    } catch (const std::exception& error) {
        reason = ReasonOf(error);
        return false;
    }
    if (InodeOf(path) == 0) {
        // log4cxx kept its reason to itself: the folder tells.
        reason = WhyFolderRefuses(folder);
        if (reason.empty()) reason = "the file could not be made";
        return false;
    }
    (void)KeepPrivate(path);
    return true;
}

bool GuardedAppender::EndCutLine(std::string& reason) {
    auto file = log4cxx::cast<FileAppender>(m_inner);
    if (!file) return true;
    auto opened = OpenRegularFile(FileOf(*file), FileAccess::ReadWrite, FileCreation::OpenExisting);
    if (!opened) {
        reason = ErrnoText(opened.ErrorCode());
        return false;
    }
    const int fd = opened.Value().Get();
    auto end = SeekFd(fd, 0, SeekOrigin::End);
    if (end && end.Value() == 0) return true;
    if (end) end = SeekFd(fd, -1, SeekOrigin::End);
    if (!end) {
        reason = ErrnoText(end.ErrorCode());
        return false;
    }
    char last = 0;
    if (auto read = ReadFull(fd, &last, 1); !read || read.Value() != 1 || last == '\n') return true;
    auto written = WriteAll(fd, "\n", 1);
    if (written && written.Value() == 1) return true;
    reason = ErrnoText(written ? ENOSPC : written.ErrorCode());
    return false;
}

bool GuardedAppender::Pass(const spi::LoggingEventPtr& event, helpers::Pool& pool,
                           std::string& reason) {
    try {
        m_inner->doAppend(event, pool);
        return true;
    } catch (const std::exception& error) {
        reason = ReasonOf(error);
        return false;
    }
}

void GuardedAppender::Fail(const std::string& reason, Clock::time_point now) {
    if (!m_outage.Failed(now)) return;
    SayOutsideTheLog("Unable to write " + Target() + ": " + reason +
                     ". The console and the window keep logging; the file is written again as "
                     "soon as it can be.");
}

bool GuardedAppender::TryToRecover(helpers::Pool& pool, Clock::time_point now) {
    std::string reason;
    if (!Reopen(pool, reason) || !EndCutLine(reason)) {
        Fail(reason, now);
        return false;
    }
    const CWriteOutage::Gap gap = m_outage.SoFar(now);
    const std::string note = "Writing " + Target() + " again; it could not be written for " +
                             Seconds(gap.duration) + " and misses " + std::to_string(gap.lost) +
                             " lines";
    LOG4CXX_DECODE_CHAR(message, note);
    auto event = std::make_shared<spi::LoggingEvent>(LOG4CXX_STR("Server"), Level::getWarn(),
                                                     message, spi::LocationInfo());
    if (!Pass(event, pool, reason)) {
        Fail(reason, now);
        return false;
    }
    (void)m_outage.Written(now);
    SayOutsideTheLog(note);
    return true;
}

bool GuardedAppender::BeginsPeriod(const spi::LoggingEventPtr& event, helpers::Pool& pool) {
    if (!m_periodFormat) return false;
    LogString period;
    m_periodFormat->format(period, event->getTimeStamp(), pool);
    const bool begins = !m_period.empty() && period != m_period;
    m_period = std::move(period);
    return begins;
}

void GuardedAppender::CheckRenamed(uint64_t fileBefore, Clock::time_point now) {
    const std::string path = FileOf(*log4cxx::cast<FileAppender>(m_inner));
    // A renamed file leaves its name to a new one; a failed rename writes on in the old.
    if (InodeOf(path) != fileBefore) {
        // SECURITY: the new file holds what the first did: private as that one, whatever the
        // umask it was made under.
        (void)KeepPrivate(path);
        if (auto gap = m_renameOutage.Written(now))
            SayOutsideTheLog("Renaming " + Target() +
                             " for a new period works again; it failed for " +
                             Seconds(gap->duration));
    } else if (m_renameOutage.Failed(now)) {
        std::string reason = WhyFolderRefuses(Absolute(path).parent_path());
        if (reason.empty()) reason = "the file of the new name could not be made";
        SayOutsideTheLog("Unable to rename " + Target() + " for a new period: " + reason +
                         ". Its lines go on in the same file; the next period tries again.");
    }
}

void GuardedAppender::append(const spi::LoggingEventPtr& event, helpers::Pool& pool) {
    // Whatever fails, the thread that logged goes on with its work.
    try {
        Forward(event, pool);
    } catch (const std::exception& error) {
        try {
            Fail(ReasonOf(error), Clock::now());
        } catch (...) {
            // No memory even to say it: the line is lost.
        }
    } catch (...) {
        // Not log4cxx's, nor ours: the line is lost.
    }
}

void GuardedAppender::Forward(const spi::LoggingEventPtr& event, helpers::Pool& pool) {
    if (!m_inner) return;
    const Clock::time_point now = Clock::now();
    if (m_outage.Failing()) {
        if (!m_outage.MayTry(now)) {
            m_outage.Skipped();
            return;
        }
        if (!TryToRecover(pool, now)) return;
    } else if (now >= m_nextPlaceCheck) {
        // A file whose folder was removed takes every line and keeps none.
        m_nextPlaceCheck = now + m_retryInterval;
        if (!FileIsInPlace()) {
            if (std::string reason; !Reopen(pool, reason)) {
                Fail("it went away while in use and cannot be made again: " + reason, now);
                return;
            }
            SayOutsideTheLog(SentenceStart(Target()) +
                             " was removed while in use; a new one is written");
        }
    }
    const bool rollsOver = BeginsPeriod(event, pool);
    const uint64_t fileBefore =
        rollsOver ? InodeOf(FileOf(*log4cxx::cast<FileAppender>(m_inner))) : 0;
    if (std::string reason; !Pass(event, pool, reason)) {
        Fail(reason, now);
        return;
    }
    if (rollsOver) CheckRenamed(fileBefore, now);
    if (m_freeNames) SayRollNotes(pool);
}

void GuardedAppender::SayRollNotes(helpers::Pool& pool) {
    const std::string notes = m_freeNames->TakeNotes();
    for (size_t start = 0, end; start < notes.size(); start = end + 1) {
        end = notes.find('\n', start);
        if (end == std::string::npos) end = notes.size();
        const std::string note = notes.substr(start, end - start);
        LOG4CXX_DECODE_CHAR(message, note);
        auto event = std::make_shared<spi::LoggingEvent>(LOG4CXX_STR("Server"), Level::getWarn(),
                                                         message, spi::LocationInfo());
        // In the new file, and outside the log as well: the administrator looks for the day.
        if (std::string reason; !Pass(event, pool, reason)) Fail(reason, Clock::now());
        SayOutsideTheLog(note);
    }
}

}  // namespace log4cxx

void GuardAppenders(const std::filesystem::path& folder) {
    LoggerList loggers = LogManager::getLoggerRepository()->getCurrentLoggers();
    loggers.push_back(Logger::getRootLogger());
    // One guard per appender, however many loggers share it.
    std::map<Appender*, AppenderPtr> guards;
    for (const LoggerPtr& logger : loggers) {
        for (const AppenderPtr& appender : logger->getAllAppenders()) {
            if (log4cxx::cast<CallbackAppender>(appender) ||
                log4cxx::cast<GuardedAppender>(appender))
                continue;
            AppenderPtr& guard = guards[appender.get()];
            if (!guard) {
                AnchorFileNames(appender, folder);
                guard = std::make_shared<GuardedAppender>(
                    appender, GuardedAppender::kDefaultRetryInterval, folder);
            }
            // The guard goes on first: no line is missed between.
            logger->addAppender(guard);
            logger->removeAppender(appender);
        }
    }
}

namespace {
const auto& guardedAppenderRegistration = log4cxx::GuardedAppender::registerClass();
}  // namespace
