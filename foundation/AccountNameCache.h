#pragma once
// Names of user and group ids for directory listings, kept for a short while so that a listing
// of many files with the same owner asks the account databases once. A name that changes shows
// up once its entry has expired.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class Clock;
class SystemAccounts;

class CAccountNameCache {
public:
    // Entries live lifetimeMs on clock; at most capacity of each kind are kept.
    explicit CAccountNameCache(const Clock& clock, int64_t lifetimeMs = 60'000,
                               size_t capacity = 1024);

    // The name of a user or group id; empty when the id has none or the look-up failed.
    // Thread-safe.
    std::optional<std::string> UserName(uid_t uid, const SystemAccounts& accounts);
    std::optional<std::string> GroupName(gid_t gid, const SystemAccounts& accounts);

    // Forgets every entry (the accounts seam changed).
    void Clear();

private:
    struct Entry {
        std::optional<std::string> name;
        int64_t expiresMs = 0;
    };
    using Table = std::map<unsigned, Entry>;

    template <class LookUp>
    std::optional<std::string> Find(Table& table, unsigned id, LookUp lookUp);

    const Clock& m_clock;
    const int64_t m_lifetimeMs;
    const size_t m_capacity;
    std::mutex m_mutex;
    Table m_users;
    Table m_groups;
};
