#include "foundation/logging/LogSetup.h"

#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/ndc.h>
#include <log4cxx/xml/domconfigurator.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "DefaultLog4jXml.h"
#include "foundation/PrivateFiles.h"
#include "foundation/logging/CallbackAppender.h"
#include "foundation/logging/GuardedAppender.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/XLevel.h"
#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/StopToken.h"
#include "platform/ThreadName.h"
#include "platform/Wait.h"

namespace {

using log4cxx::CallbackAppender;
using log4cxx::Level;
using log4cxx::XLevel;

// The appender that holds events until the first configuration.
const log4cxx::LogString kHolderName = LOG4CXX_STR("heldUntilConfigured");
// The folder of the shipped log4j.xml's files.
constexpr const char* LogFolderName = "Log";

// ---- the sink

std::mutex g_sinkMutex;
std::shared_ptr<const LogSink> g_sink;

std::shared_ptr<const LogSink> CurrentSink() {
    std::lock_guard lock(g_sinkMutex);
    return g_sink;
}

int CategoryOf(int levelValue) {
    switch (levelValue) {
        case XLevel::CONNECT_INT: return LogCategory::Connection;
        case XLevel::COMMAND_INT: return LogCategory::Command;
        case XLevel::REPLY_INT: return LogCategory::Reply;
        case Level::ERROR_INT:
        case Level::FATAL_INT: return LogCategory::Error;
        default:  // SYSTEM and INFO, and the rest (TRACE, DEBUG, WARN)
            return LogCategory::System;
    }
}

// -1 for the server thread's "Server", the leading decimal number otherwise, else 0.
int TargetIdOf(const log4cxx::spi::LoggingEvent& event) {
    log4cxx::LogString context;
    if (!event.getNDC(context)) return 0;
    LOG4CXX_ENCODE_CHAR(text, context);
    if (text == "Server") return -1;
    unsigned long id = 0;
    std::from_chars(text.data(), text.data() + text.size(), id);
    return static_cast<int>(id);
}

// ---- the set-up and the watch of log4j.xml

// What tells a changed log4j.xml (an editor may write in place or replace the file).
struct ConfigStamp {
    bool exists = false;
    FileStatus status;

    bool operator==(const ConfigStamp& other) const {
        return exists == other.exists && status.id == other.status.id &&
               status.sizeBytes == other.status.sizeBytes &&
               status.modifiedNs == other.status.modifiedNs &&
               status.changedNs == other.status.changedNs;
    }
};

ConfigStamp StampOf(const std::filesystem::path& file) {
    auto status = StatPath(file.string());
    return status ? ConfigStamp{true, status.Value()} : ConfigStamp{};
}

// What is logged before the first configuration, copied out of log4cxx's events: an event
// itself may not outlive log4cxx's own static data, which a process that never configured
// logging (a failed start) ends without releasing.
struct HeldEvent {
    log4cxx::LogString logger;
    log4cxx::LevelPtr level;
    log4cxx::LogString message;
    std::optional<log4cxx::LogString> context;  // the logging thread's, when it had one
};

struct HeldEvents {
    std::mutex mutex;
    std::vector<HeldEvent> events;
    size_t dropped = 0;

    void Add(const log4cxx::spi::LoggingEventPtr& event) {
        std::lock_guard lock(mutex);
        if (events.size() < kMaxHeldLogEvents) {
            log4cxx::LogString context;
            events.push_back({event->getLoggerName(), event->getLevel(), event->getMessage(),
                              event->getNDC(context) ? std::optional(context) : std::nullopt});
        } else {
            ++dropped;
        }
    }
};

struct LoggingState {
    std::mutex mutex;  // guards the appender and reconfiguration
    log4cxx::CallbackAppenderPtr appender;
    // What the appender on the root holds until the first configuration (under heldMutex). The
    // appender belongs to the root logger alone: a log4cxx object must not outlive log4cxx's
    // own data, as one held here would in a process that never configured logging.
    std::mutex heldMutex;
    std::shared_ptr<HeldEvents> held;
    std::filesystem::path configFile;
    std::filesystem::path homeDirectory;           // where log4j.xml's relative file names are
    std::optional<std::thread::id> contextThread;  // the thread that pushed "Server"

    std::mutex watchMutex;  // guards the watch thread's start and stop
    std::unique_ptr<StopToken> stop;
    std::thread watcher;

