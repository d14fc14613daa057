#include "foundation/RegistrySettings.h"

#include <algorithm>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "foundation/Sha1.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/WANAddressProbe.h"

namespace {

// What one registry value holds, and its default when it cannot be read.
struct StoredNumber {
    NumberSetting setting;
    uint32_t missing;
};
struct StoredText {
    TextSetting setting;
    const char* missing;
};
struct StoredPASVAddress {};                // "PASVAddress": the address as text
struct StoredDontUseExternalIPForLocal {};  // 1 or 0; read as true only when exactly 1
struct StoredSOAPPassword {};               // 20 bytes; default: the digest of ""
using StoredValue = std::variant<StoredNumber, StoredText, StoredPASVAddress,
                                 StoredDontUseExternalIPForLocal, StoredSOAPPassword>;

template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

using N = NumberSetting;
using T = TextSetting;

// "\\Settings", in the order of writing.
const StoredValue kSettingsValues[] = {
    StoredNumber{N::Timeout, 100000},
    StoredNumber{N::RcvBuffers, 65536},
    StoredNumber{N::SndBuffers, 65536},
    StoredNumber{N::AutoLog, 0},
    StoredNumber{N::LogToScreen, 1},
    StoredNumber{N::LogLevel, 15},
    StoredNumber{N::UseTimeout, 1},
    StoredNumber{N::ListUsesUTC, 1},
    StoredNumber{N::MDTMUsesUTC, 1},
    StoredNumber{N::MDTMSetModifyTime, 1},
    StoredNumber{N::MDTMSetAccessTime, 0},
    StoredNumber{N::UseOptimizedSendFile, 1},
    // SECURITY: on unless switched off, so the server cannot be used for FTP bounce attacks.
    StoredNumber{N::DenyFXP, 1},
    StoredNumber{N::DenyReservedPorts, 1},
    StoredNumber{N::AllowAutoBlocking, 0},
    StoredNumber{N::FailedAttempLimit, 5},
    StoredNumber{N::TimeBeforeReset, 120},
    StoredNumber{N::BlockTime, 180},
    StoredNumber{N::SuppressStartupBubble, 0},
    StoredNumber{N::EnableNTAuthentication, 0},
    StoredText{T::NTRootDirectory, ""},
    StoredText{T::AuthenticationDomain, "."},
    StoredNumber{N::NTUserDirectoryMappingMode, 0},
    StoredNumber{N::ExcludeFromWindowsFirewall, 1},
    StoredNumber{N::AutoDetectWAN, 0},
    StoredNumber{N::GetOwnerGroupInfo, 0},
    StoredNumber{N::DisplayLoginNotification, 1},
    StoredNumber{N::AllowSOAPAccess, 0},
    StoredNumber{N::UseSecureSOAPAccess, 0},
    StoredNumber{N::EnableWebAccess, 0},
    StoredNumber{N::SOAPPort, 10000},
    StoredText{T::SOAPUser, "Admin"},
    StoredSOAPPassword{},
    StoredNumber{N::AllowSSL, 0},
    StoredText{T::ServerCertificate, ""},
    StoredText{T::ServerPrivateKey, ""},
    StoredText{T::ServerCertificatePassword, ""},
    StoredText{T::ServerDHFile, ""},
    StoredText{T::WelcomeMsg,
               "220-Welcome to Vintrell FTP Server\r\n220 Created by Orrin Talbeck\r\n"},
    StoredText{T::GoodbyeMsg, "221 Goodbye\r\n"},
    StoredNumber{N::StartPASVPort, 1025},
    StoredNumber{N::EndPASVPort, 3500},
    StoredText{T::ConnectionLimitMsg, "421 Max connections reached. Try again later.\r\n"},
    StoredText{T::WelcomeMsgDeniedMsg,
               "421 Not currently accepting logins at this address. Try back later.\r\n"},
    StoredNumber{N::RequireSecurityGroup, 0},
    StoredText{T::SecurityGroup, ""},
    StoredText{T::WANXmlServiceHost, kWANXmlServiceHostDefault},
    StoredText{T::WANHtmlServiceHost, kWANHtmlServiceHostDefault},
};

// "\\Default": what a newly found interface starts with.
const StoredValue kDefaultValues[] = {
    StoredNumber{N::ListenPort, 21},
    StoredNumber{N::ConnectionLimit, 700},
    StoredPASVAddress{},
    StoredNumber{N::PassiveMode, 0},
    StoredText{T::PassiveDNS, ""},
    StoredNumber{N::RequiresSecureControl, 0},
    StoredNumber{N::RequiresSecureData, 0},
    StoredDontUseExternalIPForLocal{},
};

const char* NameOf(const StoredValue& value) {
    return std::visit(
        Overloaded{
            [](const StoredNumber& v) { return DescribeSetting(v.setting).name; },
            [](const StoredText& v) { return SettingName(v.setting); },
            [](const StoredPASVAddress&) { return "PASVAddress"; },
            [](const StoredDontUseExternalIPForLocal&) { return "DontUseExternalIPForLocal"; },
            [](const StoredSOAPPassword&) { return "SOAPPassword"; },
        },
        value);
}

CSettings::PasswordDigest DigestOfEmptyPassword() {
    CSettings::PasswordDigest digest{};
    if (auto empty = ComputeSha1("")) std::copy(empty->begin(), empty->end(), digest.begin());
    return digest;
}

// Reads the values of one key into settings.
class KeyReader {
public:
    KeyReader(CRegistryKey& key, std::string label) : m_key(key), m_label(std::move(label)) {}

