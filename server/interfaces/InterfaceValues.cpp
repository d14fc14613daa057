#include "server/interfaces/InterfaceValues.h"

#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/WriteBackLedger.h"
#include "foundation/logging/Logging.h"
#include "server/interfaces/Interfaces.h"

namespace {

constexpr char kUserSpecifiedInterfacesValue[] = "UserSpecifiedInterfaces";
constexpr size_t kMaxEntryChars = 127;
// Texts of an interface's subkey longer than this are not addresses or DNS names.
constexpr int kMaxValueChars = 254;

CIPAddress g_detectedWANAddress;  // under the settings lock

// Each interface's values as last loaded or saved, by registry file and address: a save writes
// only the values that changed since, so the rest keep what the file holds (an administrator's
// edit, or no value at all, which follows the default interface's setting).
std::mutex g_ledgerMutex;
WriteBackLedger g_ledger;  // under g_ledgerMutex

// The ledger's key of an interface's subkey.
std::string LedgerKey(const CIPAddress& address) {
    return ProcessRegistry().GetRootFile(HKEY_LOCAL_MACHINE).string() + '\n' + address.ToString();
}

// The server's base key as root and subkey path.
HKEY BaseKey(std::string& subkey) { return SplitRegistryPath(kServerRegistryKey, subkey); }

// What a missing value of an interface's subkey reads as: the default interface's settings,
// and the detected WAN address, which replaces the PASV address while it applies.
struct Defaults {
    CSettings settings;
    std::optional<CIPAddress> wanAddress;
};

Defaults ReadDefaults(const CSettings& settings) {
    std::lock_guard lock(SettingsLock());
    Defaults defaults{settings, std::nullopt};
    if (settings.Get(NumberSetting::PassiveMode) == CInterfaceMsg::kPassiveAuto &&
        g_detectedWANAddress.IsSet())
        defaults.wanAddress = g_detectedWANAddress;
    return defaults;
}

struct InterfaceValue;

// Reads the values of one interface's subkey; a missing one takes its default.
class ValueReader {
public:
    ValueReader(CRegistryKey& key, std::string label, const Defaults& defaults)
        : m_key(key), m_label(std::move(label)), m_defaults(defaults) {}

    uint32_t Number(const InterfaceValue& value);
    std::string Text(const InterfaceValue& value);

private:
    CRegistryKey& m_key;
    std::string m_label;
    const Defaults& m_defaults;
};

// One value of an interface's subkey: a DWORD or a text, and the CInterfaceMsg field it
// fills. Its name and default are those of the default interface's setting it refines, or
// its own.
struct InterfaceValue {
    const SettingRow* setting;  // null: name and fixedDefault hold
    const char* name;
    uint32_t fixedDefault;
    void (*read)(ValueReader& reader, const InterfaceValue& value, CInterfaceMsg& interface);
    long (*write)(CRegistryKey& key, const char* name, const CInterfaceMsg& interface);
    // What write would store, in RegistryValueForm.
    std::string (*form)(const CInterfaceMsg& interface);

