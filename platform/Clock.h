#pragma once
// Time seam. Idle times and intervals use the monotonic clock; stored and shown times use
// the wall clock. Tests substitute a fake.

#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a clock that never jumps (CLOCK_MONOTONIC).
    virtual int64_t MonotonicMs() const = 0;
    // Seconds since 1970 (wall clock).
    virtual int64_t WallSeconds() const = 0;
};

// The process's real clock.
const Clock& SystemClock();
