// The IP Manager's operations: the block list and the failed-login tracker as copies, and the
// changes an administrator makes to them. Each operation holds the block-list lock or the
// tracker lock for its whole work, never both and never across the caller's work, so a view
// works on its copies while the server goes on. A change of the block list is saved soon.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/RegistrySettings.h"
#include "foundation/logging/Logging.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"

namespace {

CIPBlockList& BlockList() { return CIPBlockList::GetInstance(); }
CFailedLoginTracker& Tracker() { return CFailedLoginTracker::GetInstance(); }

// The settings' form of a block time: minutes, or the no-limit value for ever.
uint32_t StoredBlockTime(int blockMinutes) {
    return blockMinutes == -1 ? CSettings::kNoLimit : static_cast<uint32_t>(blockMinutes);
}

bool AutoBlockingInRange(int limit, int resetMinutes, int blockMinutes) {
    return CSettings::IsInRange(NumberSetting::FailedAttempLimit, static_cast<uint32_t>(limit)) &&
           CSettings::IsInRange(NumberSetting::TimeBeforeReset,
                                static_cast<uint32_t>(resetMinutes)) &&
           CSettings::IsInRange(NumberSetting::BlockTime, StoredBlockTime(blockMinutes));
}

// Writes the four automatic-blocking values into the live settings and saves them to the
// registry under baseKey, so they outlive a crash. The values are in range. False when the
// save failed (logged by the save).
bool StoreAutoBlockingSettings(const std::string& baseKey, bool enabled, int limit,
                               int resetMinutes, int blockMinutes) {
    CRegistrySettings& settings = CRegistrySettings::GetInstance();
    std::lock_guard lock(SettingsLock());
    settings.Set(NumberSetting::AllowAutoBlocking, enabled ? 1 : 0);
    settings.Set(NumberSetting::FailedAttempLimit, static_cast<uint32_t>(limit));
    settings.Set(NumberSetting::TimeBeforeReset, static_cast<uint32_t>(resetMinutes));
    settings.Set(NumberSetting::BlockTime, StoredBlockTime(blockMinutes));
    return settings.Save(baseKey);
}

}  // namespace

CIPBlockListCopy CServer::GetBlockList() {
    std::lock_guard lock(BlockList().GetLock());
    return BlockList().Copy();
}

AddBlockResult CServer::AddBlockEntry(int type, const CIPAddress& from, const CIPAddress& to) {
    AddBlockResult result;
    {
        std::lock_guard lock(BlockList().GetLock());
        result = BlockList().AddCheckedEntry(type, from, to);
    }
    if (result == AddBlockResult::Added) SaveBlockListSoon();
    return result;
}

bool CServer::RemoveBlockEntry(int type, const CIPAddress& from, const CIPAddress& to) {
    const bool range = type == CIPBlockEntry::kRange;
    const CIPBlockEntry entry(range ? CIPBlockEntry::kRange : CIPBlockEntry::kSingle, from,
                              range ? to : CIPAddress());
    {
        std::lock_guard lock(BlockList().GetLock());
        if (!BlockList().Contains(entry)) return false;
        BlockList().RemoveEntry(entry);
    }
    SaveBlockListSoon();
    return true;
}

bool CServer::SetBlockListMode(int mode) {
    if (mode != CIPBlockList::kAllowListed && mode != CIPBlockList::kDenyListed) return false;
    {
        std::lock_guard lock(BlockList().GetLock());
        BlockList().SetMode(mode);
    }
    SaveBlockListSoon();
    return true;
}

bool CServer::SaveBlockList(std::string& error) {
    error.clear();
    // Through the deferred save's order: a deferred save of an older list never follows it.
    if (m_blockListSave.SaveNow(error)) return true;
    LOG_ERROR(ServerLogger(), "Block list save error: " << error);
    return false;
}

void CServer::SaveBlockList(FileDone done) {
    m_blockListSave.SaveNowThen([done = std::move(done)](bool written, const std::string& error) {
        if (!written) LOG_ERROR(ServerLogger(), "Block list save error: " << error);
        done(written, error);
    });
}

CFailedLoginsCopy CServer::GetFailedLogins() {
    std::lock_guard lock(Tracker().GetLock());
    return Tracker().Copy();
}

void CServer::RemoveFailedLogin(const CIPAddress& address) {
    std::lock_guard lock(Tracker().GetLock());
    Tracker().RemoveAddress(address);
}

bool CServer::SetAutoBlocking(bool enabled, int limit, int resetMinutes, int blockMinutes) {
    if (!AutoBlockingInRange(limit, resetMinutes, blockMinutes)) return false;
    {
        std::lock_guard lock(Tracker().GetLock());
        Tracker().SetSettings(enabled, limit, resetMinutes, blockMinutes);
    }
    // The settings lock is taken with the tracker lock released: the two are never held
    // together.
    return StoreAutoBlockingSettings(m_registryKey, enabled, limit, resetMinutes, blockMinutes);
}

bool CServer::IsAddressAutoBlocked(const std::string& address) {
    return Tracker().IsAutoBlocked(CIPAddress(address), BlockList());
}

bool CServer::CheckCredentialsOf(const std::string& address, const std::function<bool()>& check) {
    using Check = CFailedLoginTracker::PasswordCheck;
    using Outcome = CFailedLoginTracker::LoginOutcome;
    const CIPAddress client(address);
    const Check admitted = Tracker().BeginPasswordCheck(client, BlockList());
    const bool accepted = admitted != Check::Refused && check();
    if (Tracker().RecordLoginResult(client, accepted ? Outcome::LoggedIn : Outcome::Failed,
                                    admitted, BlockList())) {
        SaveBlockListSoon();
        LOG_CONNECT(ServerLogger(), "Too many failed remote administration logins from "
                                        << address << ": address blocked");
    }
    return accepted;
}
