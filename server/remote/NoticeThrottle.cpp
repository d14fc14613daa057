#include "server/remote/NoticeThrottle.h"

namespace {

// The shared key of the addresses beyond kMaxAddresses (no address looks like it).
constexpr char kOtherAddresses[] = "*";

}  // namespace

bool NoticeThrottle::MayLog(const std::string& address, Clock::time_point now) {
    size_t heldBack = 0;
    return MayLog(address, now, heldBack);
}

bool NoticeThrottle::MayLog(const std::string& address, Clock::time_point now, size_t& heldBack) {
    auto recent = [&](const Noticed& noticed) { return now - noticed.logged < m_interval; };
    std::string key = address;
    if (!m_noticed.contains(key) && m_noticed.size() >= kMaxAddresses) {
        std::erase_if(m_noticed, [&](const auto& entry) { return !recent(entry.second); });
        if (m_noticed.size() >= kMaxAddresses) key = kOtherAddresses;
    }
    auto [entry, added] = m_noticed.try_emplace(key, Noticed{now, 0});
    if (added) {
        heldBack = 0;
        return true;
    }
    Noticed& noticed = entry->second;
    if (recent(noticed)) {
        ++noticed.heldBack;
        return false;
    }
    heldBack = noticed.heldBack;
    noticed = Noticed{now, 0};
    return true;
}
