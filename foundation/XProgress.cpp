/*
 * Tracks a byte position against a total, timed by a Clock held by reference. Reset records the
 * start instant, the wall time and the position. SetPosition and AddPosition move the position and
 * then let UpdateRate refresh the current rate once per interval. The percentage, average rate and
 * time left are worked out from the stored fields on each call.
 */
#include "foundation/XProgress.h"

#include <cstdio>

#include "platform/Clock.h"

namespace {
constexpr int64_t kRateIntervalMs = 2000;
}

CXProgress::CXProgress(const Clock& clock)
    : m_clock(clock),
      m_startMs(clock.MonotonicMs()),
      m_startTime(clock.WallSeconds()),
      m_rateMs(m_startMs) {}

CXProgress::CXProgress() : CXProgress(SystemClock()) {}

void CXProgress::Reset(uint64_t start, uint64_t total) {
    m_startMs = m_rateMs = m_clock.MonotonicMs();
    m_startTime = m_clock.WallSeconds();
    m_total = total;
    m_rate = 0;
    m_startPosition = m_position = m_ratePosition = start;
}

void CXProgress::SetPosition(uint64_t position) {
    m_position = position;
    UpdateRate();
}

void CXProgress::AddPosition(uint64_t bytes) {
    m_position += bytes;
    UpdateRate();
}

bool CXProgress::SetTotal(uint64_t total) {
    m_total = total;
    return true;
}

void CXProgress::UpdateRate() {
    int64_t now = m_clock.MonotonicMs();
    int64_t elapsedMs = now - m_rateMs;
    // Within kRateIntervalMs of the last refresh, the rate stays as it was.
    if (elapsedMs < kRateIntervalMs) return;
    double moved = static_cast<double>(m_position - m_ratePosition);
    // Example: 5000 bytes in 2500 ms gives 5000 / 2500 * 1000 = 2000 bytes per second.
    m_rate = static_cast<int64_t>(moved / static_cast<double>(elapsedMs) * 1000.0);
    m_rateMs = now;
    m_ratePosition = m_position;
}

uint64_t CXProgress::GetPercent() const { return m_total == 0 ? 0 : m_position * 100 / m_total; }

uint64_t CXProgress::GetAverageRate(uint64_t unitMs) const {
    int64_t elapsedMs = m_clock.MonotonicMs() - m_startMs;
    if (unitMs == 0 || elapsedMs < static_cast<int64_t>(unitMs)) return 0;
    if (m_position < m_startPosition) return 0;
    // Only whole units count: 3500 ms at unitMs 1000 is 3 units, so 9000 bytes moved gives 3000.
    uint64_t units = static_cast<uint64_t>(elapsedMs) / unitMs;
    return (m_position - m_startPosition) / units;
}

uint64_t CXProgress::GetSecondsLeft() const {
    uint64_t rate = GetAverageRate(1000);
    if (rate == 0 || m_position >= m_total) return 0;
    return (m_total - m_position) / rate;
}

std::string CXProgress::TimeLeftText(uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}