    void Read(CSettings& settings, const StoredValue& value) {
        const char* name = NameOf(value);
        std::visit(
            Overloaded{
                [&](const StoredNumber& v) {
                    settings.Set(v.setting,
                                 QueryNumberSetting(m_key, m_label, name, v.setting, v.missing));
                },
                [&](const StoredText& v) { settings.Set(v.setting, ReadText(name, v.missing)); },
                [&](const StoredPASVAddress&) {
                    settings.SetPASVAddress(CIPAddress(ReadText(name, "")));
                },
                [&](const StoredDontUseExternalIPForLocal&) {
                    uint32_t flag = 1;
                    m_key.QueryDWORDValue(name, &flag, 1);
                    settings.SetDontUseExternalIPForLocal(flag == 1);
                },
                [&](const StoredSOAPPassword&) { settings.SetSOAPPassword(ReadDigest(name)); },
            },
            value);
    }

private:
    std::string ReadText(const char* name, const char* missing) {
        long result =
            m_key.QueryStringValue(name, m_buffer.data(), CSettings::kMaxTextBytes, missing);
        if (result == ERROR_MORE_DATA) {
            LOG_WARN(ServerLogger(),
                     "Registry value " << m_label << "\\" << name << " is longer than "
                                       << CSettings::kMaxTextBytes << " bytes; using its default");
            return missing;
        }
        return m_buffer.data();
    }

    CSettings::PasswordDigest ReadDigest(const char* name) {
        const CSettings::PasswordDigest fallback = DigestOfEmptyPassword();
        CSettings::PasswordDigest digest;
        long result = m_key.QueryBinaryValue(name, digest.data(), digest.size(), fallback.data(),
                                             fallback.size());
        if (result == ERROR_SUCCESS && m_key.GetValueSize() != digest.size()) {
            // SECURITY: the stored bytes are not shown.
            LOG_WARN(ServerLogger(), "Registry value " << m_label << "\\" << name << " is not a "
                                                       << digest.size()
                                                       << "-byte digest; using its default");
            return fallback;
        }
        return digest;
    }

