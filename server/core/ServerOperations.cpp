// The server's operations that any thread may call: work queued for the listener thread, the
// users file and the block list, the users, the interface list and blocking an address. A
// change of the users is made on a copy, written to the users file, and answered once it is
// there (UsersFileWriter.h); the block-list operations hold the block-list lock, and their
// change has the file saved soon, once the lock is free.

#include <exception>
#include <future>
#include <memory>

#include "foundation/Messages.h"
#include "foundation/logging/Logging.h"
#include "platform/ServerLoop.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"
#include "server/core/WithUsers.h"
#include "server/interfaces/Interfaces.h"
#include "server/interfaces/ListenerThread.h"
#include "server/users/Profiles.h"

namespace {

// Runs a block-list operation under the block-list lock; an exception is logged.
template <class Operation>
void WithBlockList(const char* name, Operation operation) {
    CIPBlockList& blockList = CIPBlockList::GetInstance();
    try {
        std::lock_guard lock(blockList.GetLock());
        operation(blockList);
    } catch (const std::exception& error) {
        LOG_ERROR(ServerLogger(), name << " failed: " << error.what());
    }
}

}  // namespace

// --- Work for the listener thread.

int CServer::QueueListenerMessage(std::unique_ptr<CComMsg> message, const char* failure) {
    std::shared_ptr<CListenerThread> listener = GetListenerThread();
    if (listener && listener->QueueMessage(std::move(message))) return 1;
    LOG_ERROR(ServerLogger(), failure);
    return 0;
}

int CServer::QueueListenerCommand(int command, int interfaceId, const char* failure) {
    std::shared_ptr<CListenerThread> listener = GetListenerThread();
    return QueueListenerMessage(
        std::make_unique<CListenerThreadMsg>(command, interfaceId, listener.get()), failure);
}

int CServer::InitializeInterface(int interfaceId) {
    return QueueListenerCommand(CListenerThreadMsg::kStartInterface, interfaceId,
                                "Unable to InitializeInterface() - QueueUserAPC failed");
}

int CServer::CleanupInterface(int interfaceId) {
    return QueueListenerCommand(CListenerThreadMsg::kShutdownInterface, interfaceId,
                                "Unable to CleanupInterface() - QueueUserAPC failed");
}

int CServer::InitializeInterfaces(int startId) {
    return QueueListenerCommand(CListenerThreadMsg::kStartAll, startId,
                                "Unable to InitializeInterfaces() - QueueUserAPC failed");
}

void CServer::CleanupInterfaces() {
    QueueListenerCommand(CListenerThreadMsg::kShutdownAll, 0,
                         "Unable to CleanupInterfaces() - QueueUserAPC failed");
}

void CServer::CleanupListenerThread() {
    if (!QueueListenerCommand(CListenerThreadMsg::kDeleteAll, 0,
                              "Unable to CleanupListenerThread() - QueueUserAPC failed"))
        return;
    // The shutdown stores the list of interfaces added by hand: a stopped server's caller may
    // edit that list next, and must not have it written over afterwards.
    std::shared_ptr<CListenerThread> listener = GetListenerThread();
    if (listener && !listener->WaitForQueuedRequests(kListenerShutdownTimeout))
        LOG_WARN(ServerLogger(), "The listener thread did not finish shutting the interfaces down");
}

int CServer::AddNewInterface(const CAddInterfaceMsg& message) {
    return QueueListenerMessage(std::make_unique<CAddInterfaceMsg>(message),
                                "Unable to send AddNewInterface() - QueueUserAPC failed");
}

int CServer::RemoveInterface(const CRemoveInterfaceMsg& message) {
    return QueueListenerMessage(std::make_unique<CRemoveInterfaceMsg>(message),
                                "Unable to send RemoveInterface() - QueueUserAPC failed");
}

int CServer::SetNewWANIP(const CNewWANAddressMsg& message) {
    return QueueListenerMessage(std::make_unique<CNewWANAddressMsg>(message),
                                "Unable to set WAN Address - QueueUserAPC failed");
}

void CServer::GetInterfaceList(std::vector<CInterfaceMsg>& out) {
    std::vector<CInterfaceMsg> copies = CInterfaceList::GetInstance().CopyInterfaces();
    out.insert(out.end(), copies.begin(), copies.end());
}

// --- The users file and the block list.

void CServer::SaveProfiles() {
    std::string error;
    SaveProfiles(error);  // logged there
}

