#pragma once
// Every server option in memory. One live object exists, the CRegistrySettings singleton; the
// GUI works on plain CSettings copies made by assignment and gives them back by assignment.
// Every thread other than the owner of a copy holds SettingsLock() while it reads or writes
// the live object (assignment takes no lock: the caller holds it).
//
// Numbers and texts are reached by their setting id. One table, a row per setting, says all
// that is known of each: its name (also its registry value name), where it is stored, what a
// new CSettings holds, what a missing registry value reads as, and, for numbers, the range:
// numbers that would wrap where they are used (ports, login limits, buffer sizes, times in
// minutes) have one, and Set refuses a value outside it.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "foundation/IPAddress.h"

// The process-wide settings lock. A thread holding it may take the registry's lock, never the
// other way round. Recursive, so a holder may call the settings store's Load and Save.
std::recursive_mutex& SettingsLock();

enum class NumberSetting {
    Timeout,                // idle time in milliseconds before the timer closes a connection
    RcvBuffers,             // upload buffer, bytes
    SndBuffers,             // download buffer, bytes
    AutoLog,                // the "automatically create log file" switch (stored and edited only)
    LogToScreen,            // the on-screen log shows log lines
    LogLevel,               // log line categories shown: 1 system, 2 commands, 4 errors, ...
    UseTimeout,             // the idle timeout is enforced
    ListUsesUTC,            // listings show UTC times
    MDTMUsesUTC,            // MDTM reports and takes UTC times
    MDTMSetModifyTime,      // MDTM with a time sets the modification time
    MDTMSetAccessTime,      // MDTM with a time sets the access time
    SuppressStartupBubble,  // no tray balloon at start-up
    InstallAsService,       // the program is installed as a service (not stored)
    UseOptimizedSendFile,   // plain downloads use the kernel's file sending
    DenyFXP,                // refuse data connections to another host than the client
    DenyReservedPorts,      // refuse active data connections to ports below 1025
    StartPASVPort,          // first port of the passive range
    EndPASVPort,            // last port of the passive range
    PassiveMode,            // default interface: 0 detect, 1 PASVAddress, 2 resolve PassiveDNS
    ListenPort,             // default interface: listening port
    ConnectionLimit,        // default interface: most connections
    RequiresSecureControl,  // default interface: control connection must be secured
    RequiresSecureData,     // default interface: data connections must be secured
    AllowAutoBlocking,      // block an address after too many failed logins
    FailedAttempLimit,      // failed logins tolerated before a block
    TimeBeforeReset,        // minutes after which an address's failed logins are forgotten
    BlockTime,              // minutes an automatic block lasts; CSettings::kNoLimit: forever
    NTUserDirectoryMappingMode,  // how a system-account user's root is chosen
    EnableNTAuthentication,      // system accounts may log in
    AutoDetectWAN,               // probe the WAN address at start-up
    ExcludeFromWindowsFirewall,  // add the program to the firewall's exceptions
    GetOwnerGroupInfo,           // listings show owner and group names
    DisplayLoginNotification,    // show the login notification
    AllowSOAPAccess,             // run the remote-administration endpoint
    SOAPPort,                    // its port
    UseSecureSOAPAccess,         // the endpoint uses HTTPS
    EnableWebAccess,             // the endpoint also serves the web pages
    AllowSSL,                    // AUTH is accepted and TLS is set up
    RequireSecurityGroup,        // system-account users must belong to SecurityGroup
    Count                        // how many there are; not a setting
};

enum class TextSetting {
    WelcomeMsg,                 // complete reply sent when a client connects (CR LF included)
    GoodbyeMsg,                 // complete reply to QUIT
    ConnectionLimitMsg,         // sent to a client refused at its interface's connection limit
    WelcomeMsgDeniedMsg,        // sent to a client refused because logins are disabled
    PassiveDNS,                 // default interface: DNS name resolved for PASV replies
    NTRootDirectory,            // home folder of system-account users
    AuthenticationDomain,       // domain to authenticate against; "." is the local machine
    SOAPUser,                   // remote administrator's name
    ServerCertificate,          // certificate file (PEM, or PKCS#12 when the name holds "p12")
    ServerPrivateKey,           // private key file
    ServerCertificatePassword,  // SECURITY: secret; never logged or shown back
    ServerDHFile,               // DH parameter file
    SecurityGroup,              // the group of RequireSecurityGroup
    WANXmlServiceHost,          // host[:port] of the XML WAN-address service
    WANHtmlServiceHost,         // host[:port] of the HTML WAN-address service
    Count                       // how many there are; not a setting
};

// What a setting holds, and so where CSettings keeps it.
enum class SettingKind {
    Number,                     // a NumberSetting; stored as a DWORD
    Text,                       // a TextSetting; stored as a text
    PASVAddress,                // GetPASVAddress; stored as the address's text
    DontUseExternalIPForLocal,  // its getter; stored as a DWORD, read as true only when 1
    SOAPPassword,               // GetSOAPPassword; stored as the 20 bytes of the digest
};

