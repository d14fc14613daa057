/*
 * Tracks a spell of failed writes from times and counts the caller supplies: Failed starts or
 * extends a spell and doubles the retry wait, Written ends it and hands back the gap.
 */
#include "foundation/WriteOutage.h"

#include <algorithm>

CWriteOutage::CWriteOutage(std::chrono::milliseconds firstRetry, std::chrono::milliseconds maxRetry)
    : m_firstRetry(firstRetry), m_maxRetry(std::max(firstRetry, maxRetry)), m_retry(firstRetry) {}

bool CWriteOutage::Failed(Clock::time_point now, uint64_t lost) {
    m_lost += lost;
    m_nextTry = now + m_retry;
    // With firstRetry 1 s and maxRetry 8 s, successive failures wait 1, 2, 4, 8, 8 s.
    m_retry = std::min(m_retry * 2, m_maxRetry);
    if (m_failing) return false;
    m_failing = true;
    m_failedSince = now;
    return true;
}

CWriteOutage::Gap CWriteOutage::SoFar(Clock::time_point now) const {
    if (!m_failing) return {};
    return {now - m_failedSince, m_lost};
}

std::optional<CWriteOutage::Gap> CWriteOutage::Written(Clock::time_point now) {
    m_retry = m_firstRetry;
    if (!m_failing) return std::nullopt;
    const Gap gap = SoFar(now);
    m_failing = false;
    m_lost = 0;
    return gap;
}