bool CServer::TakeBlockListFile(std::string& contents, std::string& error) {
    CIPBlockListCopy list;
    {
        CIPBlockList& blockList = CIPBlockList::GetInstance();
        std::lock_guard lock(blockList.GetLock());
        if (!blockList.CopyToSave(m_blockListPath, list)) {
            error = blockList.GetLastError();
            return false;
        }
    }
    // The document is built with the lock free: the listener checks every new client there.
    return CIPBlockList::Encode(list, contents, error);
}

void CServer::LoadProfiles() {
    // No write may run while the file is read, nor put older users in place afterwards.
    m_usersWriter.RunExclusive([&] {
        WithUsers("LoadProfiles", 0, [&](CProfiles& users) {
            if (users.Load(m_usersPath) != 0) {
                LOG_ERROR(ServerLogger(), "Profile Load Error");
                LOG_ERROR(ServerLogger(), users.GetLastError());
            }
            return 1;
        });
    });
}

void CServer::SaveBlockList() {
    std::string error;
    SaveBlockList(error);  // logged there
}

void CServer::LoadBlockList() {
    WithBlockList("LoadBlockList", [&](CIPBlockList& blockList) {
        // A missing file is a first start, not a failure: the list starts empty.
        if (!blockList.Load(m_blockListPath) && blockList.LastLoadFailed())
            LOG_ERROR(ServerLogger(), "Block list load error: " << blockList.GetLastError());
    });
}

void CServer::SaveProfileAndBlockList() {
    SaveBlockList();
    SaveProfiles();
}

void CServer::LoadProfileAndBlockList() {
    // No write may run between the conversion, which empties the users, and the load.
    m_usersWriter.RunExclusive([&] {
        WithUsers("LoadProfileAndBlockList", 0, [&](CProfiles& users) {
            if (users.ConvertOldFormat(m_usersPath) != 0) {
                LOG_ERROR(ServerLogger(), "Profile Conversion Error");
                LOG_ERROR(ServerLogger(), users.GetLastError());
            }
            if (users.Load(m_usersPath) != 0) {
                LOG_ERROR(ServerLogger(), "Profile Load Error");
                LOG_ERROR(ServerLogger(), users.GetLastError());
            }
            return 1;
        });
    });
    // A change not yet saved is written first, or the load would undo it.
    m_blockListSave.SaveThenLoad([&] { LoadBlockList(); });
}

// --- Users.

CUsersFileWriter::Outcome CServer::CommitUsersChange(const CUsersFileWriter::Change& change) {
    if (m_loop && m_loop->IsServerThread())
        LOG_ERROR(ServerLogger(),
                  "Bug: a change of the users waits for the disk on the server "
                  "thread");
    try {
        // Shared: the writer may still be inside set_value when the wait below returns.
        auto outcome = std::make_shared<std::promise<CUsersFileWriter::Outcome>>();
        std::future<CUsersFileWriter::Outcome> answered = outcome->get_future();
        m_usersWriter.Submit(change, [outcome](const CUsersFileWriter::Outcome& written) {
            outcome->set_value(written);
        });
        return answered.get();
    } catch (const std::exception& error) {
        LOG_ERROR(ServerLogger(), "Unable to change the users: " << error.what());
        return {CUsersFileWriter::Status::Failed, error.what()};
    }
}

int CServer::GetUserList(std::list<std::string>& out) {
    return WithUsers("GetUserList", 0, [&](CProfiles& users) {
        for (const CProfileRecord& user : users.GetUsers()) out.push_back(user.GetName());
        return 1;
    });
}

int CServer::GetUserInformation(const std::string& name, CProfileRecord& out) {
    return WithUsers("GetUserInformation", 0,
                     [&](CProfiles& users) { return users.GetUser(name, out) ? 1 : 0; });
}

// --- Blocking.

void CServer::BlockAddress(const CIPAddress& address) {
    bool changed = false;
    WithBlockList("BlockAddress", [&](CIPBlockList& blockList) {
        CIPBlockEntry found(address);
        const bool listed = blockList.Lookup(address, found);
        if (blockList.GetMode() == CIPBlockList::kDenyListed) {
            if (!listed) changed = blockList.AddEntry(CIPBlockEntry(address));
        } else if (listed) {
            blockList.RemoveEntry(found);
            changed = true;
        }
    });
    if (changed) SaveBlockListSoon();
}
