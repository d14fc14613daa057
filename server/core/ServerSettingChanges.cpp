// The settings as the configuration frames edit them: a copy out, and back only what the
// frame changed, saved at once so that the next start reads it. The Server Manager's OK also
// brings the interfaces, the TLS context and the remote-administration endpoint in line.

#include <algorithm>
#include <exception>
#include <mutex>

#include "foundation/ExternalLib.h"
#include "foundation/RegistrySettings.h"
#include "foundation/SettingsChanges.h"
#include "foundation/logging/Logging.h"
#include "platform/SystemdService.h"
#include "server/core/Server.h"
#include "server/interfaces/InterfaceValues.h"

namespace {

bool Differs(const CSettings& a, const CSettings& b, NumberSetting setting) {
    return a.Get(setting) != b.Get(setting);
}
bool Differs(const CSettings& a, const CSettings& b, TextSetting setting) {
    return a.Get(setting) != b.Get(setting);
}

bool TlsChanged(const CSettings& original, const CSettings& edited) {
    return Differs(original, edited, NumberSetting::AllowSSL) ||
           Differs(original, edited, TextSetting::ServerCertificate) ||
           Differs(original, edited, TextSetting::ServerPrivateKey) ||
           Differs(original, edited, TextSetting::ServerCertificatePassword);
}

bool RemoteAccessChanged(const CSettings& original, const CSettings& edited) {
    if (Differs(original, edited, NumberSetting::AllowSOAPAccess) ||
        Differs(original, edited, NumberSetting::SOAPPort) ||
        Differs(original, edited, NumberSetting::UseSecureSOAPAccess) ||
        Differs(original, edited, NumberSetting::EnableWebAccess) ||
        Differs(original, edited, TextSetting::SOAPUser) ||
        original.GetSOAPPassword() != edited.GetSOAPPassword())
        return true;
    // Under HTTPS the endpoint holds the key files it started with.
    return edited.Get(NumberSetting::UseSecureSOAPAccess) != 0 &&
           (Differs(original, edited, TextSetting::ServerCertificate) ||
            Differs(original, edited, TextSetting::ServerPrivateKey) ||
            Differs(original, edited, TextSetting::ServerCertificatePassword) ||
            Differs(original, edited, TextSetting::ServerDHFile));
}

// One value the Interfaces page edits: whether two records differ in it, and copying it.
struct PageField {
    bool (*differs)(const CInterfaceMsg& a, const CInterfaceMsg& b);
    void (*copy)(const CInterfaceMsg& from, CInterfaceMsg& to);
};

template <auto kGet, auto kSet>
constexpr PageField Field() {
    return {
        [](const CInterfaceMsg& a, const CInterfaceMsg& b) { return (a.*kGet)() != (b.*kGet)(); },
        [](const CInterfaceMsg& from, CInterfaceMsg& to) { (to.*kSet)((from.*kGet)()); }};
}

using Msg = CInterfaceMsg;

// The count, the status, AllowLogin and InterfaceActive are the server's, not the page's.
constexpr PageField kPageFields[] = {
    Field<&Msg::GetListenPort, &Msg::SetListenPort>(),
    Field<&Msg::GetConnectionLimit, &Msg::SetConnectionLimit>(),
    Field<&Msg::GetPassiveMode, &Msg::SetPassiveMode>(),
    Field<&Msg::GetPASVAddress, &Msg::SetPASVAddress>(),
    Field<&Msg::GetPassiveDNS, &Msg::SetPassiveDNS>(),
    Field<&Msg::GetRequiresSecureControl, &Msg::SetRequiresSecureControl>(),
    Field<&Msg::GetRequiresSecureData, &Msg::SetRequiresSecureData>(),
    Field<&Msg::GetDontUseExternalIPForLocal, &Msg::SetDontUseExternalIPForLocal>(),
};

bool PageFieldsDiffer(const CInterfaceMsg& a, const CInterfaceMsg& b) {
    return std::ranges::any_of(kPageFields,
                               [&](const PageField& field) { return field.differs(a, b); });
}

void CopyPageFields(const CInterfaceMsg& from, CInterfaceMsg& to) {
    for (const PageField& field : kPageFields) field.copy(from, to);
}

bool UsesOptimizedSending() {
    std::lock_guard lock(SettingsLock());
    return CRegistrySettings::GetInstance().Get(NumberSetting::UseOptimizedSendFile) != 0;
}

const CInterfaceMsg* FindById(int id, const std::vector<CInterfaceMsg>& list) {
    const auto found = std::find_if(list.begin(), list.end(), [id](const CInterfaceMsg& record) {
        return record.GetInterfaceId() == id;
    });
    return found == list.end() ? nullptr : &*found;
}

// The live interface that copy stands for: the one with its id, else (after a stop and a
// start while the frame was open) the one with its address that the copy did not know.
const CInterfaceMsg* LiveCounterpart(const CInterfaceMsg& copy,
                                     const std::vector<CInterfaceMsg>& live,
                                     const std::vector<CInterfaceMsg>& copies) {
    if (const CInterfaceMsg* same = FindById(copy.GetInterfaceId(), live)) return same;
    const auto found = std::find_if(live.begin(), live.end(), [&](const CInterfaceMsg& record) {
        return record.GetAddress() == copy.GetAddress() &&
               !FindById(record.GetInterfaceId(), copies);
    });
    return found == live.end() ? nullptr : &*found;
}

void AddError(std::string& error, const std::string& line) {
    LOG_ERROR(ServerLogger(), line);
    if (!error.empty()) error += "\n";
    error += line;
}

// What the Interfaces page gave back at OK: the interfaces as it got them and as it left them
// (a new one has id -1), and the live list and state when they are applied.
struct InterfacePageEdit {
    const std::vector<CInterfaceMsg>& original;
    const std::vector<CInterfaceMsg>& edited;
    std::vector<CInterfaceMsg> live;
    bool running;
};

// Changed page fields go onto the live record, so what the server keeps there stays. An
// interface that is not live (the server stopped meanwhile) gets them in its stored values,
// which its next start reads.
void ApplyChangedPageFields(CServer& server, const InterfacePageEdit& edit, std::string& error) {
    for (const CInterfaceMsg& edited : edit.edited) {
        if (edited.GetInterfaceId() == -1) continue;
        const CInterfaceMsg* before = FindById(edited.GetInterfaceId(), edit.original);
        if (!before || !PageFieldsDiffer(*before, edited)) continue;
        const CInterfaceMsg* now = LiveCounterpart(*before, edit.live, edit.original);
        CInterfaceMsg updated = now ? *now : *before;
        CopyPageFields(edited, updated);
        const std::string address = updated.GetAddress().ToString();
        if (!SaveInterfaceValues(updated))
            AddError(error, "Unable to save the values of interface " + address);
        if (now && edit.running && !server.AddNewInterface(CAddInterfaceMsg(updated)))
            AddError(error, "Unable to update interface " + address);
    }
}

// The interfaces deleted on the page: the ids of the live ones removed, and the addresses of all.
struct RemovedInterfaces {
    std::vector<int> liveIds;
    std::vector<CIPAddress> addresses;
};

// A live interface deleted on the page is removed (its values go with it); the stored values
// of one that is not live are deleted.
RemovedInterfaces RemoveDeletedInterfaces(CServer& server, const InterfacePageEdit& edit,
                                          std::string& error) {
    RemovedInterfaces removed;
    for (const CInterfaceMsg& record : edit.original) {
        if (FindById(record.GetInterfaceId(), edit.edited)) continue;
        removed.addresses.push_back(record.GetAddress());
        const std::string address = record.GetAddress().ToString();
        if (const CInterfaceMsg* now = LiveCounterpart(record, edit.live, edit.original);
            now && edit.running) {
            removed.liveIds.push_back(now->GetInterfaceId());
            if (!server.RemoveInterface(CRemoveInterfaceMsg(*now)))
                AddError(error, "Unable to remove interface " + address);
        } else {
            DeleteInterfaceValues(record.GetAddress());  // none stored is as good
        }
    }
    return removed;
}

// The interfaces added by hand that stay: the live ones not removed, or, as a stopped server
// holds no interfaces, the stored list less the deleted addresses.
std::vector<CIPAddress> UserSpecifiedInterfacesToKeep(const InterfacePageEdit& edit,
                                                      const RemovedInterfaces& removed) {
    std::vector<CIPAddress> kept;
    if (edit.running) {
        for (const CInterfaceMsg& record : edit.live)
            if (record.GetIsUserSpecified() &&
                std::ranges::find(removed.liveIds, record.GetInterfaceId()) ==
                    removed.liveIds.end())
                kept.push_back(record.GetAddress());
        return kept;
    }
    std::string stored;
    LoadUserSpecifiedInterfaces(stored);
    ParseUserSpecifiedInterfaces(kept, stored.c_str());
    std::erase_if(kept, [&](const CIPAddress& address) {
        return std::ranges::find(removed.addresses, address) != removed.addresses.end();
    });
    return kept;
}

// The interfaces added on the page: a running server listens on them now, a stopped one at
// its next start. Each joins userSpecified.
void AddNewInterfaces(CServer& server, const InterfacePageEdit& edit,
                      std::vector<CIPAddress>& userSpecified, std::string& error) {
    for (CInterfaceMsg added : edit.edited) {
        if (added.GetInterfaceId() != -1) continue;
        const std::string address = added.GetAddress().ToString();
        // SECURITY: the address names a registry key: IPv4 only.
        if (!added.GetAddress().IsValid()) {
            AddError(error, "Unable to add interface \"" + address + "\": not an IPv4 address");
            continue;
        }
        added.SetIsUserSpecified(1);
        added.SetInterfaceActive(1);
        userSpecified.push_back(added.GetAddress());
        if (!SaveInterfaceValues(added))
            AddError(error, "Unable to save the values of interface " + address);
        if (edit.running && !server.AddNewInterface(CAddInterfaceMsg(added)))
            AddError(error, "Unable to add interface " + address);
    }
}

}  // namespace

