/*
 * Moves the stored settings between CRegistrySettings and the registry, row by row from
 * SettingRows, under two subkeys of a base key. KeyReader turns each row's value into a setting,
 * falling back to defaults with warnings. A WriteBackLedger records, per subkey and value name,
 * what the server held and what the file held. Save uses that record to write only values the
 * server changed, which needs an earlier Load from the same base key; otherwise every value is
 * written. Both Load and Save hold SettingsLock for their whole run.
 */
#include "foundation/RegistrySettings.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/Sha1.h"
#include "foundation/WriteBackLedger.h"
#include "foundation/logging/Logging.h"

namespace {

CSettings::PasswordDigest DigestOfEmptyPassword() {
    CSettings::PasswordDigest digest{};
    // When ComputeSha1 gives nothing, the fallback digest is all zero bytes.
    if (auto empty = ComputeSha1("")) std::copy(empty->begin(), empty->end(), digest.begin());
    return digest;
}

// Reads the values of one key into settings.
class KeyReader {
public:
    KeyReader(CRegistryKey& key, std::string label) : m_key(key), m_label(std::move(label)) {}

    // report: false when the value's refusal, if any, was logged before.
    void Read(CSettings& settings, const SettingRow& row, bool report) {
        // Kept for ReadText and ReadDigest, which log their own refusals.
        m_report = report;
        switch (row.kind) {
            case SettingKind::Number:
                settings.Set(row.number, QueryNumberSetting(m_key, m_label, row.number,
                                                            row.storedDefault, report));
                break;
            case SettingKind::DontUseExternalIPForLocal: {
                // Starts at the default so a failed read keeps it; SetStoredNumber then makes the
                // flag true only for exactly 1, so a stored 2 reads as false.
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
        // The buffer has one byte beyond kMaxTextBytes, so a text of exactly kMaxTextBytes still
        // ends in a zero.
        long result =
            m_key.QueryStringValue(name, m_buffer.data(), CSettings::kMaxTextBytes, missing);
        if (result == ERROR_MORE_DATA) {
            if (m_report)
                LOG_WARN(ServerLogger(), "Registry value " << m_label << "\\" << name
                                                           << " is longer than "
                                                           << CSettings::kMaxTextBytes
                                                           << " bytes; using its default");
            // A text that is too long is replaced whole by its default, never cut to a prefix.
            return missing;
        }
        return m_buffer.data();
    }

    CSettings::PasswordDigest ReadDigest(const char* name) {
        const CSettings::PasswordDigest fallback = DigestOfEmptyPassword();
        CSettings::PasswordDigest digest;
        // On a failed query the fallback bytes are copied into digest.
        long result = m_key.QueryBinaryValue(name, digest.data(), digest.size(), fallback.data(),
                                             fallback.size());
        // A stored value of another length would leave digest truncated or zero-padded, so the
        // fallback is used instead.
        if (result == ERROR_SUCCESS && m_key.GetValueSize() != digest.size()) {
            // SECURITY: the stored bytes are not shown.
            if (m_report)
                LOG_WARN(ServerLogger(), "Registry value " << m_label << "\\" << name
                                                           << " is not a " << digest.size()
                                                           << "-byte digest; using its default");
            return fallback;
        }
        return digest;
    }

    CRegistryKey& m_key;
    std::string m_label;
    bool m_report = true;
    // One more byte than a text may have, always zero: QueryStringValue leaves it alone.
    std::vector<char> m_buffer = std::vector<char>(CSettings::kMaxTextBytes + 1, 0);
};

bool StoredUnder(const SettingRow& row, std::string_view subkey) { return subkey == row.subkey; }

// What key holds under name, in RegistryValueForm; empty when it holds no such value.
std::string FileValue(CRegistryKey& key, const char* name) {
    if (key.QueryValue(name) != ERROR_SUCCESS) return {};
    const std::vector<uint8_t>& data = key.GetValueData();
    // The type and bytes are rendered together, so a change of either counts as a different value.
    return RegistryValueForm(key.GetValueType(), data.data(), data.size());
}

// The setting of row in RegistryValueForm, as WriteValue writes it.
std::string HeldValue(const CSettings& settings, const SettingRow& row) {
    // Renders the server's value the way FileValue renders the file's, so the two can be compared.
    switch (row.kind) {
        case SettingKind::Number:
        case SettingKind::DontUseExternalIPForLocal:
            return DwordValueForm(StoredNumber(settings, row));
        case SettingKind::Text:
        case SettingKind::PASVAddress: return TextValueForm(StoredText(settings, row));
        case SettingKind::SOAPPassword: {
            const CSettings::PasswordDigest& digest = settings.GetSOAPPassword();
            return RegistryValueForm(REG_BINARY, digest.data(), digest.size());
        }
    }
    return {};
}

// The key subkey ("\\Settings" or "\\Default") of baseKey, made when missing.
long OpenSubkey(CRegistryKey& key, const std::string& baseKey, std::string_view subkey) {
    std::string path;
    const HKEY root = SplitRegistryPath(baseKey, path);
    // Base "HKEY_LOCAL_MACHINE\\Software\\X" with subkey "\\Settings" opens HKLM and
    // "Software\\X\\Settings".
    return key.Create(root, (path + std::string(subkey)).c_str(), KEY_ALL_ACCESS);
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
            return key.SetBinaryValue(row.name, digest.data(),
                                      static_cast<uint32_t>(digest.size()));
        }
    }
    return ERROR_INVALID_PARAMETER;
}

}  // namespace

