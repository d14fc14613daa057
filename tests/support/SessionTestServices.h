#pragma once
// Session services of a test's own: settings at their defaults, no users, an empty block list
// in deny mode, a tracker with automatic blocking off, a command queue bound to nothing (posts
// go nowhere until a MessageRecorder binds it), an empty interface registry and a passive DNS
// cache that resolves no name. Nothing is shared with the process's objects or other tests.
// Changes of the users are made at once, as if written (refuseUsersChanges fails them
// instead); the changes the session makes are counted (usersChanges, blockListChanges).
// Header only: the fuzz targets use it too.
//
// Sessions and their connection threads keep references: the services must outlive them.

#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/CommandQueue.h"
#include "foundation/Settings.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/interfaces/Interfaces.h"
#include "server/interfaces/PassiveAddress.h"
#include "server/session/SessionServices.h"
#include "server/users/Profiles.h"

class TestSessionServices final : public CSessionServices {
public:
    CSettings& Settings() const override { return m_settings; }
    CProfiles& Users() const override { return m_users; }
    CIPBlockList& BlockList() const override { return m_blockList; }
    CFailedLoginTracker& FailedLogins() const override { return m_tracker; }
    CCommandQueue& CommandQueue() const override { return m_queue; }
    CInterfaceList& Interfaces() const override { return m_interfaces; }
    CPassiveDnsCache& PassiveDns() const override { return m_passiveDns; }
    CUsersFileWriter::Outcome ChangeUsers(const CUsersFileWriter::Change& change) const override {
        if (refuseUsersChanges) return {CUsersFileWriter::Status::Failed, "refused by the test"};
        std::lock_guard lock(m_users.GetLock());
        std::unique_ptr<CProfiles> changed = m_users.CopyForChange();
        if (!change(*changed)) return {};
        m_users.TakeUsersOf(*changed);
        ++usersChanges;
        return {CUsersFileWriter::Status::Written, {}};
    }
    void BlockListChanged() const override { ++blockListChanges; }

    mutable std::atomic<int> usersChanges{0};
    std::atomic<bool> refuseUsersChanges{false};
    mutable std::atomic<int> blockListChanges{0};

private:
    mutable CSettings m_settings;
    mutable CProfiles m_users;
    mutable CIPBlockList m_blockList;
    mutable CFailedLoginTracker m_tracker;
    mutable CCommandQueue m_queue;
    mutable CInterfaceList m_interfaces;
    mutable CPassiveDnsCache m_passiveDns{[](const std::string&) { return CIPAddress(); }};
};
