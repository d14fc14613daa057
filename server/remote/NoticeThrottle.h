#pragma once
// Whether a notice about a client address may be logged now: once per address and interval,
// so that a flood of connections from one address makes one line, not one per connection;
// the line then says how many were held back since the last one.
// It remembers at most kMaxAddresses addresses; while that many have been noticed within the
// interval, every other address shares one notice (and one count). An address forgotten to
// make room loses its count. Not thread-safe: its owner's lock guards it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

class NoticeThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxAddresses = 1024;

    explicit NoticeThrottle(std::chrono::seconds interval = std::chrono::seconds(60))
        : m_interval(interval) {}

    // When no notice about address was allowed within the interval before now: the number of
    // notices about it held back since the last one allowed (0 for its first), and the notice
    // counts as logged now. Otherwise nullopt, and the notice is counted as held back.
    std::optional<uint64_t> Take(const std::string& address, Clock::time_point now);
    // Take, without the count.
    bool MayLog(const std::string& address, Clock::time_point now) {
        return Take(address, now).has_value();
    }

private:
    struct Noticed {
        Clock::time_point lastLogged;
        uint64_t heldBack = 0;
    };
    std::chrono::seconds m_interval;
    std::unordered_map<std::string, Noticed> m_noticed;
};