bool CRegistrySettings::Save(const std::string& baseKey) {
    std::lock_guard lock(SettingsLock());
    // Saved elsewhere than loaded from, nothing in that file is known to be the server's own.
    const bool everyValue = baseKey != m_storedKey;
    // Both subkeys are saved even when the first fails, because both calls run before the &&
    // combines them.
    const bool settingsSaved = SaveKey(baseKey, kSettingsSubkey, everyValue);
    const bool defaultSaved = SaveKey(baseKey, kDefaultSubkey, everyValue);
    return settingsSaved && defaultSaved;
}

bool CRegistrySettings::SaveKey(const std::string& baseKey, std::string_view subkey,
                                bool everyValue) {
    const std::string label = baseKey + std::string(subkey);
    CRegistryKey key;
    if (long result = OpenSubkey(key, baseKey, subkey)) {
        LOG_ERROR(ServerLogger(),
                  "Unable to open registry key " << label << ": Win32 error " << result);
        return false;
    }
    const std::string subkeyName(subkey);
    // The write is done on a copy, so m_ledger changes only once the file has been written (see
    // the commit after Close).
    WriteBackLedger ledger = m_ledger;
    bool written = true;
    for (const SettingRow& row : SettingRows()) {
        if (!StoredUnder(row, subkey)) continue;
        std::string held;
        if (!everyValue) {
            held = HeldValue(*this, row);
            // The file's value stands, edited or not.
            if (!ledger.MustWrite(subkeyName, row.name, held)) continue;
            const WriteBackLedger::Entry* before = ledger.Find(subkeyName, row.name);
            // The file differs from what it held at the last Load or Save, so it was edited
            // meanwhile; the server's value still overwrites it.
            if (before && FileValue(key, row.name) != before->inFile)
                LOG_WARN(ServerLogger(), "Registry value "
                                             << label << "\\" << row.name
                                             << " was changed in the file and by the server; "
                                                "the server's value is kept");
        }
        if (long result = WriteValue(key, *this, row)) {
            // Only the first failed value of a key is logged, so one broken key gives one error
            // line.
            if (written)
                LOG_ERROR(ServerLogger(), "Unable to write registry value "
                                              << label << "\\" << row.name << ": Win32 error "
                                              << result);
            written = false;
            continue;
        }
        // Records the held value as now matching the file, so the next Save skips it unless it
        // changes again.
        if (!everyValue) ledger.Record(subkeyName, row.name, held);
    }
    // Writes the file; its failure is logged by the registry, and the values count as
    // unwritten until a save succeeds.
    if (key.Close() != ERROR_SUCCESS) return false;
    // Reached only after the file was written; on failure the old ledger still marks these values
    // unwritten.
    if (!everyValue) m_ledger = std::move(ledger);
    return written;
}

void CRegistrySettings::Load(const std::string& baseKey) {
    std::lock_guard lock(SettingsLock());
    WriteBackLedger previous;
    // The previous ledger is kept only for the same base key, so refusal warnings from another key
    // cannot mute this one's.
    if (baseKey == m_storedKey) previous = std::move(m_ledger);
    m_ledger = WriteBackLedger();
    m_storedKey = baseKey;
    // Default is read before Settings.
    LoadKey(baseKey, kDefaultSubkey, previous);
    LoadKey(baseKey, kSettingsSubkey, previous);
}

void CRegistrySettings::LoadKey(const std::string& baseKey, std::string_view subkey,
                                const WriteBackLedger& previous) {
    CRegistryKey key;
    // When it fails, every value is missing.
    OpenSubkey(key, baseKey, subkey);
    KeyReader reader(key, baseKey + std::string(subkey));
    const std::string subkeyName(subkey);
    for (const SettingRow& row : SettingRows()) {
        if (!StoredUnder(row, subkey)) continue;
        std::string inFile = FileValue(key, row.name);
        // A value refused at the last load and still the same was reported then.
        const WriteBackLedger::Entry* before = previous.Find(subkeyName, row.name);
        // Warns only when there was no earlier Load entry or the file's value changed since then.
        reader.Read(*this, row, !before || before->inFile != inFile);
        std::string held = HeldValue(*this, row);
        // The file shows every setting, so there is something to edit. A value whose line
        // cannot be read is shown by that line, which stays for the administrator to mend.
        const bool unreadable = inFile.empty() && key.QueryValue(row.name) == ERROR_INVALID_DATA;
        // A missing value is written with the held default, and the ledger then treats the file as
        // agreeing with the server.
        if (inFile.empty() && !unreadable && WriteValue(key, *this, row) == ERROR_SUCCESS)
            inFile = held;
        m_ledger.Loaded(subkeyName, row.name, std::move(held), std::move(inFile));
    }
    // Close writes any defaults added above to the file.
    key.Close();  // a failed write is logged by the registry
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
    // The address travels as its text form, parsed back by CIPAddress in SetStoredText.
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
                            uint32_t defaultValue, bool report) {
    const SettingRow& row = DescribeSetting(setting);
    uint32_t value = defaultValue;
    // A failed read gives the default without range checking; a non-DWORD value reads as 0 and is
    // checked like any other value.
    if (key.QueryDWORDValue(row.name, &value, defaultValue) != ERROR_SUCCESS) return defaultValue;
    // CSettings::IsInRange decides acceptance; for example, a value above row.max falls through to
    // the warning and defaultValue.
    if (CSettings::IsInRange(setting, value)) return value;
    if (report)
        LOG_WARN(ServerLogger(), "Registry value " << keyLabel << "\\" << row.name << " is "
                                                   << value << ", out of its range " << row.min
                                                   << " to " << row.max << "; using "
                                                   << defaultValue);
    return defaultValue;
}
