#include "foundation/Settings.h"

#include <climits>

namespace {

constexpr uint32_t kAny = 0xFFFFFFFF;
constexpr uint32_t kMaxPort = 65535;
// Counts and limits are compared as signed 32-bit numbers.
constexpr uint32_t kMaxCount = INT_MAX;
// Minutes are turned into seconds in signed 32-bit numbers.
constexpr uint32_t kMaxMinutes = INT_MAX / 60;
// The transfer loops read and write blocks of this size.
constexpr uint32_t kMinBufferBytes = 16;
constexpr uint32_t kMaxBufferBytes = 65536;

// In the order of NumberSetting.
constexpr NumberSettingInfo kNumbers[] = {
    {"Timeout", 0, 0, kAny, false},
    {"RcvBuffers", 0, kMinBufferBytes, kMaxBufferBytes, false},
    {"SndBuffers", 0, kMinBufferBytes, kMaxBufferBytes, false},
    {"AutoLog", 0, 0, kAny, false},
    {"LogToScreen", 1, 0, kAny, false},
    {"LogLevel", 15, 0, kAny, false},
    {"UseTimeout", 0, 0, kAny, false},
    {"ListUsesUTC", 1, 0, kAny, false},
    {"MDTMUsesUTC", 1, 0, kAny, false},
    {"MDTMSetModifyTime", 1, 0, kAny, false},
    {"MDTMSetAccessTime", 0, 0, kAny, false},
    {"SuppressStartupBubble", 0, 0, kAny, false},
    {"InstallAsService", 0, 0, kAny, false},
    {"UseOptimizedSendFile", 0, 0, kAny, false},
    // SECURITY: on unless switched off, so the server cannot be used for FTP bounce attacks.
    {"DenyFXP", 1, 0, kAny, false},
    {"DenyReservedPorts", 1, 0, kAny, false},
    {"StartPASVPort", 1025, 1, kMaxPort, false},
    {"EndPASVPort", 3500, 1, kMaxPort, false},
    {"PassiveMode", 0, 0, kAny, false},
    {"ListenPort", 21, 1, kMaxPort, false},
    {"ConnectionLimit", 700, 0, kMaxCount, false},
    {"RequiresSecureControl", 0, 0, kAny, false},
    {"RequiresSecureData", 0, 0, kAny, false},
    {"AllowAutoBlocking", 0, 0, kAny, false},
    {"FailedAttempLimit", 0, 0, kMaxCount, false},
    {"TimeBeforeReset", 0, 0, kMaxMinutes, false},
    {"BlockTime", 0, 0, kMaxMinutes, true},
    {"NTUserDirectoryMappingMode", 0, 0, kAny, false},
    {"EnableNTAuthentication", 0, 0, kAny, false},
    {"AutoDetectWAN", 0, 0, kAny, false},
    {"ExcludeFromWindowsFirewall", 1, 0, kAny, false},
    {"GetOwnerGroupInfo", 0, 0, kAny, false},
    {"DisplayLoginNotification", 1, 0, kAny, false},
    {"AllowSOAPAccess", 0, 0, kAny, false},
    {"SOAPPort", 0, 1, kMaxPort, false},
    {"UseSecureSOAPAccess", 0, 0, kAny, false},
    {"EnableWebAccess", 0, 0, kAny, false},
    {"AllowSSL", 0, 0, kAny, false},
    {"RequireSecurityGroup", 0, 0, kAny, false},
};
static_assert(std::size(kNumbers) == static_cast<size_t>(NumberSetting::Count));

// In the order of TextSetting.
constexpr const char* kTextNames[] = {
    "WelcomeMsg",        "GoodbyeMsg",        "ConnectionLimitMsg",        "WelcomeMsgDeniedMsg",
    "PassiveDNS",        "NTRootDirectory",   "AuthenticationDomain",      "SOAPUser",
    "ServerCertificate", "ServerPrivateKey",  "ServerCertificatePassword", "ServerDHFile",
    "SecurityGroup",     "WANXmlServiceHost", "WANHtmlServiceHost",
};
static_assert(std::size(kTextNames) == static_cast<size_t>(TextSetting::Count));

size_t Index(NumberSetting setting) { return static_cast<size_t>(setting); }
size_t Index(TextSetting setting) { return static_cast<size_t>(setting); }

}  // namespace

std::recursive_mutex& SettingsLock() {
    static std::recursive_mutex lock;
    return lock;
}

const NumberSettingInfo& DescribeSetting(NumberSetting setting) { return kNumbers[Index(setting)]; }

const char* SettingName(TextSetting setting) { return kTextNames[Index(setting)]; }

CSettings::CSettings() {
    for (size_t i = 0; i < m_numbers.size(); ++i) m_numbers[i] = kNumbers[i].initial;
    SettingsLock();  // made now, before any other thread can ask for it
}

bool CSettings::Save(const std::string& /*baseKey*/) { return true; }

void CSettings::Load(const std::string& /*baseKey*/) {}

uint32_t CSettings::Get(NumberSetting setting) const { return m_numbers[Index(setting)]; }

bool CSettings::IsInRange(NumberSetting setting, uint32_t value) {
    const NumberSettingInfo& info = DescribeSetting(setting);
    return (value >= info.min && value <= info.max) || (info.allowsNoLimit && value == kNoLimit);
}

bool CSettings::Set(NumberSetting setting, uint32_t value) {
    if (!IsInRange(setting, value)) return false;
    m_numbers[Index(setting)] = value;
    return true;
}

bool CSettings::SetTimeoutSeconds(uint32_t seconds) {
    return seconds <= kMaxTimeoutSeconds && Set(NumberSetting::Timeout, seconds * 1000);
}

const std::string& CSettings::Get(TextSetting setting) const { return m_texts[Index(setting)]; }

bool CSettings::Set(TextSetting setting, std::string value) {
    if (value.size() > kMaxTextBytes) return false;
    m_texts[Index(setting)] = std::move(value);
    return true;
}

uint32_t CSettings::GetNextPASVPort() {
    uint32_t start = Get(NumberSetting::StartPASVPort);
    uint32_t end = Get(NumberSetting::EndPASVPort);
    ++m_currentPASVPort;
    if (m_currentPASVPort < start || m_currentPASVPort > end) m_currentPASVPort = start;
    return m_currentPASVPort;
}
