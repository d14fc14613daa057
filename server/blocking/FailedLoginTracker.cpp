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

CFailedLoginTracker::PasswordCheck CFailedLoginTracker::BeginPasswordCheck(
    const CIPAddress& client, const CIPBlockList& blockList) {
    if (!m_allowAutoBlocking) return PasswordCheck::Untracked;
    std::unique_lock lock(m_lock);
    // SECURITY: a block forgets the address's failures, so a session opened before it would
    // find none: the block itself refuses the check while it lasts. Asked under the lock that
    // the block's forgetting takes too; the block list's lock is never held with it.
    while (m_blocked.contains(client.ToString())) {
        lock.unlock();
        if (IsAutoBlocked(client, blockList)) return PasswordCheck::Refused;
        lock.lock();
    }
    CFailedLoginEntry entry;
    const int failures = FindEntry(client, entry) ? entry.count : 0;
    int& underWay = m_checksUnderWay[client.ToString()];
    // SECURITY: the checks under way may each turn into a failure; counted with the failures,
    // they may not pass the limit, as sequential logins never do.
    if (failures + underWay > m_failedAttempLimit) {
        if (underWay == 0) m_checksUnderWay.erase(client.ToString());
        return PasswordCheck::Refused;
    }
    ++underWay;
    return PasswordCheck::Admitted;
}

bool CFailedLoginTracker::RecordLoginResult(const CIPAddress& client, bool loggedIn,
                                            CIPBlockList& blockList) {
    return RecordLoginResult(client, loggedIn ? LoginOutcome::LoggedIn : LoginOutcome::Failed,
                             PasswordCheck::Untracked, blockList);
}

bool CFailedLoginTracker::RecordLoginResult(const CIPAddress& client, LoginOutcome outcome,
                                            PasswordCheck check, CIPBlockList& blockList) {
    const int64_t now = m_clock.WallSeconds();
    {
        std::lock_guard lock(m_lock);
        if (check == PasswordCheck::Admitted) {
            // Found again: the settings may have changed since, so the entry may be gone.
            auto underWay = m_checksUnderWay.find(client.ToString());
            if (underWay != m_checksUnderWay.end() && --underWay->second <= 0)
                m_checksUnderWay.erase(underWay);
        }
        if (!m_allowAutoBlocking) return false;
        // A login refused unchecked tells nothing of its password, which may have been right
        // (clients side by side behind one address): counted, it would block them.
        if (check == PasswordCheck::Refused) return false;
        if (outcome == LoginOutcome::LoggedInAnonymously) return false;
        if (outcome == LoginOutcome::LoggedIn) {
            RemoveAddress(client);
            return false;
        }
        CFailedLoginEntry entry(client, now);
        FindEntry(client, entry);  // keeps the time of the first failure
        ++entry.count;
        // Stored in either case: until the block is in place, no further password from the
        // address is checked.
        SetEntry(entry);
        if (entry.count <= m_failedAttempLimit) return false;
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
    m_blocked.insert(client.ToString());
    return true;
}

bool CFailedLoginTracker::IsAutoBlocked(const CIPAddress& client, const CIPBlockList& blockList) {
    {
        std::lock_guard lock(m_lock);
        if (!m_blocked.contains(client.ToString())) return false;
    }
    if (blockList.IsAllowed(client) == 0) return true;
    std::lock_guard lock(m_lock);
    m_blocked.erase(client.ToString());
    return false;
}
