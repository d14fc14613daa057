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
    if (!PrepareDataConnection()) return;
    CListingSettings settings;
    {
        std::lock_guard lock(SettingsLock());
        const CSettings& live = m_services.Settings();
        settings.listUsesUtc = live.Get(NumberSetting::ListUsesUTC) != 0;
        settings.ownerGroupNames = live.Get(NumberSetting::GetOwnerGroupInfo) != 0;
    }
    settings.nowSeconds = SystemClock().WallSeconds();
    CDataConnection& data = GetDataConnection();
    data.BeginData();
    const CVirtualFileSystem fileSystem = GetFileSystem();
    CDirectoryListing listing(fileSystem, settings, [&data](std::string_view chunk) {
        return data.SendData(chunk.data(), chunk.size());
    });
    TransferResult result = listing.SendListing(arguments, m_currentDirectory, nlst);
    if (result == TransferResult::Complete) result = data.FinishData();
    // A listing that did not arrive whole is never reported complete.
    EndDataTransfer(result, nlst ? Reply::kNlstFailed : Reply::kListFailed, false);
}
