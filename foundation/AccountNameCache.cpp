/*
 * Maps user and group ids to names, each kept until it expires. UserName and GroupName share Find,
 * each with its own table. Find returns a live entry under the mutex. Otherwise it asks the
 * account look-up outside the lock and stores the answer for m_lifetimeMs; an id with no account
 * is stored as an empty name.
 */
#include "foundation/AccountNameCache.h"

#include <cerrno>

#include "platform/Clock.h"
#include "platform/SystemAccounts.h"

CAccountNameCache::CAccountNameCache(const Clock& clock, int64_t lifetimeMs, size_t capacity)
    : m_clock(clock), m_lifetimeMs(lifetimeMs), m_capacity(capacity) {}

std::optional<std::string> CAccountNameCache::UserName(uid_t uid, const SystemAccounts& accounts) {
    return Find(m_users, uid, [&] { return accounts.UserNameOf(uid); });
}

std::optional<std::string> CAccountNameCache::GroupName(gid_t gid, const SystemAccounts& accounts) {
    return Find(m_groups, gid, [&] { return accounts.GroupNameOf(gid); });
}

void CAccountNameCache::Clear() {
    std::lock_guard lock(m_mutex);
    m_users.clear();
    m_groups.clear();
}

template <class LookUp>
std::optional<std::string> CAccountNameCache::Find(Table& table, unsigned id, LookUp lookUp) {
    const int64_t nowMs = m_clock.MonotonicMs();
    {
        std::lock_guard lock(m_mutex);
        auto found = table.find(id);
        if (found != table.end() && found->second.expiresMs > nowMs) return found->second.name;
    }
    // Asked without the lock: a slow name service must not hold up every other listing.
    Result<std::string> looked = lookUp();
    // Only ENOENT, meaning no such account, is kept, as an empty name; any other failure is
    // returned uncached, so the next call asks again.
    if (!looked && looked.ErrorCode() != ENOENT) return std::nullopt;  // not worth keeping
    Entry entry{looked ? std::optional(looked.Value()) : std::nullopt, nowMs + m_lifetimeMs};

    std::lock_guard lock(m_mutex);
    // When full, expired entries go first; if every entry is still live, the whole table is
    // dropped. With capacity 1024 and 1024 live entries, the table starts empty again.
    if (table.size() >= m_capacity) {
        std::erase_if(table, [&](const auto& item) { return item.second.expiresMs <= nowMs; });
        if (table.size() >= m_capacity) table.clear();
    }
    // Two threads that missed the same id both look it up; the later store wins, with the same
    // kind of answer.
    table[id] = entry;
    return entry.name;
}
