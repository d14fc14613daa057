#pragma once
// A time-based rolling policy whose roll never replaces a file. log4cxx's own renames the
// current file onto the name of the period that ended, and a rename replaces what is there:
// under a wall clock that went back (an NTP step, a wrong clock at boot, a restored snapshot,
// a time-zone change), that name may hold a whole earlier day's log. This one takes the
// period's name when it is free, else the first free one with a number before its extension
// ("vintrell-2026-12-16.log", then "vintrell-2026-12-16.1.log", ".2.log"...), checked by the
// kernel in the same step as the rename, and keeps a note of the name it took for the log to
// say. A compressed file (".gz", ".zip" patterns) is never made over an existing one either:
// the file is then left uncompressed, and that is noted too.
//
// GuardedAppender puts one in place of every TimeBasedRollingPolicy it finds.

#include <log4cxx/rolling/timebasedrollingpolicy.h>

#include <memory>
#include <mutex>
#include <string>

namespace log4cxx::rolling {

class FreeNameRollingPolicy : public TimeBasedRollingPolicy {
public:
    // What the rolls said since it was last read; shared with the actions they leave to the
    // appender.
    struct Notes {
        std::mutex mutex;
        std::string text;  // one sentence a line
    };

    // Rolls the files that pattern names (a TimeBasedRollingPolicy's FileNamePattern).
    explicit FreeNameRollingPolicy(const LogString& pattern);

    RolloverDescriptionPtr initialize(const LogString& currentActiveFile, bool append,
                                      helpers::Pool& pool) override;
    RolloverDescriptionPtr rollover(const LogString& currentActiveFile, bool append,
                                    helpers::Pool& pool) override;

    // The notes of the rolls since the last call (a name other than the period's taken, a
    // file left uncompressed), one a line; empty when there are none.
    std::string TakeNotes();

private:
    // The name the pattern gives the period of time (microseconds since 1970).
    LogString NameAt(log4cxx_time_t time, helpers::Pool& pool) const;

    // The base's name of the period being written, which it keeps to itself: worked out the
    // same way, at the same steps.
    LogString m_periodName;
    size_t m_compressionSuffixLength = 0;
    std::shared_ptr<Notes> m_notes = std::make_shared<Notes>();
};

LOG4CXX_PTR_DEF(FreeNameRollingPolicy);

}  // namespace log4cxx::rolling
