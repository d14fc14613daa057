#pragma once
// Counts failed FTP logins per client address, so that an address that keeps failing is
// blocked automatically: added to the block list for a while in deny mode, or its own entry
// removed in allow mode. The server copies the four automatic-blocking settings in at every
// start; its timer forgets old failures; the IP Manager shows and deletes entries.
//
// Locking: callers hold GetLock() around every call, except BeginPasswordCheck,
// RecordLoginResult and IsAutoBlocked, which take the tracker lock and the block-list lock
// themselves, one after the other, never both at once.
//
// A login from one address counts the moment its password is checked, and while its failures
// and the checks under way are past the limit no further password from it is checked:
//
//     const auto check = tracker.BeginPasswordCheck(client, blockList);
//     const bool right = check != PasswordCheck::Refused && IsRight(password);
//     if (tracker.RecordLoginResult(client, right ? LoginOutcome::LoggedIn
//                                                 : LoginOutcome::Failed, check, blockList))
//         ... end the session: client is blocked

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/IPAddress.h"
#include "foundation/ProcessSingleton.h"
#include "platform/Clock.h"

class CIPBlockList;

struct CFailedLoginEntry {
    CIPAddress address;
    int64_t time = 0;  // the first failure of the current count, seconds since 1970
    int count = 0;     // failures since then

    CFailedLoginEntry() = default;
    CFailedLoginEntry(const CIPAddress& client, int64_t now) : address(client), time(now) {}
};

// A copy of the tracker's settings and entries, for a view that must not hold the lock.
struct CFailedLoginsCopy {
    bool allowAutoBlocking = false;
    int failedAttempLimit = 0;
    int timeBeforeResetMinutes = 0;
    int blockTimeMinutes = 0;                // -1 for ever
    std::vector<CFailedLoginEntry> entries;  // in the tracker's order
};

// The process's tracker is GetInstance() (ProcessSingleton); DeleteInstance is the final
// clean-up's.
class CFailedLoginTracker : public ProcessSingleton<CFailedLoginTracker> {
public:
    // Empty, with automatic blocking off and every setting 0. clock gives "now".
    explicit CFailedLoginTracker(const Clock& clock = SystemClock());
    CFailedLoginTracker(const CFailedLoginTracker&) = delete;
    CFailedLoginTracker& operator=(const CFailedLoginTracker&) = delete;

    std::recursive_mutex& GetLock() const { return m_lock; }

    // The automatic-blocking settings (read from any thread without the lock).
    // allowAutoBlocking: counting and blocking on; failedAttempLimit: failures tolerated, the
    // next one blocks; timeBeforeResetMinutes: how long after its first failure an entry is
    // forgotten; blockTimeMinutes: how long an automatic block lasts (-1 for ever).
    void SetSettings(bool allowAutoBlocking, int failedAttempLimit, int timeBeforeResetMinutes,
                     int blockTimeMinutes);
    bool GetAllowAutoBlocking() const { return m_allowAutoBlocking; }
    int GetFailedAttempLimit() const { return m_failedAttempLimit; }
    int GetTimeBeforeReset() const { return m_timeBeforeResetMinutes; }
    int GetBlockTime() const { return m_blockTimeMinutes; }

    // Copies the entry of exactly address's text into out; false when there is none.
    bool FindEntry(const CIPAddress& address, CFailedLoginEntry& out) const;
    // Overwrites the entry of the same address text, or appends a copy.
    void SetEntry(const CFailedLoginEntry& entry);
    void RemoveAddress(const CIPAddress& address);
    // Removes every entry whose first failure lies more than seconds before now.
    void Purge(int64_t now, int64_t seconds);
    // Purge with the clock's now and the reset time.
    void PurgeExpired();
    const std::vector<CFailedLoginEntry>& GetEntries() const { return m_entries; }
    CFailedLoginsCopy Copy() const;

    // Whether a login's password is checked (Admitted, Untracked) or not (Refused).
    enum class PasswordCheck {
        Untracked,  // automatic blocking is off: checked, and nothing is under way
        Admitted,   // checked, and under way until its RecordLoginResult
        Refused,    // SECURITY: not checked: the address's failures and the checks under way
                    // are past the limit, so the login fails
    };
    enum class LoginOutcome {
        LoggedIn,
        // An anonymous login proves nothing: it leaves the address's failures as they are.
        LoggedInAnonymously,
        Failed,
    };

    // Asks, right before a login's password is checked, whether it may be: while automatic
    // blocking is on, only as long as client's failures and the checks of its passwords under
    // way do not pass the limit; an Admitted check is under way until its RecordLoginResult.
    // So sessions side by side from one address get no more passwords checked before the
    // block than one session does; while a block this tracker made in blockList lasts, none
    // is. Call without holding either lock.
    PasswordCheck BeginPasswordCheck(const CIPAddress& client, const CIPBlockList& blockList);
    // Counts a login as soon as its password was checked (or refused unchecked), while
    // automatic blocking is on: LoggedIn forgets client's failures; LoggedInAnonymously leaves
    // them; Failed counts one, and the failure that passes the limit blocks client in
    // blockList (deny mode: a single entry for the block time; allow mode: client's single
    // entry removed), forgets its count and remembers the block for IsAutoBlocked. check is
    // what BeginPasswordCheck answered (Untracked for a login whose password was never asked
    // for). Returns true when client was blocked: the caller then ends the session. Call
    // without holding either lock.
    bool RecordLoginResult(const CIPAddress& client, LoginOutcome outcome, PasswordCheck check,
                           CIPBlockList& blockList);
    // The same for a login whose password check was not asked for.
    bool RecordLoginResult(const CIPAddress& client, bool loggedIn, CIPBlockList& blockList);
    // True while client is blocked by a block this tracker made: its address is refused by
    // blockList and RecordLoginResult blocked it since the process started. A block the
    // administrator lifted, or one that expired, no longer counts. Call without holding either
    // lock.
    bool IsAutoBlocked(const CIPAddress& client, const CIPBlockList& blockList);

private:
    mutable std::recursive_mutex m_lock;
    const Clock& m_clock;
    std::atomic<bool> m_allowAutoBlocking{false};
    std::atomic<int> m_failedAttempLimit{0};
    std::atomic<int> m_timeBeforeResetMinutes{0};
    std::atomic<int> m_blockTimeMinutes{0};
    std::vector<CFailedLoginEntry> m_entries;
    // Password checks under way, by address text; not entries: the IP Manager shows failures.
    std::unordered_map<std::string, int> m_checksUnderWay;
    // The addresses RecordLoginResult blocked, by text, until IsAutoBlocked finds them free.
    std::unordered_set<std::string> m_blocked;
};
