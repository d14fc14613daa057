/*
 * Tests CRegistrySettings against a .reg file in a temporary folder, read back with
 * ParseRegistryFile the way another process would. kStored lists every stored value with its
 * subkey, name, kind and default. The tests use it to check that loading a missing file gives
 * every default and writes the file, that every value round-trips with its exact name, type and
 * bytes, and that the output matches a fixed golden file. Other tests cover hand-edited files,
 * refused values reported once without secrets, lines that cannot be parsed, edits by other
 * processes between load and save, and the settings lock.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "foundation/RegistrySettings.h"
#include "foundation/logging/Logging.h"
#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/RegistryFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

// Selects how a stored value is read and written: Number and Flag as DWORD, Text and Address as
// REG_SZ, Digest as REG_BINARY; each kind has its own getter in ExpectDefault.
enum class Kind { Number, Text, Address, Flag, Digest };

// Every stored value with its name, type and default, as the registry format fixes them.
struct Stored {
    const char* subkey;
    const char* name;
    Kind kind;
    // Only the one of number and text that matches kind is meaningful; the helpers set the other
    // to its enum's Count value.
    NumberSetting number;
    TextSetting text;
    // The expected default for Number entries; missingText is the default for Text entries and
    // null otherwise.
    uint32_t missingNumber;
    const char* missingText;
};

constexpr auto N = Kind::Number;
// Count marks the unused setting field of an entry.
constexpr NumberSetting kNoNumber = NumberSetting::Count;
constexpr TextSetting kNoText = TextSetting::Count;

Stored Number(const char* subkey, const char* name, NumberSetting setting, uint32_t missing) {
    return {subkey, name, N, setting, kNoText, missing, nullptr};
}
Stored Text(const char* subkey, const char* name, TextSetting setting, const char* missing) {
    return {subkey, name, Kind::Text, kNoNumber, setting, 0, missing};
}
// For values whose default is checked through a dedicated getter rather than as a number or text.
Stored Special(const char* subkey, const char* name, Kind kind) {
    return {subkey, name, kind, kNoNumber, kNoText, 0, nullptr};
}

// Each entry's subkey picks the file key it lives under; the round-trip test counts entries per
// subkey to show that no extra values are written.
const Stored kStored[] = {
    Number("Settings", "Timeout", NumberSetting::Timeout, 100000),
    Number("Settings", "RcvBuffers", NumberSetting::RcvBuffers, 65536),
    Number("Settings", "SndBuffers", NumberSetting::SndBuffers, 65536),
    Number("Settings", "AutoLog", NumberSetting::AutoLog, 0),
    Number("Settings", "LogToScreen", NumberSetting::LogToScreen, 1),
    Number("Settings", "LogLevel", NumberSetting::LogLevel, 15),
    Number("Settings", "UseTimeout", NumberSetting::UseTimeout, 1),
    Number("Settings", "ListUsesUTC", NumberSetting::ListUsesUTC, 1),
    Number("Settings", "MDTMUsesUTC", NumberSetting::MDTMUsesUTC, 1),
    Number("Settings", "MDTMSetModifyTime", NumberSetting::MDTMSetModifyTime, 1),
    Number("Settings", "MDTMSetAccessTime", NumberSetting::MDTMSetAccessTime, 0),
    Number("Settings", "UseOptimizedSendFile", NumberSetting::UseOptimizedSendFile, 1),
    // On by default: PORT bounces and reserved ports are refused.
    Number("Settings", "DenyFXP", NumberSetting::DenyFXP, 1),
    Number("Settings", "DenyReservedPorts", NumberSetting::DenyReservedPorts, 1),
    Number("Settings", "AllowAutoBlocking", NumberSetting::AllowAutoBlocking, 0),
    Number("Settings", "FailedAttempLimit", NumberSetting::FailedAttempLimit, 5),
    Number("Settings", "TimeBeforeReset", NumberSetting::TimeBeforeReset, 120),
    Number("Settings", "BlockTime", NumberSetting::BlockTime, 180),
    Number("Settings", "SuppressStartupBubble", NumberSetting::SuppressStartupBubble, 0),
    Number("Settings", "EnableNTAuthentication", NumberSetting::EnableNTAuthentication, 0),
    Text("Settings", "NTRootDirectory", TextSetting::NTRootDirectory, ""),
    Text("Settings", "AuthenticationDomain", TextSetting::AuthenticationDomain, "."),
    Number("Settings", "NTUserDirectoryMappingMode", NumberSetting::NTUserDirectoryMappingMode, 0),
    Number("Settings", "ExcludeFromWindowsFirewall", NumberSetting::ExcludeFromWindowsFirewall, 1),
    Number("Settings", "AutoDetectWAN", NumberSetting::AutoDetectWAN, 0),
    Number("Settings", "GetOwnerGroupInfo", NumberSetting::GetOwnerGroupInfo, 0),
    Number("Settings", "DisplayLoginNotification", NumberSetting::DisplayLoginNotification, 1),
    Number("Settings", "AllowSOAPAccess", NumberSetting::AllowSOAPAccess, 0),
    Number("Settings", "UseSecureSOAPAccess", NumberSetting::UseSecureSOAPAccess, 0),
    Number("Settings", "EnableWebAccess", NumberSetting::EnableWebAccess, 0),
    Number("Settings", "SOAPPort", NumberSetting::SOAPPort, 10000),
    Text("Settings", "SOAPUser", TextSetting::SOAPUser, "Admin"),
    Special("Settings", "SOAPPassword", Kind::Digest),
    Number("Settings", "AllowSSL", NumberSetting::AllowSSL, 0),
    Text("Settings", "ServerCertificate", TextSetting::ServerCertificate, ""),
    Text("Settings", "ServerPrivateKey", TextSetting::ServerPrivateKey, ""),
    Text("Settings", "ServerCertificatePassword", TextSetting::ServerCertificatePassword, ""),
    Text("Settings", "ServerDHFile", TextSetting::ServerDHFile, ""),
    Text("Settings", "WelcomeMsg", TextSetting::WelcomeMsg,
         "220-Welcome to Vintrell FTP Server\r\n220 Created by Orrin Talbeck\r\n"),
    Text("Settings", "GoodbyeMsg", TextSetting::GoodbyeMsg, "221 Goodbye\r\n"),
    Number("Settings", "StartPASVPort", NumberSetting::StartPASVPort, 1025),
    Number("Settings", "EndPASVPort", NumberSetting::EndPASVPort, 3500),
    Text("Settings", "ConnectionLimitMsg", TextSetting::ConnectionLimitMsg,
         "421 Max connections reached. Try again later.\r\n"),
    Text("Settings", "WelcomeMsgDeniedMsg", TextSetting::WelcomeMsgDeniedMsg,
         "421 Not currently accepting logins at this address. Try back later.\r\n"),
    Number("Settings", "RequireSecurityGroup", NumberSetting::RequireSecurityGroup, 0),
    Text("Settings", "SecurityGroup", TextSetting::SecurityGroup, ""),
    Text("Settings", "WANXmlServiceHost", TextSetting::WANXmlServiceHost, "ipapi.co"),
    Text("Settings", "WANHtmlServiceHost", TextSetting::WANHtmlServiceHost, "checkip.dyndns.org"),
    Number("Default", "ListenPort", NumberSetting::ListenPort, 21),
    Number("Default", "ConnectionLimit", NumberSetting::ConnectionLimit, 700),
    Special("Default", "PASVAddress", Kind::Address),
    Number("Default", "PassiveMode", NumberSetting::PassiveMode, 0),
    Text("Default", "PassiveDNS", TextSetting::PassiveDNS, ""),
    Number("Default", "RequiresSecureControl", NumberSetting::RequiresSecureControl, 0),
    Number("Default", "RequiresSecureData", NumberSetting::RequiresSecureData, 0),
    Special("Default", "DontUseExternalIPForLocal", Kind::Flag),
};

// SHA-1 of the empty text.
const CSettings::PasswordDigest kEmptyPasswordDigest = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b,
                                                        0x0d, 0x32, 0x55, 0xbf, 0xef, 0x95, 0x60,
                                                        0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};

// The settings root; the test values sit in its Settings and Default subkeys.
const std::string kKeyPath =
    "HKEY_LOCAL_MACHINE\\Software\\Vintrell FTP Server\\Vintrell FTP Server";

// A file that cannot be read gives an empty text instead of failing the test here.
std::string ReadText(const std::filesystem::path& file) {
    Result<std::string> text = ReadWholeFile(file);
    return text ? text.Value() : std::string();
}
class RegistrySettings : public ::testing::Test {
protected:
    RegistrySettings() {
        // Both roots of the process-wide registry point into this test's folder; HKEY_CURRENT_USER
        // gets a file of its own.
        ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, File());
        ProcessRegistry().SetRootFile(HKEY_CURRENT_USER, m_temp.Path() / "user.reg");
    }

    std::filesystem::path File() const { return m_temp.Path() / "registry.reg"; }

    // Writes a .reg file with CRLF line ends: the header, a blank line, the Settings key with
    // settingsLines, a blank line, then the Default key with defaultLines; each argument must end
    // its own entries with CRLF.
    void WriteFile(const std::string& settingsLines, const std::string& defaultLines = "") {
        std::ofstream out(File(), std::ios::binary);
        out << "Windows Registry Editor Version 5.00\r\n\r\n[" << kKeyPath << "\\Settings]\r\n"
            << settingsLines << "\r\n[" << kKeyPath << "\\Default]\r\n"
            << defaultLines;
        out.close();
        // The file is left readable and writable by its owner only.
        std::filesystem::permissions(
            File(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // The file's key "\\Settings" or "\\Default", read as another process would.
    RegistryKeyNode* FileKey(RegistryKeyNode& root, const char* subkey) {
        // Parses the file as it stands now into root; the walk returns null as soon as a key on
        // the path is missing.
        std::vector<std::string> problems;
        EXPECT_TRUE(ParseRegistryFile(ReadText(File()), "HKEY_LOCAL_MACHINE", root, problems));
        RegistryKeyNode* key = &root;
        for (const char* name : {"Software", "Vintrell FTP Server", "Vintrell FTP Server", subkey})
            if (key) key = key->FindSubkey(name);
        return key;
    }

    TempDir m_temp;
};

// Checks one entry against its default through the getter its kind calls for.
void ExpectDefault(const CSettings& settings, const Stored& stored) {
    switch (stored.kind) {
        case Kind::Number: EXPECT_EQ(settings.Get(stored.number), stored.missingNumber); break;
        case Kind::Text: EXPECT_EQ(settings.Get(stored.text), stored.missingText); break;
        case Kind::Address: EXPECT_FALSE(settings.GetPASVAddress().IsSet()); break;
        case Kind::Flag: EXPECT_TRUE(settings.GetDontUseExternalIPForLocal()); break;
        case Kind::Digest: EXPECT_EQ(settings.GetSOAPPassword(), kEmptyPasswordDigest); break;
    }
}

}  // namespace

TEST_F(RegistrySettings, AMissingFileGivesEveryDefaultAndBothKeys) {
    CRegistrySettings settings;
    settings.Load(kKeyPath);
    for (const Stored& stored : kStored) {
        SCOPED_TRACE(stored.name);
        ExpectDefault(settings, stored);
    }
    // Separate roots, because each FileKey call parses into the node it is given.
    RegistryKeyNode root;
    EXPECT_NE(FileKey(root, "Settings"), nullptr);
    RegistryKeyNode again;
    EXPECT_NE(FileKey(again, "Default"), nullptr);
}

TEST_F(RegistrySettings, EverySettingRoundTripsWithItsNameAndType) {
    CRegistrySettings saved;
    CSettings::PasswordDigest digest;
    // The digest bytes run 1, 2, 3 and on, so each byte's position shows in the file.
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i + 1);
    uint32_t next = 3;
    for (const Stored& stored : kStored) {
        switch (stored.kind) {
            case Kind::Number: {
                // Each number is its setting's minimum plus a counter that starts at 3 and rises
                // by one per entry; landing on the default would hide whether the value was
                // written, so that is refused up front.
                uint32_t value = DescribeSetting(stored.number).min + next++;
                ASSERT_NE(value, stored.missingNumber) << stored.name;
                ASSERT_TRUE(saved.Set(stored.number, value)) << stored.name;
                break;
            }
            case Kind::Text:
                // Quote, backslash, non-ASCII bytes and CRLF exercise how text is escaped in the
                // file.
                saved.Set(stored.text, std::string(stored.name) + " \"q\" \\ \xC3\xBC\r\n");
                break;
            case Kind::Address: saved.SetPASVAddress(CIPAddress("10.1.2.3")); break;
            case Kind::Flag: saved.SetDontUseExternalIPForLocal(false); break;
            case Kind::Digest: saved.SetSOAPPassword(digest); break;
        }
    }
    saved.Set(NumberSetting::InstallAsService, 1);  // not stored
    ASSERT_TRUE(saved.Save(kKeyPath));

    // In the file: exactly these values, each with its name and type.
    RegistryKeyNode settingsRoot, defaultRoot;
    RegistryKeyNode* keys[] = {FileKey(settingsRoot, "Settings"), FileKey(defaultRoot, "Default")};
    ASSERT_TRUE(keys[0] && keys[1]);
    size_t counts[2] = {};
    for (const Stored& stored : kStored) {
        SCOPED_TRACE(stored.name);
        bool isDefault = std::string(stored.subkey) == "Default";
        // The bool indexes counts: 0 for Settings, 1 for Default.
        ++counts[isDefault];
        RegistryValue* value = keys[isDefault]->FindValue(stored.name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->name, stored.name);
        std::vector<uint8_t> expected;
        uint32_t type = REG_DWORD;
        // REG_SZ bytes are the text plus one terminating zero.
        auto text = [&](const std::string& t) {
            type = REG_SZ;
            expected.assign(t.begin(), t.end());
            expected.push_back(0);
        };
        auto number = [&](uint32_t n) {
            // DWORDs are stored as four bytes, least significant first.
            expected = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        };
        switch (stored.kind) {
            case Kind::Number: number(saved.Get(stored.number)); break;
            case Kind::Text: text(saved.Get(stored.text)); break;
            case Kind::Address: text("10.1.2.3"); break;
            // The flag set to false is stored as DWORD 0.
            case Kind::Flag: number(0); break;
            case Kind::Digest:
                type = REG_BINARY;
                expected.assign(digest.begin(), digest.end());
                break;
        }
        EXPECT_EQ(value->type, type);
        EXPECT_EQ(value->data, expected);
    }
    // Equal counts show each key holds only the listed values, so InstallAsService was not
    // written.
    EXPECT_EQ(keys[0]->ValueCount(), counts[0]);
    EXPECT_EQ(keys[1]->ValueCount(), counts[1]);

    CRegistrySettings loaded;
    loaded.Load(kKeyPath);
    for (const Stored& stored : kStored) {
        SCOPED_TRACE(stored.name);
        if (stored.kind == Kind::Number) {
            EXPECT_EQ(loaded.Get(stored.number), saved.Get(stored.number));
        } else if (stored.kind == Kind::Text) {
            EXPECT_EQ(loaded.Get(stored.text), saved.Get(stored.text));
        }
    }
    EXPECT_EQ(loaded.GetPASVAddress().ToString(), "10.1.2.3");
    EXPECT_FALSE(loaded.GetDontUseExternalIPForLocal());
    EXPECT_EQ(loaded.GetSOAPPassword(), digest);
    // InstallAsService was set before the save but is not stored, so a fresh load reads 0.
    EXPECT_EQ(loaded.Get(NumberSetting::InstallAsService), 0u);
}

// The file another version of the program reads: each value's name, type and place.
TEST_F(RegistrySettings, TheDefaultsAreWrittenInTheirFixedOrderAndForm) {
    CRegistrySettings settings;
    settings.Load(kKeyPath);
    // Loading a missing file and then saving must give the golden file byte for byte.
    ASSERT_TRUE(settings.Save(kKeyPath));
    EXPECT_EQ(ReadText(File()), ReadText(std::filesystem::path(VINTRELL_TEST_DATA_DIR) /
                                         "RegistrySettings.golden.reg"));
}

TEST_F(RegistrySettings, AHandEditedFileIsReadBack) {
    // Settings holds a lowercase listenport that is ignored there, a TIMEOUT stored as text, a
    // GoodbyeMsg with \r\n escapes, a 20-byte digest continued on a second line after a trailing
    // backslash, and StartPASVPort as dword c350; Default holds ListenPort 845 hex, a PASVAddress
    // padded with spaces and a flag of 2.
    WriteFile(
        "\"listenport\"=dword:00000015\r\n"  // in the wrong key: ignored there
        "\"TIMEOUT\"=\"300\"\r\n"
        "\"GoodbyeMsg\"=\"221 Bye now\\r\\n\"\r\n"
        "\"SOAPPassword\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,\\\r\n"
        "  14\r\n"
        "\"StartPASVPort\"=dword:0000c350\r\n",
        "\"ListenPort\"=dword:00000845\r\n"
        "\"PASVAddress\"=\"  203.0.113.7  \"\r\n"
        "\"DontUseExternalIPForLocal\"=dword:00000002\r\n");
    CRegistrySettings settings;
    settings.Load(kKeyPath);
    // The value was found although written TIMEOUT, since it reads as 0 and not as the default
    // 100000: names match without regard to case.
    EXPECT_EQ(settings.Get(NumberSetting::Timeout), 0u);  // present but not a DWORD
    // The \r and \n escapes in the file text become a real carriage return and line feed.
    EXPECT_EQ(settings.Get(TextSetting::GoodbyeMsg), "221 Bye now\r\n");
    // The continuation line supplied the last byte, 0x14.
    EXPECT_EQ(settings.GetSOAPPassword()[19], 0x14);
    // Hex c350 is 50000, and below ListenPort comes from Default's 845 hex, 2117, not from the
    // Settings line.
    EXPECT_EQ(settings.Get(NumberSetting::StartPASVPort), 50000u);
    EXPECT_EQ(settings.Get(NumberSetting::ListenPort), 2117u);
    // Spaces around the address are trimmed.
    EXPECT_EQ(settings.GetPASVAddress().ToString(), "203.0.113.7");
    EXPECT_FALSE(settings.GetDontUseExternalIPForLocal());  // only exactly 1 is true
}

TEST_F(RegistrySettings, OutOfRangeValuesTakeTheirDefaultWithAWarning) {
    // Each value below is out of its range, except BlockTime, whose all-ones value is the no-limit
    // setting, and the certificate password, which is accepted as written.
    WriteFile(
        "\"RcvBuffers\"=dword:00000000\r\n"
        "\"SOAPPort\"=dword:00010000\r\n"
        "\"FailedAttempLimit\"=dword:80000000\r\n"
        "\"TimeBeforeReset\"=dword:7fffffff\r\n"
        "\"BlockTime\"=dword:ffffffff\r\n"
        "\"SOAPPassword\"=hex:5e,cc,e7\r\n"
        "\"ServerCertificatePassword\"=\"Hunter2-secret\"\r\n"
        "\"WelcomeMsg\"=\"" +
            std::string(CSettings::kMaxTextBytes + 1, 'w') + "\"\r\n",
        "\"ListenPort\"=dword:00011170\r\n"
        "\"ConnectionLimit\"=dword:ffffffff\r\n");
    LogCapture log(ServerLogger());
    CRegistrySettings settings;
    settings.Load(kKeyPath);

    EXPECT_EQ(settings.Get(NumberSetting::RcvBuffers), 65536u);
    EXPECT_EQ(settings.Get(NumberSetting::SOAPPort), 10000u);
    EXPECT_EQ(settings.Get(NumberSetting::FailedAttempLimit), 5u);
    EXPECT_EQ(settings.Get(NumberSetting::TimeBeforeReset), 120u);
    EXPECT_EQ(settings.Get(NumberSetting::BlockTime), CSettings::kNoLimit);  // forever is valid
    // ListenPort 11170 hex is 70000, above the largest port, so 21 stays.
    EXPECT_EQ(settings.Get(NumberSetting::ListenPort), 21u);
    EXPECT_EQ(settings.Get(NumberSetting::ConnectionLimit), 700u);
    // A 3-byte digest is refused in favour of the default digest, not padded.
    EXPECT_EQ(settings.GetSOAPPassword(), kEmptyPasswordDigest);
    // A WelcomeMsg one byte over kMaxTextBytes falls back to its default, which begins "220-".
    EXPECT_EQ(settings.Get(TextSetting::WelcomeMsg).substr(0, 4), "220-");
    EXPECT_EQ(settings.Get(TextSetting::ServerCertificatePassword), "Hunter2-secret");

    std::string text = log.Text();
    for (const char* name : {"RcvBuffers", "SOAPPort", "FailedAttempLimit", "TimeBeforeReset",
                             "ListenPort", "ConnectionLimit", "SOAPPassword", "WelcomeMsg"}) {
        SCOPED_TRACE(name);
        // The prefix is searched in the whole log on each pass; the value's own name is checked on
        // the next line.
        EXPECT_NE(text.find(std::string("WARN Registry value ") + kKeyPath), std::string::npos);
        EXPECT_NE(text.find(std::string("\\") + name + " is"), std::string::npos) << text;
    }
    // Exactly one warning per refused value, eight in all.
    EXPECT_EQ(log.Lines().size(), 8u) << text;
    EXPECT_EQ(text.find("BlockTime"), std::string::npos);
    // SECURITY: secrets never reach the log.
    EXPECT_EQ(text.find("Hunter2"), std::string::npos);
    // Neither the refused digest's bytes nor the over-long text is echoed in the warnings.
    EXPECT_EQ(text.find("5e"), std::string::npos);
    EXPECT_EQ(text.find("wwww"), std::string::npos);
}

TEST_F(RegistrySettings, ValuesSavedElsewhereAreSeenAtTheNextLoad) {
    CRegistrySettings live;
    live.Load(kKeyPath);
    live.GetNextPASVPort();  // 1026

    // Another process changes the file.
    RegistryStore other;
    // A second store over the same file writes ListenPort, as another process would, while live
    // keeps its loaded state.
    other.SetRootFile(HKEY_LOCAL_MACHINE, File());
    CRegistryKey key(other);
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE,
                         "Software\\Vintrell FTP Server\\Vintrell FTP Server\\Default"),
              ERROR_SUCCESS);
    EXPECT_EQ(key.SetDWORDValue("ListenPort", 2121), ERROR_SUCCESS);
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);

    live.Load(kKeyPath);
    EXPECT_EQ(live.Get(NumberSetting::ListenPort), 2121u);
    EXPECT_EQ(live.GetNextPASVPort(), 1027u);  // loading keeps the passive port
}

TEST_F(RegistrySettings, SaveReportsAFileThatCannotBeWritten) {
    std::ofstream(m_temp.Path() / "blocker") << "x";
    // The root file is placed under a regular file, so the save cannot create it.
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, m_temp.Path() / "blocker" / "registry.reg");
    LogCapture log(ServerLogger());
    CRegistrySettings settings;
    // The failure comes back as false and an ERROR line in the server log.
    EXPECT_FALSE(settings.Save(kKeyPath));
    EXPECT_NE(log.Text().find("ERROR Registry file "), std::string::npos) << log.Text();
}

TEST_F(RegistrySettings, LoadAndSaveRunUnderTheSettingsLock) {
    CRegistrySettings& live = CRegistrySettings::GetInstance();
    std::unique_lock lock(SettingsLock());
    live.Load(kKeyPath);  // the holder may call them
    EXPECT_TRUE(live.Save(kKeyPath));

    bool saved = false;
    // The saver thread blocks on the lock; the ListenPort change made meanwhile is what it must
    // write once the lock is released.
    std::thread saver([&] { saved = live.Save(kKeyPath); });
    // Another thread's save waits for the lock: while it is held, the file stays as it was.
    std::string before = ReadText(File());
    live.Set(NumberSetting::ListenPort, 2100);
    lock.unlock();
    saver.join();
    EXPECT_TRUE(saved);
    // The file now differs from the snapshot taken while the lock was held, so the save ran after
    // the unlock.
    EXPECT_NE(ReadText(File()), before);
    // Ends the process-wide instance so later tests start without it.
    CRegistrySettings::DeleteInstance();
}

TEST_F(RegistrySettings, TheFirstLoadWritesEveryValueWithItsDefault) {
    CRegistrySettings settings;
    // Load alone, with no save, writes the file in the golden form.
    settings.Load(kKeyPath);
    EXPECT_EQ(ReadText(File()), ReadText(std::filesystem::path(VINTRELL_TEST_DATA_DIR) /
                                         "RegistrySettings.golden.reg"));
}

// What an administrator edits in the file while the server runs is the administrator's, unless
// the server changed the same value itself.
TEST_F(RegistrySettings, ASaveWritesOnlyWhatTheServerChangedSinceItsLoad) {
    CRegistrySettings live;
    live.Load(kKeyPath);
    {
        RegistryStore other;  // an editor, another process
        other.SetRootFile(HKEY_LOCAL_MACHINE, File());
        CRegistryKey key(other);
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE,
                             "Software\\Vintrell FTP Server\\Vintrell FTP Server\\Settings"),
                  ERROR_SUCCESS);
        EXPECT_EQ(key.SetStringValue("GoodbyeMsg", "221 Edited by hand\r\n"), ERROR_SUCCESS);
        EXPECT_EQ(key.SetDWORDValue("Timeout", 300000), ERROR_SUCCESS);
        EXPECT_TRUE(key.DeleteValue("SOAPUser"));
        EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    }
    live.Set(NumberSetting::Timeout, 200000);  // changed in both places
    live.Set(NumberSetting::SOAPPort, 10001);  // changed by the server alone
    LogCapture log(ServerLogger());
    // Save compares against what the last load read: values the server did not change keep the
    // file's edits, the deleted SOAPUser included, and a value changed on both sides takes the
    // server's value with one warning.
    ASSERT_TRUE(live.Save(kKeyPath));

    RegistryKeyNode root;
    RegistryKeyNode* key = FileKey(root, "Settings");
    ASSERT_NE(key, nullptr);
    auto text = [&](const char* name) {
        RegistryValue* value = key->FindValue(name);
        // Raw bytes, so a text value includes its terminating zero.
        return value ? std::string(value->data.begin(), value->data.end()) : "(missing)";
    };
    auto number = [&](const char* name) {
        RegistryValue* value = key->FindValue(name);
        if (!value || value->data.size() != 4) return 0u;
        const std::vector<uint8_t>& d = value->data;
        // Decodes the four little-endian bytes; any other size reads as 0.
        return uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
    };
    EXPECT_EQ(text("GoodbyeMsg"), std::string("221 Edited by hand\r\n") + '\0');
    EXPECT_EQ(text("SOAPUser"), "(missing)");  // deleted by hand, untouched by the server
    EXPECT_EQ(number("Timeout"), 200000u);
    EXPECT_EQ(number("SOAPPort"), 10001u);
    ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
    EXPECT_NE(log.Text().find("WARN Registry value " + kKeyPath +
                              "\\Settings\\Timeout was changed "
                              "in the file and by the server; the server's value is kept"),
              std::string::npos)
        << log.Text();

    // Written once: the next save leaves a new edit of it alone.
    const std::string saved = ReadText(File());
    ASSERT_TRUE(live.Save(kKeyPath));
    EXPECT_EQ(ReadText(File()), saved);
    EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
}

TEST_F(RegistrySettings, ARefusedValueIsReportedOnceAndStaysInTheFile) {
    // A 3-byte digest and a SOAPPort of 0, both refused.
    WriteFile("\"SOAPPassword\"=hex:5e,cc,e7\r\n\"SOAPPort\"=dword:00000000\r\n");
    LogCapture log(ServerLogger());
    CRegistrySettings settings;
    settings.Load(kKeyPath);
    settings.Load(kKeyPath);  // a start loads twice
    // Two lines, one per refused value: the second load repeats neither report.
    EXPECT_EQ(log.Lines().size(), 2u) << log.Text();
    // The save writes lines with LF endings, as the search below expects, while leaving the
    // refused value as it stood.
    EXPECT_TRUE(settings.Save(kKeyPath));
    // The administrator's value stays for the administrator to mend.
    EXPECT_NE(ReadText(File()).find("\"SOAPPassword\"=hex:5e,cc,e7\n"), std::string::npos)
        << ReadText(File());

    // Another bad value is a new report.
    WriteFile("\"SOAPPassword\"=hex:5e,cc\r\n\"SOAPPort\"=dword:00000000\r\n");
    // The digest changed to a new bad value and is reported again; SOAPPort is unchanged and stays
    // silent, so three lines, not four.
    settings.Load(kKeyPath);
    EXPECT_EQ(log.Lines().size(), 3u) << log.Text();
    EXPECT_NE(log.Lines().back().find("SOAPPassword is not a 20-byte digest"), std::string::npos);
}

TEST_F(RegistrySettings, AValueOnALineThatCannotBeReadTakesItsDefaultAndTheLineStays) {
    // Settings holds a valid Timeout of 7530 hex followed by a line that is no registry entry;
    // Default holds a ConnectionLimit whose number does not parse.
    WriteFile("\"Timeout\"=dword:00007530\r\nnot a line of a registry file\r\n",
              "\"ConnectionLimit\"=dword:2bcq\r\n\"ListenPort\"=dword:00000015\r\n");
    LogCapture log(ServerLogger());
    CRegistrySettings settings;
    settings.Load(kKeyPath);
    EXPECT_EQ(settings.Get(NumberSetting::ConnectionLimit), 700u);
    // 7530 hex is 30000: the junk line after it does not spoil the earlier value.
    EXPECT_EQ(settings.Get(NumberSetting::Timeout), 30000u);
    // The bad ConnectionLimit sits on the file's eighth line: header, blank line, Settings key,
    // Timeout, the junk line, blank line, Default key, then it.
    EXPECT_NE(log.Text().find("line 8: bad dword number; the line is kept as it stands, and [" +
                              kKeyPath +
                              "\\Default] has no other line for \"ConnectionLimit\": its "
                              "default is in force"),
              std::string::npos)
        << log.Text();

    // The load wrote the values missing from the file, but no second ConnectionLimit.
    const std::string defaultKey = "[" + kKeyPath + "\\Default]\n";
    const std::string loaded = ReadText(File());
    // The load rewrote the file with LF line ends and the values it lacked, keeping the bad line
    // in place directly after the Default key.
    EXPECT_NE(loaded.find(defaultKey + "\"ConnectionLimit\"=dword:2bcq\n\"ListenPort\""),
              std::string::npos)
        << loaded;
    // No default ConnectionLimit line was added beside the bad one, which would give the key two
    // entries for one name.
    EXPECT_EQ(loaded.find("\"ConnectionLimit\"=dword:000002bc"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("\"Timeout\"=dword:00007530\nnot a line of a registry file\n"),
              std::string::npos)
        << loaded;

    // A save of other changes keeps both lines; a change of the value itself replaces its line.
    settings.Set(NumberSetting::Timeout, 40000);
    ASSERT_TRUE(settings.Save(kKeyPath));
    // The Timeout change replaced only its own line; the unparsed ConnectionLimit and the junk
    // line stay.
    EXPECT_NE(ReadText(File()).find("\"ConnectionLimit\"=dword:2bcq\n"), std::string::npos);
    EXPECT_NE(ReadText(File()).find("\nnot a line of a registry file\n"), std::string::npos);
    settings.Set(NumberSetting::ConnectionLimit, 5);
    ASSERT_TRUE(settings.Save(kKeyPath));
    // Setting ConnectionLimit itself replaces the unparsed line with a well-formed dword.
    EXPECT_NE(ReadText(File()).find(defaultKey + "\"ConnectionLimit\"=dword:00000005\n"),
              std::string::npos)
        << ReadText(File());
}
