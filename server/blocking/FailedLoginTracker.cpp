#include "server/blocking/FailedLoginTracker.h"

#include <algorithm>

#include "server/blocking/IPBlockList.h"

CFailedLoginTracker::CFailedLoginTracker(const Clock& clock) : m_clock(clock) {}

void CFailedLoginTracker::SetSettings(bool allowAutoBlocking, int failedAttempLimit,
                                      int timeBeforeResetMinutes, int blockTimeMinutes) {
    m_allowAutoBlocking = allowAutoBlocking;
    m_failedAttempLimit = failedAttempLimit;
    m_timeBeforeResetMinutes = timeBeforeResetMinutes;
    m_blockTimeMinutes = blockTimeMinutes;
}

bool CFailedLoginTracker::FindEntry(const CIPAddress& address, CFailedLoginEntry& out) const {
    auto found =
        std::find_if(m_entries.begin(), m_entries.end(),
                     [&](const CFailedLoginEntry& entry) { return entry.address == address; });
    if (found == m_entries.end()) return false;
    out = *found;
    return true;
}

void CFailedLoginTracker::SetEntry(const CFailedLoginEntry& entry) {
    for (auto& stored : m_entries) {
        if (stored.address == entry.address) {
            stored = entry;
            return;
        }
    }
    m_entries.push_back(entry);
}

void CFailedLoginTracker::RemoveAddress(const CIPAddress& address) {
    std::erase_if(m_entries,
                  [&](const CFailedLoginEntry& entry) { return entry.address == address; });
}

void CFailedLoginTracker::Purge(int64_t now, int64_t seconds) {
    std::erase_if(m_entries,
                  [&](const CFailedLoginEntry& entry) { return now - entry.time > seconds; });
}

void CFailedLoginTracker::PurgeExpired() {
    Purge(m_clock.WallSeconds(), int64_t{m_timeBeforeResetMinutes} * 60);
}

CFailedLoginsCopy CFailedLoginTracker::Copy() const {
    return CFailedLoginsCopy{m_allowAutoBlocking, m_failedAttempLimit, m_timeBeforeResetMinutes,
                             m_blockTimeMinutes, m_entries};
}

bool CFailedLoginTracker::RecordLoginResult(const CIPAddress& client, bool loggedIn,
                                            CIPBlockList& blockList) {
    if (!m_allowAutoBlocking) return false;
    const int64_t now = m_clock.WallSeconds();
    {
        std::lock_guard lock(m_lock);
        if (loggedIn) {
            RemoveAddress(client);
            return false;
        }
        CFailedLoginEntry entry(client, now);
        FindEntry(client, entry);  // keeps the time of the first failure
        ++entry.count;
        if (entry.count <= m_failedAttempLimit) {
            SetEntry(entry);
            return false;
        }
    }
    {
        std::lock_guard lock(blockList.GetLock());
        if (blockList.GetMode() != CIPBlockList::kAllowListed) {
            CIPBlockEntry block(client, now);
            block.SetBlockFor(m_blockTimeMinutes);
            blockList.AddEntry(block);
        } else {
            blockList.RemoveEntry(CIPBlockEntry(client, now));
        }
    }
    std::lock_guard lock(m_lock);
    RemoveAddress(client);
    return true;
}
