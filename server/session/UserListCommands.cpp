// LIST and NLST: the listing goes over the data connection, which compresses it in MODE Z and
// encrypts it under PROT P.

#include <mutex>

#include "foundation/Settings.h"
#include "platform/Clock.h"
#include "server/data/DirectoryListing.h"
#include "server/session/Replies.h"
#include "server/session/SessionServices.h"
#include "server/session/User.h"

void CUser::HandleListCommand(const std::string& arguments) { RunListing(arguments, false); }

void CUser::HandleNameListCommand(const std::string& arguments) { RunListing(arguments, true); }

void CUser::RunListing(const std::string& arguments, bool nlst) {
    const char* failureReply = nlst ? Reply::kNlstFailed : Reply::kListFailed;
    CListingSettings settings;
    {
        std::lock_guard lock(SettingsLock());
        const CSettings& live = m_services.Settings();
        settings.listUsesUtc = live.Get(NumberSetting::ListUsesUTC) != 0;
        settings.ownerGroupNames = live.Get(NumberSetting::GetOwnerGroupInfo) != 0;
    }
    settings.nowSeconds = SystemClock().WallSeconds();
    CDataConnection& data = GetDataConnection();
    const CVirtualFileSystem fileSystem = GetFileSystem();
    CDirectoryListing listing(fileSystem, settings, [&data](std::string_view chunk) {
        return data.SendData(chunk.data(), chunk.size());
    });
    // A folder that cannot be listed is refused before the data connection opens: after its
    // 150 a client reads a refusal as a broken transfer, not as "no such folder" (rclone then
    // cannot make a folder it has just found missing).
    if (!listing.Open(arguments, m_currentDirectory, nlst)) {
        SendReply(failureReply);
        return;
    }
    if (!PrepareDataConnection()) return;
    data.BeginData();
    TransferResult result = listing.Send();
    if (result == TransferResult::Complete) result = data.FinishData();
    // A listing that did not arrive whole is never reported complete.
    EndDataTransfer(result, failureReply, false);
}