    // Only for a process that ends without ShutdownLogging: a running thread must not be
    // destroyed.
    ~LoggingState() {
        if (stop) stop->Set();
        if (watcher.joinable()) watcher.join();
    }
};

LoggingState& State() {
    static LoggingState state;
    return state;
}

const log4cxx::LoggerPtr* FeedLoggers() {
    static const log4cxx::LoggerPtr loggers[] = {ServerLogger(), SocketLogger(), UserLogger(),
                                                 SoapLogger()};
    return loggers;
}
constexpr int FeedLoggerCount = 4;

// A fresh appender goes on before the old one comes off, so no line is missed between.
void AttachFreshAppender(LoggingState& state) {
    auto fresh = std::make_shared<CallbackAppender>();
    fresh->setCallback(LogEventCallback);
    fresh->setThreshold(Level::getDebug());
    fresh->setName(LOG4CXX_STR("callbackAppender"));
    for (int i = 0; i < FeedLoggerCount; ++i) {
        FeedLoggers()[i]->addAppender(fresh);
        if (state.appender) FeedLoggers()[i]->removeAppender(state.appender);
    }
    if (state.appender) state.appender->close();
    state.appender = fresh;
}

// Configures log4cxx from the file and re-attaches the feed. log4cxx reports problems in the
// file itself (on standard error) and keeps what it could not read.
void Configure(LoggingState& state) {
    std::lock_guard lock(state.mutex);
    try {
        if (std::filesystem::exists(state.configFile))
            log4cxx::xml::DOMConfigurator::configure(state.configFile.string());
    } catch (const std::exception& error) {
        LOG_ERROR(ServerLogger(),
                  "Unable to read " << state.configFile.string() << ": " << error.what());
    }
    AttachFreshAppender(state);
    // No failure of a file may end the program (GuardedAppender.h).
    GuardAppenders(state.homeDirectory);
}

void WatchConfigFile(LoggingState& state, StopToken& stop, std::chrono::milliseconds interval,
                     ConfigStamp last) {
    SetThreadName("Log Watcher");
    while (WaitForFd(stop.Fd(), POLLIN, nullptr, Deadline::In(interval)) == WaitResult::TimedOut) {
        ConfigStamp now = StampOf(state.configFile);
        if (now == last) continue;
        last = now;
        // A file that went away keeps the configuration it gave.
        if (!now.exists) continue;
        try {
            Configure(state);
        } catch (...) {
            // Nothing may leave the thread; the next change tries again.
        }
    }
}

void StopWatch(LoggingState& state) {
    std::lock_guard lock(state.watchMutex);
    if (state.stop) state.stop->Set();
    if (state.watcher.joinable()) state.watcher.join();
    state.stop.reset();
}

// log4cxx configures itself from a log4j.xml in the current folder when a logger is first
// asked for; the server's configuration is its own, from the home folder, made once the log
// folder is private.
void PreventImplicitConfiguration() {
    log4cxx::LogManager::getLoggerRepository()->setConfigured(true);
}

// Hands the held events to the loggers as they are configured now, and holds no more. Each
// keeps the context of the thread that logged it; one logged without takes the calling
// thread's ("Server": what comes before the set-up is the server's start).
void ReleaseHeldEvents(LoggingState& state) {
    std::shared_ptr<HeldEvents> held;
    {
        std::lock_guard lock(state.heldMutex);
        held = std::move(state.held);
    }
    if (!held) return;
    // Configuring took it off the root already unless log4j.xml leaves the root alone.
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    if (log4cxx::AppenderPtr holder = root->getAppender(kHolderName)) {
        root->removeAppender(holder);
        holder->close();
    }
    std::vector<HeldEvent> events;
    size_t dropped = 0;
    {
        std::lock_guard lock(held->mutex);
        events.swap(held->events);
        dropped = std::exchange(held->dropped, 0);
    }
    for (const HeldEvent& event : events) {
        log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(event.logger);
        if (!logger->isEnabledFor(event.level)) continue;
        if (!event.context) {
            logger->forcedLog(event.level, event.message, LOG4CXX_LOCATION);
            continue;
        }
        // In place of this thread's context, which comes back afterwards.
        log4cxx::NDC::Stack* own = log4cxx::NDC::cloneStack();
        log4cxx::NDC::clear();
        log4cxx::NDC::pushLS(*event.context);
        logger->forcedLog(event.level, event.message, LOG4CXX_LOCATION);
        log4cxx::NDC::inherit(own);
    }
    if (dropped != 0)
        LOG_WARN(ServerLogger(), dropped << " lines logged before logging was set up were dropped");
}

void PutDefaultConfigInPlace(const std::filesystem::path& configFile) {
    std::error_code error;
    if (std::filesystem::exists(configFile, error) || error) return;
    if (auto written = ReplaceFileAtomically(configFile, DefaultLog4jXml, 0644); !written)
        LOG_WARN(ServerLogger(), "Unable to write the default " << configFile.string() << ": "
                                                                << written.Error().Describe());
}

}  // namespace

