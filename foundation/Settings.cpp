/*
 * Builds the compile-time table of every setting and the CSettings methods that read it. Each row
 * is made by Number, Text or Special, and the static_asserts check the table as it compiles: each
 * NumberSetting and TextSetting id has exactly one row, each special kind has one row, and no two
 * stored rows of one subkey share a name ignoring case. kNumberRows and kTextRows map an id
 * straight to its row, which DescribeSetting returns. The constructor takes its initial numbers
 * from those rows, and Set checks a number against the row's min, max and allowsNoLimit.
 */
#include "foundation/Settings.h"

#include <array>
#include <climits>
#include <string_view>

#include "foundation/net/WANAddressProbe.h"
#include "platform/AsciiText.h"

namespace {

using N = NumberSetting;
using T = TextSetting;
using K = SettingKind;

// The values a number setting accepts.
struct Range {
    uint32_t min;
    uint32_t max;
    bool allowsNoLimit;
};
// The full uint32_t range: IsInRange accepts any value. A number row given no range gets this one.
constexpr Range kAnyNumber{0, 0xFFFFFFFF, false};
// Port 0 is refused; 65535 is the largest TCP port.
constexpr Range kPort{1, 65535, false};
// Counts and limits are compared as signed 32-bit numbers.
constexpr Range kCount{0, INT_MAX, false};
// Minutes are turned into seconds in signed 32-bit numbers.
constexpr Range kMinutes{0, INT_MAX / 60, false};
// The same bounds as kMinutes, but IsInRange also lets CSettings::kNoLimit through. Since INT_MAX
// / 60 = 35791394, every value from 35791395 to kNoLimit - 1 is refused.
constexpr Range kMinutesOrForever{0, INT_MAX / 60, true};
// The transfer loops read and write blocks of this size.
constexpr Range kBufferBytes{16, 65536, false};

// Short names for the subkey column. kNotStored's empty subkey marks a row that
// NamesAreUniquePerSubkey skips.
constexpr const char* kInSettings = kSettingsSubkey;
constexpr const char* kInDefault = kDefaultSubkey;
constexpr const char* kNotStored = "";

// Builds a Number row. text stays at its zero value and storedText stays null; range defaults to
// kAnyNumber, so a row given no range accepts every value.
constexpr SettingRow Number(N setting, const char* name, const char* subkey, uint32_t initial,
                            uint32_t storedDefault, Range range = kAnyNumber) {
    return {.kind = K::Number,
            .number = setting,
            .name = name,
            .subkey = subkey,
            .initial = initial,
            .storedDefault = storedDefault,
            .min = range.min,
            .max = range.max,
            .allowsNoLimit = range.allowsNoLimit};
}

// Builds a Text row. initial, storedDefault and the range stay zero, and a new CSettings starts
// the text empty whatever storedText holds.
constexpr SettingRow Text(T setting, const char* name, const char* subkey, const char* storedText) {
    return {
        .kind = K::Text, .text = setting, .name = name, .subkey = subkey, .storedText = storedText};
}

// PASVAddress, DontUseExternalIPForLocal or SOAPPassword.
constexpr SettingRow Special(K kind, const char* name, const char* subkey, uint32_t initial,
                             uint32_t storedDefault, const char* storedText) {
    // Neither number nor text is set, so IndexRows ignores these rows; only kind tells them apart.
    return {.kind = kind,
            .name = name,
            .subkey = subkey,
            .initial = initial,
            .storedDefault = storedDefault,
            .storedText = storedText};
}

// Lookups by id go through kNumberRows and kTextRows, so rows need not follow the enums' order:
// Timeout is the first row, while InstallAsService, enum value 12, is the last.
constexpr SettingRow kRows[] = {
    // "\\Settings", in the order of writing.
    Number(N::Timeout, "Timeout", kInSettings, 0, 100000),
    Number(N::RcvBuffers, "RcvBuffers", kInSettings, 0, 65536, kBufferBytes),
    Number(N::SndBuffers, "SndBuffers", kInSettings, 0, 65536, kBufferBytes),
    Number(N::AutoLog, "AutoLog", kInSettings, 0, 0),
    Number(N::LogToScreen, "LogToScreen", kInSettings, 1, 1),
    Number(N::LogLevel, "LogLevel", kInSettings, 15, 15),
    Number(N::UseTimeout, "UseTimeout", kInSettings, 0, 1),
    Number(N::ListUsesUTC, "ListUsesUTC", kInSettings, 1, 1),
    Number(N::MDTMUsesUTC, "MDTMUsesUTC", kInSettings, 1, 1),
    Number(N::MDTMSetModifyTime, "MDTMSetModifyTime", kInSettings, 1, 1),
    Number(N::MDTMSetAccessTime, "MDTMSetAccessTime", kInSettings, 0, 0),
    Number(N::UseOptimizedSendFile, "UseOptimizedSendFile", kInSettings, 0, 1),
    // SECURITY: on unless switched off, so the server cannot be used for FTP bounce attacks.
    Number(N::DenyFXP, "DenyFXP", kInSettings, 1, 1),
    Number(N::DenyReservedPorts, "DenyReservedPorts", kInSettings, 1, 1),
    Number(N::AllowAutoBlocking, "AllowAutoBlocking", kInSettings, 0, 0),
    Number(N::FailedAttempLimit, "FailedAttempLimit", kInSettings, 0, 5, kCount),
    Number(N::TimeBeforeReset, "TimeBeforeReset", kInSettings, 0, 120, kMinutes),
    Number(N::BlockTime, "BlockTime", kInSettings, 0, 180, kMinutesOrForever),
    Number(N::SuppressStartupBubble, "SuppressStartupBubble", kInSettings, 0, 0),
    Number(N::EnableNTAuthentication, "EnableNTAuthentication", kInSettings, 0, 0),
    Text(T::NTRootDirectory, "NTRootDirectory", kInSettings, ""),
    Text(T::AuthenticationDomain, "AuthenticationDomain", kInSettings, "."),
    Number(N::NTUserDirectoryMappingMode, "NTUserDirectoryMappingMode", kInSettings, 0, 0),
    Number(N::ExcludeFromWindowsFirewall, "ExcludeFromWindowsFirewall", kInSettings, 1, 1),
    Number(N::AutoDetectWAN, "AutoDetectWAN", kInSettings, 0, 0),
    Number(N::GetOwnerGroupInfo, "GetOwnerGroupInfo", kInSettings, 0, 0),
    Number(N::DisplayLoginNotification, "DisplayLoginNotification", kInSettings, 1, 1),
    Number(N::AllowSOAPAccess, "AllowSOAPAccess", kInSettings, 0, 0),
    Number(N::UseSecureSOAPAccess, "UseSecureSOAPAccess", kInSettings, 0, 0),
    Number(N::EnableWebAccess, "EnableWebAccess", kInSettings, 0, 0),
    Number(N::SOAPPort, "SOAPPort", kInSettings, 0, 10000, kPort),
    Text(T::SOAPUser, "SOAPUser", kInSettings, "Admin"),
    // SECURITY: a digest, never the password; never logged or shown.
    Special(K::SOAPPassword, "SOAPPassword", kInSettings, 0, 0, nullptr),
    Number(N::AllowSSL, "AllowSSL", kInSettings, 0, 0),
    Text(T::ServerCertificate, "ServerCertificate", kInSettings, ""),
    Text(T::ServerPrivateKey, "ServerPrivateKey", kInSettings, ""),
    // SECURITY: never logged or shown back.
    Text(T::ServerCertificatePassword, "ServerCertificatePassword", kInSettings, ""),
    Text(T::ServerDHFile, "ServerDHFile", kInSettings, ""),
    Text(T::WelcomeMsg, "WelcomeMsg", kInSettings,
         "220-Welcome to Vintrell FTP Server\r\n220 Created by Orrin Talbeck\r\n"),
    Text(T::GoodbyeMsg, "GoodbyeMsg", kInSettings, "221 Goodbye\r\n"),
    Number(N::StartPASVPort, "StartPASVPort", kInSettings, 1025, 1025, kPort),
    Number(N::EndPASVPort, "EndPASVPort", kInSettings, 3500, 3500, kPort),
    Text(T::ConnectionLimitMsg, "ConnectionLimitMsg", kInSettings,
         "421 Max connections reached. Try again later.\r\n"),
    Text(T::WelcomeMsgDeniedMsg, "WelcomeMsgDeniedMsg", kInSettings,
         "421 Not currently accepting logins at this address. Try back later.\r\n"),
    Number(N::RequireSecurityGroup, "RequireSecurityGroup", kInSettings, 0, 0),
    Text(T::SecurityGroup, "SecurityGroup", kInSettings, ""),
    Text(T::WANXmlServiceHost, "WANXmlServiceHost", kInSettings, kWANXmlServiceHostDefault),
    Text(T::WANHtmlServiceHost, "WANHtmlServiceHost", kInSettings, kWANHtmlServiceHostDefault),

    // "\\Default", in the order of writing.
    Number(N::ListenPort, "ListenPort", kInDefault, 21, 21, kPort),
    Number(N::ConnectionLimit, "ConnectionLimit", kInDefault, 700, 700, kCount),
    Special(K::PASVAddress, "PASVAddress", kInDefault, 0, 0, ""),
    Number(N::PassiveMode, "PassiveMode", kInDefault, 0, 0),
    Text(T::PassiveDNS, "PassiveDNS", kInDefault, ""),
    Number(N::RequiresSecureControl, "RequiresSecureControl", kInDefault, 0, 0),
    Number(N::RequiresSecureData, "RequiresSecureData", kInDefault, 0, 0),
    Special(K::DontUseExternalIPForLocal, "DontUseExternalIPForLocal", kInDefault, 1, 1, nullptr),

    Number(N::InstallAsService, "InstallAsService", kNotStored, 0, 0),
};

// ---- the table's checks, made by the compiler

constexpr size_t kNoRow = std::size(kRows);

// The enum id a row stands for: number for Number rows, otherwise text. For special rows that is
// TextSetting's zero value, so callers check kind first.
constexpr size_t IdOf(const SettingRow& row) {
    return row.kind == K::Number ? static_cast<size_t>(row.number) : static_cast<size_t>(row.text);
}

// For each id of Setting, the index of its row; kNoRow for an id without one, or with more.
template <class Setting>
constexpr auto IndexRows(SettingKind kind) {
    // kNoRow is one past the last row, so it can never be a real row index.
    std::array<size_t, static_cast<size_t>(Setting::Count)> index{};
    index.fill(kNoRow);
    // found counts the rows seen for each id.
    std::array<int, static_cast<size_t>(Setting::Count)> found{};
    for (size_t row = 0; row < std::size(kRows); ++row) {
        // Rows of another kind are skipped, and so are ids at or past Count, so nothing is written
        // past the array.
        if (kRows[row].kind != kind || IdOf(kRows[row]) >= index.size()) continue;
        // Example: a second row for Timeout raises found[0] to 2, so index[0] becomes kNoRow and
        // stays kNoRow for any further row. EveryIdHasOneRow then fails its static_assert.
        index[IdOf(kRows[row])] = ++found[IdOf(kRows[row])] == 1 ? row : kNoRow;
    }
    return index;
}

template <size_t kSize>
constexpr bool EveryIdHasOneRow(const std::array<size_t, kSize>& index) {
    for (size_t row : index)
        if (row == kNoRow) return false;
    return true;
}

// Both maps are built at compile time. DescribeSetting indexes them without a check, relying on
// the static_asserts below for every id below Count.
constexpr auto kNumberRows = IndexRows<NumberSetting>(K::Number);
constexpr auto kTextRows = IndexRows<TextSetting>(K::Text);
static_assert(EveryIdHasOneRow(kNumberRows), "every NumberSetting needs exactly one row");
static_assert(EveryIdHasOneRow(kTextRows), "every TextSetting needs exactly one row");

// Returns the first row whose kind matches, or kNoRow. For the special kinds, the static_assert
// below makes that row their only one.
constexpr size_t FirstRowOf(SettingKind kind) {
    for (size_t row = 0; row < std::size(kRows); ++row)
        if (kRows[row].kind == kind) return row;
    return kNoRow;
}

constexpr size_t CountRowsOf(SettingKind kind) {
    size_t count = 0;
    // The bool comparison adds 1 for a match and 0 otherwise.
    for (const SettingRow& row : kRows) count += row.kind == kind;
    return count;
}
static_assert(CountRowsOf(K::PASVAddress) == 1 && CountRowsOf(K::DontUseExternalIPForLocal) == 1 &&
                  CountRowsOf(K::SOAPPassword) == 1,
              "every special setting needs exactly one row");

// Registry names ignore case: two values of one key by the same name would be one value.
constexpr bool NamesAreUniquePerSubkey() {
    // Every ordered pair is compared, except a row against itself. Rows with an empty subkey are
    // never matched, since they are not stored.
    for (const SettingRow& a : kRows) {
        for (const SettingRow& b : kRows) {
            const std::string_view subkey = a.subkey;
            // subkey is a string_view, so == compares the text and not the pointers.
            if (&a != &b && !subkey.empty() && subkey == b.subkey &&
                EqualsIgnoringCase(a.name, b.name))
                return false;
        }
    }
    return true;
}
static_assert(NamesAreUniquePerSubkey(), "a registry value name is used twice in one subkey");

// The enum value is the setting's position in m_numbers or m_texts.
size_t Index(NumberSetting setting) { return static_cast<size_t>(setting); }
size_t Index(TextSetting setting) { return static_cast<size_t>(setting); }

}  // namespace

