#include "server/interfaces/InterfaceValues.h"

#include <array>
#include <mutex>
#include <string_view>

#include "foundation/logging/Logging.h"
#include "server/interfaces/Interfaces.h"

namespace {

constexpr char kUserSpecifiedInterfacesValue[] = "UserSpecifiedInterfaces";
constexpr size_t kMaxEntryChars = 127;
// Texts of an interface's subkey longer than this are not addresses or DNS names.
constexpr int kMaxValueChars = 254;

CIPAddress g_detectedWANAddress;  // under the settings lock

// The server's base key as root and subkey path.
HKEY BaseKey(std::string& subkey) { return SplitRegistryPath(kServerRegistryKey, subkey); }

// The default interface values, taken from the settings in one lock hold.
struct InterfaceDefaults {
    uint32_t serverPassiveMode = 0;
    uint32_t listenPort = 0;
    uint32_t connectionLimit = 0;
    uint32_t requiresSecureControl = 0;
    uint32_t requiresSecureData = 0;
    bool dontUseExternalIPForLocal = true;
    std::string passiveDNS;
    CIPAddress pasvAddress;  // the detected WAN address while it applies
    bool wanAddressApplies = false;
};

InterfaceDefaults ReadDefaults(const CSettings& settings) {
    std::lock_guard lock(SettingsLock());
    InterfaceDefaults defaults;
    defaults.serverPassiveMode = settings.Get(NumberSetting::PassiveMode);
    defaults.listenPort = settings.Get(NumberSetting::ListenPort);
    defaults.connectionLimit = settings.Get(NumberSetting::ConnectionLimit);
    defaults.requiresSecureControl = settings.Get(NumberSetting::RequiresSecureControl);
    defaults.requiresSecureData = settings.Get(NumberSetting::RequiresSecureData);
    defaults.dontUseExternalIPForLocal = settings.GetDontUseExternalIPForLocal();
    defaults.passiveDNS = settings.Get(TextSetting::PassiveDNS);
    defaults.wanAddressApplies =
        defaults.serverPassiveMode == CInterfaceMsg::kPassiveAuto && g_detectedWANAddress.IsSet();
    defaults.pasvAddress =
        defaults.wanAddressApplies ? g_detectedWANAddress : settings.GetPASVAddress();
    return defaults;
}

// A text value of at most kMaxValueChars; a longer one is refused for its default.
std::string ReadText(CRegistryKey& key, std::string_view label, const char* name,
                     const std::string& missing) {
    std::array<char, kMaxValueChars + 1> buffer{};
    if (key.QueryStringValue(name, buffer.data(), kMaxValueChars, missing.c_str()) ==
        ERROR_MORE_DATA) {
        LOG_WARN(ServerLogger(), "Registry value " << label << "\\" << name << " is longer than "
                                                   << kMaxValueChars
                                                   << " bytes; using its default");
        return missing;
    }
    return buffer.data();
}

uint32_t ReadDWORD(CRegistryKey& key, const char* name, uint32_t missing) {
    uint32_t value = missing;
    key.QueryDWORDValue(name, &value, missing);
    return value;
}

}  // namespace

CIPAddress GetDetectedWANAddress() {
    std::lock_guard lock(SettingsLock());
    return g_detectedWANAddress;
}

void SetDetectedWANAddress(const CIPAddress& address) {
    std::lock_guard lock(SettingsLock());
    g_detectedWANAddress = address;
}

void LoadInterfaceValues(CInterfaceMsg& interface, const CSettings& settings) {
    const InterfaceDefaults defaults = ReadDefaults(settings);
    const CIPAddress address = interface.GetAddress();
    std::string subkey;
    const HKEY root = BaseKey(subkey);
    const std::string label = std::string(kServerRegistryKey) + "\\" + address.ToString();
    CRegistryKey key;
    // SECURITY: only an IPv4 address names a key; anything else reads every default.
    if (address.IsValid())
        key.Create(root, (subkey + "\\" + address.ToString()).c_str(), KEY_ALL_ACCESS);
    else
        LOG_ERROR(ServerLogger(),
                  "Interface address \"" << address.ToString() << "\" is not an IPv4 address");

    interface.SetListenPort(QueryNumberSetting(key, label, "ListenPort", NumberSetting::ListenPort,
                                               defaults.listenPort));
    interface.SetConnectionLimit(QueryNumberSetting(
        key, label, "ConnectionLimit", NumberSetting::ConnectionLimit, defaults.connectionLimit));
    interface.SetPassiveMode(static_cast<int>(QueryNumberSetting(
        key, label, "PassiveMode", NumberSetting::PassiveMode, defaults.serverPassiveMode)));
    if (defaults.wanAddressApplies)
        interface.SetPASVAddress(defaults.pasvAddress);
    else
        interface.SetPASVAddress(
            CIPAddress(ReadText(key, label, "PASVAddress", defaults.pasvAddress.ToString())));
    interface.SetInterfaceActive(static_cast<int>(ReadDWORD(key, "InterfaceActive", 1)));
    interface.SetAllowLogin(static_cast<int>(ReadDWORD(key, "AllowLogin", 1)));
    interface.SetIsUserSpecified(static_cast<int>(ReadDWORD(key, "IsUserSpecified", 0)));
    interface.SetRequiresSecureControl(
        static_cast<int>(ReadDWORD(key, "RequiresSecureControl", defaults.requiresSecureControl)));
    interface.SetRequiresSecureData(
        static_cast<int>(ReadDWORD(key, "RequiresSecureData", defaults.requiresSecureData)));
    interface.SetPassiveDNS(ReadText(key, label, "PassiveDNS", defaults.passiveDNS));
    interface.SetDontUseExternalIPForLocal(
        ReadDWORD(key, "DontUseExternalIPForLocal", defaults.dontUseExternalIPForLocal ? 1 : 0) ==
        1);
    if (key.IsOpen()) key.Close();  // a failed write of a new key is logged by the registry
}

