#pragma once
// A point in monotonic time by which a blocking step must end. Every blocking wait takes one.

#include <chrono>

class Deadline {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static Deadline Never() { return Deadline(TimePoint::max()); }
    static Deadline In(std::chrono::milliseconds duration) {
        return Deadline(std::chrono::steady_clock::now() + duration);
    }
    static Deadline At(TimePoint at) { return Deadline(at); }

    bool IsNever() const { return m_at == TimePoint::max(); }
    bool HasPassed() const { return !IsNever() && std::chrono::steady_clock::now() >= m_at; }

    // Milliseconds left for poll(): -1 for never, 0 once passed, rounded up otherwise.
    int PollTimeoutMs() const;

    // Earlier deadlines compare less; Never() is the latest.
    auto operator<=>(const Deadline&) const = default;

private:
    explicit Deadline(TimePoint at) : m_at(at) {}
    TimePoint m_at;
};
