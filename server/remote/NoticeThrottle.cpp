/*
 * Keeps, for each address, the time of the last allowed notice and a count of the notices held
 * back since, in one map.
 */
#include "server/remote/NoticeThrottle.h"

#include <utility>

namespace {

// The shared key of the addresses beyond kMaxAddresses (no address looks like it).
constexpr char kOtherAddresses[] = "*";

}  // namespace

std::optional<uint64_t> NoticeThrottle::Take(const std::string& address, Clock::time_point now) {
    auto recent = [&](Clock::time_point logged) { return now - logged < m_interval; };
    std::string key = address;
    if (!m_noticed.contains(key) && m_noticed.size() >= kMaxAddresses) {
        std::erase_if(m_noticed,
                      [&](const auto& entry) { return !recent(entry.second.lastLogged); });
        if (m_noticed.size() >= kMaxAddresses) key = kOtherAddresses;
    }
    auto [entry, added] = m_noticed.try_emplace(key, Noticed{now, 0});
    if (added) return 0;
    Noticed& noticed = entry->second;
    if (recent(noticed.lastLogged)) {
        ++noticed.heldBack;
        return std::nullopt;
    }
    noticed.lastLogged = now;
    // With a 60-second interval, a first Take at 0 s gives 0, Takes at 10 s and 20 s give nullopt,
    // and a Take at 70 s gives 2.
    return std::exchange(noticed.heldBack, 0);
}