    CRegistryKey& m_key;
    std::string m_label;
    // One more byte than a text may have, always zero: QueryStringValue leaves it alone.
    std::vector<char> m_buffer = std::vector<char>(CSettings::kMaxTextBytes + 1, 0);
};

void LoadKey(CSettings& settings, HKEY root, const std::string& subkey, std::string label,
             std::span<const StoredValue> values) {
    CRegistryKey key;
    key.Create(root, subkey.c_str(), KEY_ALL_ACCESS);  // when it fails, every value is missing
    KeyReader reader(key, std::move(label));
    for (const StoredValue& value : values) reader.Read(settings, value);
    key.Close();  // a failed write of the new key is logged by the registry
}

long WriteValue(CRegistryKey& key, const CSettings& settings, const StoredValue& value) {
    const char* name = NameOf(value);
    return std::visit(
        Overloaded{
            [&](const StoredNumber& v) { return key.SetDWORDValue(name, settings.Get(v.setting)); },
            [&](const StoredText& v) {
                return key.SetStringValue(name, settings.Get(v.setting).c_str());
            },
            [&](const StoredPASVAddress&) {
                return key.SetStringValue(name, settings.GetPASVAddress().ToString().c_str());
            },
            [&](const StoredDontUseExternalIPForLocal&) {
                return key.SetDWORDValue(name, settings.GetDontUseExternalIPForLocal() ? 1 : 0);
            },
            [&](const StoredSOAPPassword&) {
                const CSettings::PasswordDigest& digest = settings.GetSOAPPassword();
                return key.SetBinaryValue(name, digest.data(), digest.size());
            },
        },
        value);
}

bool SaveKey(const CSettings& settings, HKEY root, const std::string& subkey,
             const std::string& label, std::span<const StoredValue> values) {
    CRegistryKey key;
    if (long result = key.Create(root, subkey.c_str(), KEY_ALL_ACCESS)) {
        LOG_ERROR(ServerLogger(),
                  "Unable to open registry key " << label << ": Win32 error " << result);
        return false;
    }
    bool written = true;
    for (const StoredValue& value : values) {
        long result = WriteValue(key, settings, value);
        if (result != ERROR_SUCCESS && written) {
            LOG_ERROR(ServerLogger(), "Unable to write registry value "
                                          << label << "\\" << NameOf(value) << ": Win32 error "
                                          << result);
            written = false;
        }
    }
    // Writes the file; its failure is logged by the registry.
    return key.Close() == ERROR_SUCCESS && written;
}

std::unique_ptr<CRegistrySettings>& Instance() {
    static std::unique_ptr<CRegistrySettings> instance;
    return instance;
}

}  // namespace

CRegistrySettings& CRegistrySettings::GetInstance() {
    if (!Instance()) Instance() = std::make_unique<CRegistrySettings>();
    return *Instance();
}

void CRegistrySettings::DeleteInstance() { Instance().reset(); }

bool CRegistrySettings::Save(const std::string& baseKey) {
    std::lock_guard lock(SettingsLock());
    std::string subkey;
    HKEY root = SplitRegistryPath(baseKey, subkey);
    bool settingsSaved =
        SaveKey(*this, root, subkey + kSettingsSubkey, baseKey + kSettingsSubkey, kSettingsValues);
    bool defaultSaved =
        SaveKey(*this, root, subkey + kDefaultSubkey, baseKey + kDefaultSubkey, kDefaultValues);
    return settingsSaved && defaultSaved;
}

void CRegistrySettings::Load(const std::string& baseKey) {
    std::lock_guard lock(SettingsLock());
    std::string subkey;
    HKEY root = SplitRegistryPath(baseKey, subkey);
    LoadKey(*this, root, subkey + kDefaultSubkey, baseKey + kDefaultSubkey, kDefaultValues);
    LoadKey(*this, root, subkey + kSettingsSubkey, baseKey + kSettingsSubkey, kSettingsValues);
}

uint32_t QueryNumberSetting(CRegistryKey& key, std::string_view keyLabel, const char* valueName,
                            NumberSetting rangeOf, uint32_t defaultValue) {
    uint32_t value = defaultValue;
    if (key.QueryDWORDValue(valueName, &value, defaultValue) != ERROR_SUCCESS) return defaultValue;
    if (CSettings::IsInRange(rangeOf, value)) return value;
    const NumberSettingInfo& range = DescribeSetting(rangeOf);
    LOG_WARN(ServerLogger(), "Registry value " << keyLabel << "\\" << valueName << " is " << value
                                               << ", out of its range " << range.min << " to "
                                               << range.max << "; using " << defaultValue);
    return defaultValue;
}
