#include "foundation/RegistrySettings.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/Sha1.h"
#include "foundation/logging/Logging.h"

namespace {

CSettings::PasswordDigest DigestOfEmptyPassword() {
    CSettings::PasswordDigest digest{};
    if (auto empty = ComputeSha1("")) std::copy(empty->begin(), empty->end(), digest.begin());
    return digest;
}

// Reads the values of one key into settings.
class KeyReader {
public:
    KeyReader(CRegistryKey& key, std::string label) : m_key(key), m_label(std::move(label)) {}

    void Read(CSettings& settings, const SettingRow& row) {
        switch (row.kind) {
            case SettingKind::Number:
                settings.Set(row.number,
                             QueryNumberSetting(m_key, m_label, row.number, row.storedDefault));
                break;
            case SettingKind::DontUseExternalIPForLocal: {
                uint32_t flag = row.storedDefault;
                m_key.QueryDWORDValue(row.name, &flag, row.storedDefault);
                SetStoredNumber(settings, row, flag);
                break;
            }
            case SettingKind::Text:
            case SettingKind::PASVAddress:
                SetStoredText(settings, row, ReadText(row.name, row.storedText));
                break;
            case SettingKind::SOAPPassword: settings.SetSOAPPassword(ReadDigest(row.name)); break;
        }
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

bool StoredUnder(const SettingRow& row, std::string_view subkey) { return subkey == row.subkey; }

// Reads the settings of subkey ("\\Settings" or "\\Default") of baseKey.
void LoadKey(CSettings& settings, const std::string& baseKey, std::string_view subkey) {
    std::string path;
    const HKEY root = SplitRegistryPath(baseKey, path);
    CRegistryKey key;
    // When it fails, every value is missing.
    key.Create(root, (path + std::string(subkey)).c_str(), KEY_ALL_ACCESS);
    KeyReader reader(key, baseKey + std::string(subkey));
    for (const SettingRow& row : SettingRows())
        if (StoredUnder(row, subkey)) reader.Read(settings, row);
    key.Close();  // a failed write of the new key is logged by the registry
}

long WriteValue(CRegistryKey& key, const CSettings& settings, const SettingRow& row) {
    switch (row.kind) {
        case SettingKind::Number:
        case SettingKind::DontUseExternalIPForLocal:
            return key.SetDWORDValue(row.name, StoredNumber(settings, row));
        case SettingKind::Text:
        case SettingKind::PASVAddress:
            return key.SetStringValue(row.name, StoredText(settings, row).c_str());
        case SettingKind::SOAPPassword: {
            const CSettings::PasswordDigest& digest = settings.GetSOAPPassword();
            return key.SetBinaryValue(row.name, digest.data(), digest.size());
        }
    }
    return ERROR_INVALID_PARAMETER;
}

// Writes the settings of subkey ("\\Settings" or "\\Default") of baseKey, in their order.
bool SaveKey(const CSettings& settings, const std::string& baseKey, std::string_view subkey) {
    std::string path;
    const HKEY root = SplitRegistryPath(baseKey, path);
    const std::string label = baseKey + std::string(subkey);
    CRegistryKey key;
    if (long result = key.Create(root, (path + std::string(subkey)).c_str(), KEY_ALL_ACCESS)) {
        LOG_ERROR(ServerLogger(),
                  "Unable to open registry key " << label << ": Win32 error " << result);
        return false;
    }
    bool written = true;
    for (const SettingRow& row : SettingRows()) {
        if (!StoredUnder(row, subkey)) continue;
        long result = WriteValue(key, settings, row);
        if (result != ERROR_SUCCESS && written) {
            LOG_ERROR(ServerLogger(), "Unable to write registry value " << label << "\\" << row.name
                                                                        << ": Win32 error "
                                                                        << result);
            written = false;
        }
    }
    // Writes the file; its failure is logged by the registry.
    return key.Close() == ERROR_SUCCESS && written;
}

}  // namespace

bool CRegistrySettings::Save(const std::string& baseKey) {
    std::lock_guard lock(SettingsLock());
    const bool settingsSaved = SaveKey(*this, baseKey, kSettingsSubkey);
    const bool defaultSaved = SaveKey(*this, baseKey, kDefaultSubkey);
    return settingsSaved && defaultSaved;
}

void CRegistrySettings::Load(const std::string& baseKey) {
    std::lock_guard lock(SettingsLock());
    LoadKey(*this, baseKey, kDefaultSubkey);
    LoadKey(*this, baseKey, kSettingsSubkey);
}

uint32_t StoredNumber(const CSettings& settings, const SettingRow& row) {
    if (row.kind == SettingKind::DontUseExternalIPForLocal)
        return settings.GetDontUseExternalIPForLocal() ? 1 : 0;
    return settings.Get(row.number);
}

void SetStoredNumber(CSettings& settings, const SettingRow& row, uint32_t value) {
    if (row.kind == SettingKind::DontUseExternalIPForLocal)
        settings.SetDontUseExternalIPForLocal(value == 1);
    else
        settings.Set(row.number, value);
}

std::string StoredText(const CSettings& settings, const SettingRow& row) {
    if (row.kind == SettingKind::PASVAddress) return settings.GetPASVAddress().ToString();
    return settings.Get(row.text);
}

void SetStoredText(CSettings& settings, const SettingRow& row, std::string text) {
    if (row.kind == SettingKind::PASVAddress)
        settings.SetPASVAddress(CIPAddress(text));
    else
        settings.Set(row.text, std::move(text));
}

uint32_t QueryNumberSetting(CRegistryKey& key, std::string_view keyLabel, NumberSetting setting,
                            uint32_t defaultValue) {
    const SettingRow& row = DescribeSetting(setting);
    uint32_t value = defaultValue;
    if (key.QueryDWORDValue(row.name, &value, defaultValue) != ERROR_SUCCESS) return defaultValue;
    if (CSettings::IsInRange(setting, value)) return value;
    LOG_WARN(ServerLogger(), "Registry value " << keyLabel << "\\" << row.name << " is " << value
                                               << ", out of its range " << row.min << " to "
                                               << row.max << "; using " << defaultValue);
    return defaultValue;
}
