#pragma once
// An appender that hands every event on to another one (the file appender log4j.xml sets up,
// say) and keeps the program going when that one fails. log4cxx's file appenders throw when the
// disk is full or the file cannot be written, and an exception that leaves a log call ends
// what the thread that logged was doing (an FTP session, a hand-over of a new connection); a
// file whose folder was removed swallows every line without a word. Nothing leaves a log call
// through this appender, whatever fails.
//
// So a failure is said once, on standard error and in the on-screen log, with the file and the
// reason; the other appenders (the console, the window) go on as before. While it fails the
// file is tried again every retry interval: made anew when it went away (its folder too, mode
// 0700, while the folder that holds that one is there: a home folder that went away is waited
// for, never made), and once it takes a line again, the gap is said, in the file as well, on a
// line of its own: how long it could not be written and how many lines it is missing. A
// rolling appender whose renaming of the file (the log of a new day) fails is said once the
// same way, and again when it renames; the file made anew then is kept private (0600), as the
// first one. Its renaming never replaces a file (a time-based policy is replaced by a
// FreeNameRollingPolicy), and a name other than the period's is said in the new file and
// outside it. (CWriteOutage keeps the count and the times.)
//
// LogSetup puts one in front of every appender log4j.xml attaches (GuardAppenders).

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/dateformat.h>
#include <log4cxx/spi/loggingevent.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/WriteOutage.h"
#include "foundation/logging/FreeNameRollingPolicy.h"

namespace log4cxx {

class GuardedAppender : public AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(GuardedAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(GuardedAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    static constexpr std::chrono::milliseconds kDefaultRetryInterval{1000};

    // Without an appender to guard (log4cxx's class protocol): every event is dropped.
    GuardedAppender() = default;
    // Guards inner under inner's name. retryInterval: how often a failing file is tried again
    // and a file in use is checked for having gone away. home: the server's home folder, which
    // is never made again, even for a file that lies in it directly.
    explicit GuardedAppender(AppenderPtr inner,
                             std::chrono::milliseconds retryInterval = kDefaultRetryInterval,
                             std::filesystem::path home = {});

    const AppenderPtr& getInner() const { return m_inner; }
    // Closes the guarded appender too; a failure (the last lines not written) is said unless
    // the file was failing already.
    void close() override;
    bool requiresLayout() const override { return false; }

protected:
    void append(const spi::LoggingEventPtr& event, helpers::Pool& pool) override;

private:
    using Clock = std::chrono::steady_clock;

    // append, which may throw (no memory for a line, say).
    void Forward(const spi::LoggingEventPtr& event, helpers::Pool& pool);
    // What the guarded appender writes to ("appender <name>" for one without a file).
    std::string Target() const;
    // Whether the file is where the appender writes it; false for a file that went away.
    bool FileIsInPlace() const;
    // Makes the file (and its folder) again; false with the reason when it is still missing.
    bool Reopen(helpers::Pool& pool, std::string& reason);
    // Ends a line the file was cut in (the disk filled while it was written), so that what
    // follows starts on a line of its own; false with the reason when that cannot be written.
    bool EndCutLine(std::string& reason);
    // Passes event on; false with the reason when it could not be written.
    bool Pass(const spi::LoggingEventPtr& event, helpers::Pool& pool, std::string& reason);
    void Fail(const std::string& reason, Clock::time_point now);
    // Tries the file again; true when it takes lines again (the gap is then said).
    bool TryToRecover(helpers::Pool& pool, Clock::time_point now);
    // Whether event begins a new period of a time-based rolling appender: it then renames its
    // file. The first event seen begins none.
    bool BeginsPeriod(const spi::LoggingEventPtr& event, helpers::Pool& pool);
    // After a roll-over: says whether the file was renamed as it should have been.
    void CheckRenamed(uint64_t fileBefore, Clock::time_point now);
    // Says what the rolls noted (a name other than the period's taken), in the file too.
    void SayRollNotes(helpers::Pool& pool);

    AppenderPtr m_inner;
    std::chrono::milliseconds m_retryInterval{kDefaultRetryInterval};
    std::filesystem::path m_home;
    // Under the skeleton's lock (append runs one event at a time).
    CWriteOutage m_outage{kDefaultRetryInterval};
    // When a file in use is next checked for having gone away.
    Clock::time_point m_nextPlaceCheck;
    // The period of the last event, as the rolling file's name pattern gives it.
    std::unique_ptr<helpers::DateFormat> m_periodFormat;
    LogString m_period;
    CWriteOutage m_renameOutage{kDefaultRetryInterval};
    // The policy of a time-based rolling appender, put in place of log4cxx's own.
    std::shared_ptr<rolling::FreeNameRollingPolicy> m_freeNames;
};

LOG4CXX_PTR_DEF(GuardedAppender);

}  // namespace log4cxx

// Puts a GuardedAppender in front of every appender attached to the root logger and to every
// logger made so far, but for the on-screen log's own (CallbackAppender) and those guarded
// already. A relative file name of theirs (and of a rolling file's name pattern) is made
// absolute in folder, once: the file then stays where it is when the current folder goes away
// (a home folder removed, and made again, leaves the process in a folder that is no more).
// Call it after each configuration.
void GuardAppenders(const std::filesystem::path& folder);

// Says text on standard error and in the on-screen log (as an error line of the server): for
// what cannot go through the log itself.
void SayOutsideTheLog(const std::string& text);
