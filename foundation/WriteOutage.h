#pragma once
// A spell during which a file that is written again and again (a log file, the statistics
// file, a state file saved after each change) cannot be written: a full disk, a folder gone.
// The rule is the same for all of them: the failure is said once, when the spell begins; what
// could not be written meanwhile is counted; the write is tried again on a schedule, never
// more often; and once the file takes writes again, the gap is said: how long it lasted and
// what it cost. The caller writes and says, in its own words; this keeps the count and the
// times. Every time comes from the caller (a test passes its own). Not thread-safe: the
// caller's lock guards it.
//
//     if (!outage.MayTry(now)) { outage.Skipped(); return; }
//     if (!Write(item)) {
//         if (outage.Failed(now)) Say("Unable to write ...");
//         return;
//     }
//     if (auto gap = outage.Written(now)) Say("Written again after " + ...);

#include <chrono>
#include <cstdint>
#include <optional>

class CWriteOutage {
public:
    using Clock = std::chrono::steady_clock;

    struct Gap {
        Clock::duration duration{};  // from the first failure of the spell
        uint64_t lost = 0;           // items not written since
    };

    // A failed write is tried again firstRetry after it; each try that fails again doubles the
    // wait, up to maxRetry, so that a spell of any length is retried at least every maxRetry.
    CWriteOutage(std::chrono::milliseconds firstRetry, std::chrono::milliseconds maxRetry);
    // Tries again every retry.
    explicit CWriteOutage(std::chrono::milliseconds retry) : CWriteOutage(retry, retry) {}

    // Whether a spell is under way (a failure not followed by a write).
    bool Failing() const { return m_failing; }
    // Whether a write may be tried at now: always outside a spell, else once the retry is due.
    bool MayTry(Clock::time_point now) const { return !m_failing || now >= m_nextTry; }
    // When the next try is due (within a spell).
    Clock::time_point NextTry() const { return m_nextTry; }

    // A try failed at now, and lost items with it (0 for a try that carried none). Returns
    // true when it begins a spell: the caller says the failure, this once.
    bool Failed(Clock::time_point now, uint64_t lost = 1);
    // An item that was not tried (the retry is not due): counted as lost.
    void Skipped(uint64_t lost = 1) { m_lost += lost; }
    // The spell as of now, for a note the caller writes before Written (no spell: empty).
    Gap SoFar(Clock::time_point now) const;
    // A write succeeded at now. Returns the spell it ends, for the caller to say; none when
    // there was none. The next spell begins with the first retry wait again.
    std::optional<Gap> Written(Clock::time_point now);

private:
    std::chrono::milliseconds m_firstRetry;
    std::chrono::milliseconds m_maxRetry;
    std::chrono::milliseconds m_retry;  // the wait after the next failure
    bool m_failing = false;
    Clock::time_point m_failedSince;
    Clock::time_point m_nextTry;
    uint64_t m_lost = 0;
};