bool SaveInterfaceValues(const CInterfaceMsg& interface) {
    const CIPAddress address = interface.GetAddress();
    // SECURITY: only an IPv4 address names a key.
    if (!address.IsValid()) {
        LOG_ERROR(ServerLogger(),
                  "Not saving interface \"" << address.ToString() << "\": not an IPv4 address");
        return false;
    }
    std::string subkey;
    const HKEY root = BaseKey(subkey);
    CRegistryKey key;
    if (long result = key.Create(root, (subkey + "\\" + address.ToString()).c_str())) {
        LOG_ERROR(ServerLogger(), "Unable to open the registry key of interface "
                                      << address.ToString() << ": Win32 error " << result);
        return false;
    }
    key.SetDWORDValue("ListenPort", interface.GetListenPort());
    key.SetDWORDValue("ConnectionLimit", interface.GetConnectionLimit());
    key.SetStringValue("PASVAddress", interface.GetPASVAddress().ToString().c_str());
    key.SetDWORDValue("PassiveMode", static_cast<uint32_t>(interface.GetPassiveMode()));
    key.SetDWORDValue("InterfaceActive", static_cast<uint32_t>(interface.GetInterfaceActive()));
    key.SetDWORDValue("AllowLogin", static_cast<uint32_t>(interface.GetAllowLogin()));
    key.SetDWORDValue("IsUserSpecified", static_cast<uint32_t>(interface.GetIsUserSpecified()));
    key.SetDWORDValue("RequiresSecureControl",
                      static_cast<uint32_t>(interface.GetRequiresSecureControl()));
    key.SetDWORDValue("RequiresSecureData",
                      static_cast<uint32_t>(interface.GetRequiresSecureData()));
    key.SetStringValue("PassiveDNS", interface.GetPassiveDNS().c_str());
    key.SetDWORDValue("DontUseExternalIPForLocal",
                      interface.GetDontUseExternalIPForLocal() ? 1 : 0);
    return key.Close() == ERROR_SUCCESS;  // a failed file write is logged by the registry
}

bool DeleteInterfaceValues(const CIPAddress& address) {
    if (!address.IsValid()) return false;
    std::string subkey;
    const HKEY root = BaseKey(subkey);
    CRegistryKey key;
    if (key.Create(root, subkey.c_str()) != ERROR_SUCCESS) return false;
    const bool deleted = key.DeleteSubKey(address.ToString().c_str());
    key.Close();
    return deleted;
}

void SaveUserSpecifiedInterfaces(const CInterfaceList& interfaces) {
    std::string text;
    {
        auto lock = interfaces.Lock();
        for (const auto& record : interfaces.Records()) {
            if (record->m_isUserSpecified && !record->m_pendingDelete &&
                CIPAddress(record->m_address).IsValid())
                text += record->m_address + "\n";
        }
    }
    std::string subkey;
    const HKEY root = BaseKey(subkey);
    CRegistryKey key;
    if (key.Create(root, (subkey + kSettingsSubkey).c_str()) != ERROR_SUCCESS) return;
    key.SetStringValue(kUserSpecifiedInterfacesValue, text.c_str());
    key.Close();
}

void LoadUserSpecifiedInterfaces(std::string& text) {
    std::string subkey;
    const HKEY root = BaseKey(subkey);
    CRegistryKey key;
    key.Create(root, (subkey + kSettingsSubkey).c_str());
    // Read whole: a list cut short would lose the interfaces at its end.
    std::string buffer(CSettings::kMaxTextBytes + 1, '\0');
    if (key.QueryStringValue(kUserSpecifiedInterfacesValue, buffer.data(), CSettings::kMaxTextBytes,
                             "") == ERROR_MORE_DATA)
        LOG_WARN(ServerLogger(), "The list of interfaces added by hand is longer than "
                                     << CSettings::kMaxTextBytes << " bytes; its end is ignored");
    if (key.IsOpen()) key.Close();
    text = buffer.c_str();
}

bool ParseUserSpecifiedInterfaces(std::vector<CIPAddress>& out, const char* text) {
    if (!text) return false;
    bool allUsed = true;
    std::string_view rest(text);
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        const std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (entry.empty() || entry.size() > kMaxEntryChars) return false;
        const CIPAddress address{std::string(entry)};
        // SECURITY: the address names a registry key and reaches replies: IPv4 only.
        if (!address.IsValid()) {
            LOG_WARN(ServerLogger(), "Interface added by hand \"" << address.ToString()
                                                                  << "\" is not an IPv4 address");
            allUsed = false;
            continue;
        }
        out.push_back(address);
    }
    return allUsed;
}