// A function-local static: it is created on the first call and shared by every caller in the
// process.
std::recursive_mutex& SettingsLock() {
    static std::recursive_mutex lock;
    return lock;
}

// The span views the static table, so it stays valid for the whole run.
std::span<const SettingRow> SettingRows() { return kRows; }

// setting must be below NumberSetting::Count. For those ids kNumberRows never holds kNoRow, so the
// index always falls inside kRows.
const SettingRow& DescribeSetting(NumberSetting setting) {
    return kRows[kNumberRows[Index(setting)]];
}

const SettingRow& DescribeSetting(TextSetting setting) { return kRows[kTextRows[Index(setting)]]; }

// For Number this returns the Timeout row, and for Text the NTRootDirectory row, the first row of
// each kind in kRows.
const SettingRow& DescribeSetting(SettingKind special) { return kRows[FirstRowOf(special)]; }

// Texts start as empty strings, the PASV address as CIPAddress's default and the digest as all
// zero. The switch starts true because its row's initial is 1.
CSettings::CSettings()
    : m_dontUseExternalIPForLocal(DescribeSetting(K::DontUseExternalIPForLocal).initial == 1) {
    // Initial values are copied without IsInRange: SndBuffers starts at 0 although its range
    // begins at 16.
    for (size_t i = 0; i < m_numbers.size(); ++i)
        m_numbers[i] = DescribeSetting(static_cast<NumberSetting>(i)).initial;
    SettingsLock();  // made now, before any other thread can ask for it
}