// The registry subkeys of the server's base key that hold settings: the options, and what a
// newly found interface starts with.
inline constexpr char kSettingsSubkey[] = "\\Settings";
inline constexpr char kDefaultSubkey[] = "\\Default";

// One setting. Fields its kind has no use for are left zero.
struct SettingRow {
    SettingKind kind = SettingKind::Number;
    NumberSetting number = {};   // kind Number: which one
    TextSetting text = {};       // kind Text: which one
    const char* name = nullptr;  // the setting's name, also its registry value name
    const char* subkey = "";     // kSettingsSubkey, kDefaultSubkey, or "": not stored
    // What a new CSettings holds: numbers and DontUseExternalIPForLocal (1 for true); texts
    // start empty, the PASV address unset and the password digest all zero.
    uint32_t initial = 0;
    // What a registry value that is missing or refused reads as: numbers and
    // DontUseExternalIPForLocal, and texts and the PASV address (storedText). The password
    // digest's is the digest of the empty password.
    uint32_t storedDefault = 0;
    const char* storedText = nullptr;
    // Numbers: Set accepts min to max, and CSettings::kNoLimit when allowsNoLimit.
    uint32_t min = 0;
    uint32_t max = 0;
    bool allowsNoLimit = false;
};

// Every setting; those of one subkey in the order they are written.
std::span<const SettingRow> SettingRows();
const SettingRow& DescribeSetting(NumberSetting setting);
const SettingRow& DescribeSetting(TextSetting setting);
// The row of PASVAddress, DontUseExternalIPForLocal or SOAPPassword (for Number or Text: the
// first row of that kind).
const SettingRow& DescribeSetting(SettingKind special);

class CSettings {
public:
    using PasswordDigest = std::array<uint8_t, 20>;  // SHA-1 of a password

    static constexpr uint32_t kNoLimit = 0xFFFFFFFF;
    static constexpr uint32_t kMaxTimeoutSeconds = 0xFFFFFFFF / 1000;
    static constexpr size_t kMaxTextBytes = 24575;

    CSettings();
    virtual ~CSettings() = default;
    CSettings(const CSettings&) = default;
    // Copies every field: the current passive port, the domain controller name and the
    // administrator's digest included.
    CSettings& operator=(const CSettings&) = default;

    // Stores and loads the options under a registry key path; here they do nothing (Save
    // returns true). CRegistrySettings gives them their meaning.
    virtual bool Save(const std::string& baseKey);
    virtual void Load(const std::string& baseKey);

    uint32_t Get(NumberSetting setting) const;
    // False, leaving the setting unchanged, when value is out of its range.
    bool Set(NumberSetting setting, uint32_t value);
    static bool IsInRange(NumberSetting setting, uint32_t value);
    // Timeout from seconds; false, unchanged, above kMaxTimeoutSeconds.
    bool SetTimeoutSeconds(uint32_t seconds);

    const std::string& Get(TextSetting setting) const;
    // False, leaving the setting unchanged, when value is longer than kMaxTextBytes.
    bool Set(TextSetting setting, std::string value);

    // Default interface: the address for PASV replies; private-network clients get the local
    // address in PASV replies.
    CIPAddress GetPASVAddress() const { return m_pasvAddress; }
    void SetPASVAddress(const CIPAddress& address) { m_pasvAddress = address; }
    bool GetDontUseExternalIPForLocal() const { return m_dontUseExternalIPForLocal; }
    void SetDontUseExternalIPForLocal(bool value) { m_dontUseExternalIPForLocal = value; }

    // SECURITY: the remote administrator's password digest; never logged or shown.
    const PasswordDigest& GetSOAPPassword() const { return m_soapPassword; }
    void SetSOAPPassword(const PasswordDigest& digest) { m_soapPassword = digest; }

    const std::string& GetNTRootDirectory() const { return Get(TextSetting::NTRootDirectory); }
    const std::string& GetAuthenticationDomain() const {
        return Get(TextSetting::AuthenticationDomain);
    }
    const std::string& GetSecurityGroup() const { return Get(TextSetting::SecurityGroup); }

    // Found at initialisation when system accounts may log in; not stored.
    const std::wstring& GetDomainControllerName() const { return m_domainControllerName; }
    void SetDomainControllerName(const std::wstring& name) { m_domainControllerName = name; }

    // The next passive port: one more than the last, back to StartPASVPort when that leaves
    // StartPASVPort..EndPASVPort (so StartPASVPort every time when the range is empty). The
    // last port is not stored and loading does not reset it.
    uint32_t GetNextPASVPort();

private:
    std::array<uint32_t, static_cast<size_t>(NumberSetting::Count)> m_numbers;
    std::array<std::string, static_cast<size_t>(TextSetting::Count)> m_texts;
    CIPAddress m_pasvAddress;
    bool m_dontUseExternalIPForLocal;
    PasswordDigest m_soapPassword{};
    uint32_t m_currentPASVPort = 1025;
    std::wstring m_domainControllerName;
};
