/*
 * Gives tests a Clock whose monotonic and wall time move only through AdvanceMs.
 */
#pragma once
// A clock the test moves by hand.

#include <cstdint>

#include "platform/Clock.h"

class FakeClock final : public Clock {
public:
    int64_t MonotonicMs() const override { return m_monotonicMs; }
    int64_t WallSeconds() const override { return m_wallSeconds; }

    void AdvanceMs(int64_t ms) {
        m_monotonicMs += ms;
        // The wall time follows the monotonic time in whole seconds. Advancing 1500 ms from the
        // start moves it from 1,700,001,000 to 1,700,001,001, because the division truncates.
        m_wallSeconds = m_baseWallSeconds + m_monotonicMs / 1000;
    }

private:
    int64_t m_monotonicMs = 1'000'000;
    int64_t m_baseWallSeconds = 1'700'000'000;
    int64_t m_wallSeconds = m_baseWallSeconds + m_monotonicMs / 1000;
};
