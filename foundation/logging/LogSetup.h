#pragma once
// Setting up logging for the server, and the feed of the on-screen log.
//
// Log events reach two places: whatever log4j.xml in the home folder configures (files, the
// console; the administrator's choice) and the on-screen log. For the latter a callback
// appender on the loggers "Server", "Socket", "User" and "SOAP" turns each event of level
// DEBUG or above into a CLogInfoMsg and gives it to the log sink:
//   - text: the log call's message, without any layout;
//   - category: 1 (system) for SYSTEM and INFO, 2 COMMAND, 4 ERROR and FATAL, 8 CONNECT,
//     16 REPLY, and 1 for any other level;
//   - connection id: -1 when the logging thread's nested diagnostic context is "Server",
//     the number it starts with otherwise (connection threads push their id), else 0.

#include <log4cxx/spi/loggingevent.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "foundation/Messages.h"
#include "platform/HomeDirectory.h"

// Takes each on-screen log line; called on the thread that logged, so it must be callable
// from any thread and return quickly (the main window posts the message to itself).
using LogSink = std::function<void(std::unique_ptr<CLogInfoMsg> message)>;

// Installs the sink; an empty one drops every line. Callable at any time.
void SetLogSink(LogSink sink);

// Builds the on-screen line for one event and hands it to the sink (see above).
void LogEventCallback(const log4cxx::spi::LoggingEventPtr& event);

// A line of the server (category, connection id -1) that goes to the on-screen log alone, not
// through log4cxx: what is said about the log itself. Any thread.
void ShowOnScreenLogLine(const std::string& text, int category);

// An empty line in the on-screen log between groups of server lines (category system,
// connection id -1). It goes to the sink alone: an empty line in the log file or on the
// console tells its reader nothing. Any thread.
void ShowOnScreenLogSeparator();

inline constexpr std::chrono::milliseconds DefaultLogWatchInterval{5000};
// The log set-up's file in the home folder.
inline constexpr char kLogConfigFileName[] = "log4j.xml";

// Holds every event logged from now until InitializeLogging has configured log4cxx (the
// registry's findings are read before that), then hands them to the configured appenders:
// nothing reaches standard error as log4cxx's complaint about a logger without appenders, and
// nothing is lost. Call it first thing in the process; at most kMaxHeldLogEvents are held.
void HoldLogEventsUntilConfigured();
inline constexpr size_t kMaxHeldLogEvents = 1000;

// Sets logging up, once, on the server thread:
//   1. makes homeDirectory the current folder; relative file names in log4j.xml
//      ("Log/vintrell.log") are made absolute in homeDirectory once they are read, so that
//      they stay there should the current folder go away (the home removed while the server
//      runs, and made again);
//   2. puts the shipped log4j.xml there when none exists, and keeps the Log folder private
//      (0700, its files 0600: the log holds every command and path); what was found readable
//      by others is logged at WARN once logging is configured;
//   3. pushes "Server" on the calling thread's nested diagnostic context;
//   4. creates the system's loggers (each an XLogger, so the custom levels work in them),
//      configures log4cxx from homeDirectory/log4j.xml, attaches the callback appender and
//      logs what HoldLogEventsUntilConfigured held, each line with the context of the thread
//      that logged it ("Server" when that thread had none);
//   5. starts a thread that checks log4j.xml every watchInterval and, when it changed,
//      configures log4cxx again and attaches a fresh callback appender (reconfiguring takes
//      the appender off every logger that log4j.xml names).
// A missing or broken log4j.xml does not stop the set-up (log4cxx keeps its defaults and the
// on-screen log works all the same). Calling it again restarts the watch. Returns true.
bool InitializeLogging(const std::filesystem::path& homeDirectory = GetHomeDirectory(),
                       std::chrono::milliseconds watchInterval = DefaultLogWatchInterval);

// Stops the watch thread, pops the "Server" context when called on the thread that set
// logging up, and shuts log4cxx down (flushing and closing every appender). Call it before the
// process ends; logging afterwards reaches no appender (log4cxx configures nothing anew).
// Safe to call when not set up.
void ShutdownLogging();