bool CServer::CopySettings(CSettings& out) {
    try {
        {
            std::lock_guard lock(SettingsLock());
            out = CRegistrySettings::GetInstance();
        }
        // Not stored: the system knows whether the service is installed.
        const SystemdServiceManager services(SystemdServiceManager::ConfigFromEnvironment(), {});
        out.Set(NumberSetting::InstallAsService, services.IsInstalled(kServiceUnitName) ? 1u : 0u);
        return true;
    } catch (const std::exception& exception) {
        LOG_ERROR(ServerLogger(), "Unable to copy the settings: " << exception.what());
        return false;
    }
}

bool CServer::ApplySettingChanges(const CSettings& original, const CSettings& edited,
                                  std::string& error) {
    CRegistrySettings& live = CRegistrySettings::GetInstance();
    {
        // Saved under the lock too: another thread may be changing the live settings.
        std::lock_guard lock(SettingsLock());
        ApplyChangedSettings(live, original, edited);
        if (live.Save(m_registryKey)) return true;
    }
    error = "Unable to save the settings to the registry file";
    LOG_ERROR(ServerLogger(), error);
    return false;
}

bool CServer::ApplySettings(const CSettings& original, const CSettings& edited,
                            const std::vector<CInterfaceMsg>& originalInterfaces,
                            const std::vector<CInterfaceMsg>& editedInterfaces,
                            std::string& error) {
    error.clear();
    const bool wasOptimized = UsesOptimizedSending();
    std::string saveError;
    if (!ApplySettingChanges(original, edited, saveError)) AddError(error, saveError);

    ApplyInterfaceChanges(originalInterfaces, editedInterfaces, error);

    const bool running = ServerStarted() != 0;
    const bool optimized = UsesOptimizedSending();
    // Stopped, the next start sets the sending up from the setting.
    if (running && wasOptimized && !optimized) CExternalLib::CleanupTransmitFile();
    if (running && !wasOptimized && optimized && CExternalLib::InitializeTransmitFile() == 0)
        AddError(error, "Unable to initialize efficient transfers");

    if (running && TlsChanged(original, edited) && !ReInitializeSSL())
        AddError(error, "Unable to initialize TLS/SSL: secure connections are unavailable");

    if (running && RemoteAccessChanged(original, edited)) {
        bool started = true;
        RunOnServerThread("ApplySettings", [&] {
            // The endpoint takes its values only when it starts.
            StopRemoteAdministration(false);
            started = StartRemoteAdministration(CRegistrySettings::GetInstance());
        });
        if (!started) AddError(error, "Unable to start remote administration");
    }
    return error.empty();
}

void CServer::ApplyInterfaceChanges(const std::vector<CInterfaceMsg>& originalInterfaces,
                                    const std::vector<CInterfaceMsg>& editedInterfaces,
                                    std::string& error) {
    InterfacePageEdit edit{originalInterfaces, editedInterfaces, {}, false};
    GetInterfaceList(edit.live);
    edit.running = ServerStarted() != 0;
    ApplyChangedPageFields(*this, edit, error);
    const RemovedInterfaces removed = RemoveDeletedInterfaces(*this, edit, error);
    std::vector<CIPAddress> userSpecified = UserSpecifiedInterfacesToKeep(edit, removed);
    AddNewInterfaces(*this, edit, userSpecified, error);
    // Written now, not only at the next stop.
    SaveUserSpecifiedInterfaces(userSpecified);
}
