#pragma once
// Progress of one transfer, or of a running total of bytes: position against total, the
// current rate (recomputed at most every 2 s), the average rate, percentage and time left.
// Used on the server thread only.

#include <cstdint>
#include <string>

class Clock;

class CXProgress {
public:
    explicit CXProgress(const Clock& clock);
    CXProgress();  // on the system clock
    virtual ~CXProgress() = default;

    // Starts over at start bytes (a resumed transfer's offset) of total.
    void Reset(uint64_t start, uint64_t total);
    void SetPosition(uint64_t position);
    void AddPosition(uint64_t bytes);
    bool SetTotal(uint64_t total);

    uint64_t GetPosition() const { return m_position; }
    uint64_t GetTotal() const { return m_total; }
    // Bytes per second at the last rate computation.
    int64_t GetRate() const { return m_rate; }
    // position * 100 / total; 0 without a total.
    uint64_t GetPercent() const;
    // Bytes per unitMs since the start, not counting the start position; 0 in the first unit.
    uint64_t GetAverageRate(uint64_t unitMs = 1000) const;
    uint64_t GetSecondsLeft() const;
    uint64_t GetMinutesLeft() const { return GetSecondsLeft() / 60; }
    // "hh:mm:ss" of the time left ("00:00:00" while unknown); hours are not folded into days.
    std::string GetTimeLeftText() const { return TimeLeftText(GetSecondsLeft()); }
    // "hh:mm:ss" of seconds.
    static std::string TimeLeftText(uint64_t seconds);

    int64_t GetStartTime() const { return m_startTime; }  // wall seconds

private:
    void UpdateRate();

    const Clock& m_clock;
    int64_t m_startMs;
    int64_t m_startTime;
    uint64_t m_startPosition = 0;
    uint64_t m_total = 0;
    uint64_t m_position = 0;
    int64_t m_rateMs;
    uint64_t m_ratePosition = 0;
    int64_t m_rate = 0;
};