// The base versions touch nothing: Save reports success and Load leaves every field as it is.
bool CSettings::Save(const std::string& /*baseKey*/) { return true; }

void CSettings::Load(const std::string& /*baseKey*/) {}

uint32_t CSettings::Get(NumberSetting setting) const { return m_numbers[Index(setting)]; }

bool CSettings::IsInRange(NumberSetting setting, uint32_t value) {
    const SettingRow& info = DescribeSetting(setting);
    // Example: BlockTime accepts 0 to 35791394 and also kNoLimit; 35791395 is refused. A row with
    // allowsNoLimit false accepts kNoLimit only when its max is 0xFFFFFFFF, as with kAnyNumber.
    return (value >= info.min && value <= info.max) || (info.allowsNoLimit && value == kNoLimit);
}

bool CSettings::Set(NumberSetting setting, uint32_t value) {
    if (!IsInRange(setting, value)) return false;
    m_numbers[Index(setting)] = value;
    return true;
}

bool CSettings::SetTimeoutSeconds(uint32_t seconds) {
    // The && tests the bound before multiplying. kMaxTimeoutSeconds is 4294967, and 4294967 * 1000
    // = 4294967000 still fits in uint32_t, so the product cannot wrap. Timeout's row uses
    // kAnyNumber, so Set then accepts the value.
    return seconds <= kMaxTimeoutSeconds && Set(NumberSetting::Timeout, seconds * 1000);
}

const std::string& CSettings::Get(TextSetting setting) const { return m_texts[Index(setting)]; }

bool CSettings::Set(TextSetting setting, std::string value) {
    // The limit counts the bytes of the std::string, not characters.
    if (value.size() > kMaxTextBytes) return false;
    m_texts[Index(setting)] = std::move(value);
    return true;
}

uint32_t CSettings::GetNextPASVPort() {
    uint32_t start = Get(NumberSetting::StartPASVPort);
    uint32_t end = Get(NumberSetting::EndPASVPort);
    // The counter is incremented before the range check. On a new CSettings with the default range
    // 1025 to 3500, the first call returns 1026, not 1025.
    ++m_currentPASVPort;
    // Example: with StartPASVPort 1025 and EndPASVPort 1027, successive calls return 1026, 1027,
    // 1025, 1026. When start exceeds end, no value is in range, so start is returned every time. A
    // counter that wraps past 0xFFFFFFFF to 0 falls below start and is reset.
    if (m_currentPASVPort < start || m_currentPASVPort > end) m_currentPASVPort = start;
    return m_currentPASVPort;
}
