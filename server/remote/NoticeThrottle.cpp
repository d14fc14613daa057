#include "server/remote/NoticeThrottle.h"

namespace {

// The shared key of the addresses beyond kMaxAddresses (no address looks like it).
constexpr char kOtherAddresses[] = "*";

}  // namespace

bool NoticeThrottle::MayLog(const std::string& address, Clock::time_point now) {
    auto recent = [&](Clock::time_point logged) { return now - logged < m_interval; };
    std::string key = address;
    if (!m_lastLogged.contains(key) && m_lastLogged.size() >= kMaxAddresses) {
        std::erase_if(m_lastLogged, [&](const auto& entry) { return !recent(entry.second); });
        if (m_lastLogged.size() >= kMaxAddresses) key = kOtherAddresses;
    }
    auto [entry, added] = m_lastLogged.try_emplace(key, now);
    if (added) return true;
    if (recent(entry->second)) return false;
    entry->second = now;
    return true;
}