    const char* Name() const { return setting ? setting->name : name; }
};

// ---- a field's stored form: a DWORD (1 or 0 for a flag, true only when exactly 1) or a text

uint32_t ToStored(int value) { return static_cast<uint32_t>(value); }
uint32_t ToStored(unsigned int value) { return value; }
uint32_t ToStored(bool value) { return value ? 1 : 0; }
std::string ToStored(const CIPAddress& value) { return value.ToString(); }
std::string ToStored(const std::string& value) { return value; }

template <class Field>
Field FromStored(uint32_t stored) {
    if constexpr (std::is_same_v<Field, bool>)
        return stored == 1;
    else
        return static_cast<Field>(stored);
}

template <class Field>
Field FromStored(const std::string& stored) {
    return Field(stored);
}

template <class Value>
Value ParameterOf(void (CInterfaceMsg::*)(Value));
// The type of the field that a setter of CInterfaceMsg sets.
template <auto kSet>
using FieldOf = std::remove_cvref_t<decltype(ParameterOf(kSet))>;

template <auto kSet>
constexpr bool kIsText =
    std::is_same_v<FieldOf<kSet>, std::string> || std::is_same_v<FieldOf<kSet>, CIPAddress>;

template <auto kGet, auto kSet>
void ReadField(ValueReader& reader, const InterfaceValue& value, CInterfaceMsg& interface) {
    if constexpr (kIsText<kSet>)
        (interface.*kSet)(FromStored<FieldOf<kSet>>(reader.Text(value)));
    else
        (interface.*kSet)(FromStored<FieldOf<kSet>>(reader.Number(value)));
}

template <auto kGet, auto kSet>
long WriteField(CRegistryKey& key, const char* name, const CInterfaceMsg& interface) {
    if constexpr (kIsText<kSet>)
        return key.SetStringValue(name, ToStored((interface.*kGet)()).c_str());
    else
        return key.SetDWORDValue(name, ToStored((interface.*kGet)()));
}

template <auto kGet, auto kSet>
std::string FieldForm(const CInterfaceMsg& interface) {
    if constexpr (kIsText<kSet>)
        return TextValueForm(ToStored((interface.*kGet)()));
    else
        return DwordValueForm(ToStored((interface.*kGet)()));
}

// A value that refines the default interface's setting of the same name.
template <auto kGet, auto kSet>
InterfaceValue Refining(const SettingRow& setting) {
    return {
        &setting, nullptr, 0, ReadField<kGet, kSet>, WriteField<kGet, kSet>, FieldForm<kGet, kSet>};
}

// A value of interfaces alone, with a fixed default.
template <auto kGet, auto kSet>
InterfaceValue Own(const char* name, uint32_t fixedDefault) {
    return {nullptr,
            name,
            fixedDefault,
            ReadField<kGet, kSet>,
            WriteField<kGet, kSet>,
            FieldForm<kGet, kSet>};
}

using Msg = CInterfaceMsg;

// An interface's subkey, in the order of writing.
const InterfaceValue kInterfaceValues[] = {
    Refining<&Msg::GetListenPort, &Msg::SetListenPort>(DescribeSetting(NumberSetting::ListenPort)),
    Refining<&Msg::GetConnectionLimit, &Msg::SetConnectionLimit>(
        DescribeSetting(NumberSetting::ConnectionLimit)),
    Refining<&Msg::GetPASVAddress, &Msg::SetPASVAddress>(DescribeSetting(SettingKind::PASVAddress)),
    Refining<&Msg::GetPassiveMode, &Msg::SetPassiveMode>(
        DescribeSetting(NumberSetting::PassiveMode)),
    Own<&Msg::GetInterfaceActive, &Msg::SetInterfaceActive>("InterfaceActive", 1),
    Own<&Msg::GetAllowLogin, &Msg::SetAllowLogin>("AllowLogin", 1),
    Own<&Msg::GetIsUserSpecified, &Msg::SetIsUserSpecified>("IsUserSpecified", 0),
    Refining<&Msg::GetRequiresSecureControl, &Msg::SetRequiresSecureControl>(
        DescribeSetting(NumberSetting::RequiresSecureControl)),
    Refining<&Msg::GetRequiresSecureData, &Msg::SetRequiresSecureData>(
        DescribeSetting(NumberSetting::RequiresSecureData)),
    Refining<&Msg::GetPassiveDNS, &Msg::SetPassiveDNS>(DescribeSetting(TextSetting::PassiveDNS)),
    Refining<&Msg::GetDontUseExternalIPForLocal, &Msg::SetDontUseExternalIPForLocal>(
        DescribeSetting(SettingKind::DontUseExternalIPForLocal)),
};

// The values of interface that a save writes: those that changed since the last load or save
// of its address, else all.
std::vector<const InterfaceValue*> ValuesToWrite(const CInterfaceMsg& interface) {
    const std::string ledgerKey = LedgerKey(interface.GetAddress());
    std::vector<const InterfaceValue*> values;
    std::lock_guard lock(g_ledgerMutex);
    for (const InterfaceValue& value : kInterfaceValues)
        if (g_ledger.MustWrite(ledgerKey, value.Name(), value.form(interface)))
            values.push_back(&value);
    return values;
}

// Records interface's values as what its subkey holds.
void RecordAsStored(const CInterfaceMsg& interface) {
    const std::string ledgerKey = LedgerKey(interface.GetAddress());
    std::lock_guard lock(g_ledgerMutex);
    for (const InterfaceValue& value : kInterfaceValues)
        g_ledger.Record(ledgerKey, value.Name(), value.form(interface));
}

// A number setting's value within its range; any other DWORD as it stands.
uint32_t ValueReader::Number(const InterfaceValue& value) {
    const SettingRow* setting = value.setting;
    const uint32_t missing =
        setting ? StoredNumber(m_defaults.settings, *setting) : value.fixedDefault;
    if (setting && setting->kind == SettingKind::Number)
        return QueryNumberSetting(m_key, m_label, setting->number, missing);
    uint32_t number = missing;
    m_key.QueryDWORDValue(value.Name(), &number, missing);
    return number;
}

// A text of at most kMaxValueChars; a longer one is refused for its default.
std::string ValueReader::Text(const InterfaceValue& value) {
    const bool isPASVAddress = value.setting && value.setting->kind == SettingKind::PASVAddress;
    if (isPASVAddress && m_defaults.wanAddress) return m_defaults.wanAddress->ToString();
    std::string missing =
        value.setting ? StoredText(m_defaults.settings, *value.setting) : std::string();
    std::array<char, kMaxValueChars + 1> buffer{};
    if (m_key.QueryStringValue(value.Name(), buffer.data(), kMaxValueChars, missing.c_str()) ==
        ERROR_MORE_DATA) {
        LOG_WARN(ServerLogger(), "Registry value " << m_label << "\\" << value.Name()
                                                   << " is longer than " << kMaxValueChars
                                                   << " bytes; using its default");
        return missing;
    }
    return buffer.data();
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
    const Defaults defaults = ReadDefaults(settings);
    const CIPAddress address = interface.GetAddress();
    std::string subkey;
    const HKEY root = BaseKey(subkey);
    CRegistryKey key;
    // SECURITY: only an IPv4 address names a key; anything else reads every default.
    if (address.IsValid())
        key.Create(root, (subkey + "\\" + address.ToString()).c_str(), KEY_ALL_ACCESS);
    else
        LOG_ERROR(ServerLogger(),
                  "Interface address \"" << address.ToString() << "\" is not an IPv4 address");
    ValueReader reader(key, std::string(kServerRegistryKey) + "\\" + address.ToString(), defaults);
    for (const InterfaceValue& value : kInterfaceValues) value.read(reader, value, interface);
    if (key.IsOpen()) key.Close();  // a failed write of a new key is logged by the registry
    if (address.IsValid()) RecordAsStored(interface);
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
    for (const InterfaceValue* value : ValuesToWrite(interface))
        value->write(key, value->Name(), interface);
    // A failed file write is logged by the registry; the values then count as unwritten.
    if (key.Close() != ERROR_SUCCESS) return false;
    RecordAsStored(interface);
    return true;
}

bool DeleteInterfaceValues(const CIPAddress& address) {
    if (!address.IsValid()) return false;
    std::string subkey;
    const HKEY root = BaseKey(subkey);
    CRegistryKey key;
    if (key.Create(root, subkey.c_str()) != ERROR_SUCCESS) return false;
    const bool deleted = key.DeleteSubKey(address.ToString().c_str());
    key.Close();
    std::lock_guard lock(g_ledgerMutex);
    g_ledger.ForgetKey(LedgerKey(address));
    return deleted;
}

void SaveUserSpecifiedInterfaces(const CInterfaceList& interfaces) {
    std::vector<CIPAddress> addresses;
    {
        auto lock = interfaces.Lock();
        for (const auto& record : interfaces.Records()) {
            if (record->m_isUserSpecified && !record->m_pendingDelete)
                addresses.emplace_back(record->m_address);
        }
    }
    SaveUserSpecifiedInterfaces(addresses);
}

void SaveUserSpecifiedInterfaces(const std::vector<CIPAddress>& addresses) {
    std::string text;
    for (const CIPAddress& address : addresses)
        if (address.IsValid()) text += address.ToString() + "\n";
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
