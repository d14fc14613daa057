#pragma once
// Whether a notice about a client address may be logged now: once per address and interval,
// so that a flood of connections from one address makes one line, not one per connection.
// It remembers at most kMaxAddresses addresses; while that many have been noticed within the
// interval, every other address shares one notice. Not thread-safe: its owner's lock guards it.

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

class NoticeThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxAddresses = 1024;

    explicit NoticeThrottle(std::chrono::seconds interval = std::chrono::seconds(60))
        : m_interval(interval) {}

    // True when no notice about address was allowed within the interval before now; the
    // notice then counts as logged now.
    bool MayLog(const std::string& address, Clock::time_point now);
    // The same; when it answers true, heldBack is how many notices about address (or about the
    // addresses sharing its notice) were not logged since the last one that was.
    bool MayLog(const std::string& address, Clock::time_point now, size_t& heldBack);

private:
    struct Noticed {
        Clock::time_point logged;
        size_t heldBack = 0;
    };

    std::chrono::seconds m_interval;
    std::unordered_map<std::string, Noticed> m_noticed;
};