void HoldLogEventsUntilConfigured() {
    LoggingState& state = State();
    std::lock_guard lock(state.heldMutex);
    if (state.held) return;
    PreventImplicitConfiguration();
    auto held = std::make_shared<HeldEvents>();
    auto holder = std::make_shared<CallbackAppender>();
    holder->setName(kHolderName);
    holder->setCallback([held](const log4cxx::spi::LoggingEventPtr& event) { held->Add(event); });
    log4cxx::Logger::getRootLogger()->addAppender(holder);
    state.held = std::move(held);
}

void SetLogSink(LogSink sink) {
    auto shared = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(shared);
}

void LogEventCallback(const log4cxx::spi::LoggingEventPtr& event) {
    auto message = std::make_unique<CLogInfoMsg>();
    message->SetCategory(CategoryOf(event->getLevel()->toInt()));
    message->SetConnectionId(TargetIdOf(*event));
    LOG4CXX_ENCODE_CHAR(text, event->getMessage());
    message->SetText(std::move(text));
    if (auto sink = CurrentSink()) (*sink)(std::move(message));
}

void ShowOnScreenLogLine(const std::string& text, int category) {
    auto sink = CurrentSink();
    if (!sink) return;
    try {
        auto message = std::make_unique<CLogInfoMsg>();
        message->SetCategory(category);
        message->SetConnectionId(-1);
        message->SetText(text);
        (*sink)(std::move(message));
    } catch (const std::exception&) {
        // No memory for the line: the screen goes without it.
    }
}

void ShowOnScreenLogSeparator() { ShowOnScreenLogLine({}, LogCategory::System); }

bool InitializeLogging(const std::filesystem::path& homeDirectory,
                       std::chrono::milliseconds watchInterval) {
    LoggingState& state = State();
    StopWatch(state);

    std::error_code error;
    std::filesystem::current_path(homeDirectory, error);
    const std::filesystem::path configFile = homeDirectory / kLogConfigFileName;
    {
        std::lock_guard lock(state.mutex);
        state.configFile = configFile;
        state.homeDirectory = homeDirectory;
    }
    PreventImplicitConfiguration();
    // Made first, so that they are XLoggers even when log4j.xml names them.
    for (int i = 0; i < FeedLoggerCount; ++i) (void)FeedLoggers()[i];
    (void)ExternalLibLogger();

    PutDefaultConfigInPlace(configFile);
    // SECURITY: the log holds user names, addresses, every command and path.
    const std::filesystem::path logFolder = homeDirectory / LogFolderName;
    const PrivacyFindings found = KeepFolderPrivate(logFolder);
    {
        std::lock_guard lock(state.mutex);
        if (!state.contextThread) {
            log4cxx::NDC::push("Server");
            state.contextThread = std::this_thread::get_id();
        }
    }
    // Stamped before reading, so that an edit made while configuring is seen.
    ConfigStamp stamp = StampOf(configFile);
    Configure(state);
    ReleaseHeldEvents(state);
    if (error)
        LOG_WARN(ServerLogger(), "Unable to change to the home folder " << homeDirectory.string()
                                                                        << ": " << error.message());
    LogPrivacyFindings(found);
    // Files log4cxx has just made come with the usual mode: made private without a warning.
    LogPrivacyFindings({{}, KeepFolderPrivate(logFolder).failures});

    std::lock_guard lock(state.watchMutex);
    state.stop = std::make_unique<StopToken>();
    state.watcher =
        std::thread(WatchConfigFile, std::ref(state), std::ref(*state.stop), watchInterval, stamp);
    return true;
}

void ShutdownLogging() {
    LoggingState& state = State();
    StopWatch(state);
    {
        std::lock_guard lock(state.mutex);
        if (state.contextThread == std::this_thread::get_id()) {
            log4cxx::NDC::pop();
            state.contextThread.reset();
        }
        if (state.appender) state.appender->close();
        state.appender.reset();
    }
    log4cxx::LogManager::shutdown();
    // A line logged after the end would make log4cxx configure itself from log4j.xml in the
    // current folder, with file appenders nothing guards.
    PreventImplicitConfiguration();
}
