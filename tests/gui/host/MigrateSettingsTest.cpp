/*
 * These tests cover MigrateSettings, which moves settings an older version kept under the per-user
 * key into the machine key, and turns AutoDetectPASV into PassiveMode. The fixture binds both
 * roots of the process registry to files in a temporary folder. Each test seeds those files as
 * .reg text, runs MigrateSettings once or twice, and judges the result through MachineNumber,
 * RegistryKeyExists, CRegistrySettings or the machine file's text. Together they show that the
 * move happens only while the machine key holds no settings, and that the user settings are
 * removed only after their copy is written.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/RegistryKey.h"
#include "foundation/RegistrySettings.h"
#include "gui/host/MigrateSettings.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kMachine = kServerRegistryKey;
const std::string kUser = kUserRegistryKey;

// A registry file with the given sections ("[path]" lines and value lines).
std::string RegistryFile(const std::string& body) {
    return "Windows Registry Editor Version 5.00\r\n\r\n" + body;
}

// Settings of an older version kept per user: window values, server settings, one per-user
// interface key.
const std::string kOldUserSettings =
    RegistryFile("[" + kUser +
                 "\\UI]\r\n\"HideAtStartup\"=dword:00000001\r\n\"FirstUse\"=dword:00000000\r\n"
                 "\"x\"=dword:00000010\r\n\"cx\"=dword:00000320\r\n\r\n"
                 "[" +
                 kUser +
                 "\\Settings]\r\n\"Timeout\"=dword:00000258\r\n"
                 "\"GoodbyeMsg\"=\"221 Bye\\r\\n\"\r\n\r\n"
                 "[" +
                 kUser + "\\Default]\r\n\"ListenPort\"=dword:00000915\r\n\r\n");

class MigrateSettingsTest : public ::testing::Test {
protected:
    // m_temp is a member, so it already exists when this body runs. The fixture is built anew for
    // each test, so every test gets its own pair of files.
    MigrateSettingsTest() {
        ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, MachineFile());
        ProcessRegistry().SetRootFile(HKEY_CURRENT_USER, UserFile());
    }

    std::filesystem::path MachineFile() const { return m_temp.Path() / "machine.reg"; }
    std::filesystem::path UserFile() const { return m_temp.Path() / "user.reg"; }

    // A DWORD under the machine key's subkey; -1 when missing.
    static int64_t MachineNumber(const std::string& subkey, const char* name) {
        // path receives the key path that is then opened below HKEY_LOCAL_MACHINE.
        std::string path;
        SplitRegistryPath(kMachine + "\\" + subkey, path);
        CRegistryKey key;
        uint32_t value = 0;
        // A key that cannot be opened and a value that cannot be read as a DWORD both give -1;
        // int64_t keeps -1 apart from every uint32_t value.
        if (key.Create(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS ||
            key.QueryDWORDValue(name, &value, 0) != ERROR_SUCCESS)
            return -1;
        return value;
    }

    TempDir m_temp;
};

}  // namespace

TEST_F(MigrateSettingsTest, OldPerUserSettingsMoveToTheMachineOnce) {
    WriteFileBytes(UserFile(), kOldUserSettings);
    MigrateSettings();

    EXPECT_FALSE(RegistryKeyExists(kUser.c_str()));
    // 0x258 and 0x915 in kOldUserSettings arrive as 600 and 2325, so the numbers move unchanged.
    EXPECT_EQ(MachineNumber("Settings", "Timeout"), 600);
    EXPECT_EQ(MachineNumber("Default", "ListenPort"), 2325);
    CRegistrySettings moved;
    moved.Load(kMachine);
    // In the .reg text the message is written with the escapes \r\n, and it loads back as a real
    // carriage return and line feed.
    EXPECT_EQ(moved.Get(TextSetting::GoodbyeMsg), "221 Bye\r\n");
    // Window values: stored ones as they were, missing flags with their defaults, missing
    // placement left to the window.
    struct Expected {
        const char* name;
        int64_t value;
    };
    // x 16 and cx 800 are the stored 0x10 and 0x320; -1 marks a value absent from the machine key.
    for (const Expected& ui : {Expected{"HideAtStartup", 1},
                               {"FirstUse", 0},
                               {"x", 16},
                               {"cx", 800},
                               {"UseNewToolbar", 1},
                               {"OnscreenLogLength", 2000},
                               {"y", -1},
                               {"cy", -1}}) {
        SCOPED_TRACE(ui.name);
        EXPECT_EQ(MachineNumber("UI", ui.name), ui.value);
    }
    // In the machine's file: the flags, then what was stored of the placement.
    const std::string file = ReadFileBytes(MachineFile());
    const std::string section = "[" + kMachine + "\\UI]\n";
    ASSERT_NE(file.find(section), std::string::npos) << file;
    // The length is the offset of the first blank line after the header, plus one, minus the
    // offset where the values start. The compared text therefore holds only this section's value
    // lines, each ending in a line feed.
    EXPECT_EQ(
        file.substr(file.find(section) + section.size(), file.find("\n\n", file.find(section)) + 1 -
                                                             file.find(section) - section.size()),
        "\"UseNewToolbar\"=dword:00000001\n\"HideAtStartup\"=dword:00000001\n"
        "\"FirstUse\"=dword:00000000\n\"OnscreenLogLength\"=dword:000007d0\n"
        "\"x\"=dword:00000010\n\"cx\"=dword:00000320\n");

    // Once the machine has settings, per-user settings that reappear stay where they are.
    WriteFileBytes(UserFile(), kOldUserSettings);
    // The machine key is now filled, so this run leaves the rewritten user file alone.
    MigrateSettings();
    EXPECT_TRUE(RegistryKeyExists(kUser.c_str()));
    EXPECT_EQ(MachineNumber("UI", "HideAtStartup"), 1);
    EXPECT_EQ(MachineNumber("Settings", "Timeout"), 600);
}

TEST_F(MigrateSettingsTest, MachineSettingsWinOverPerUserOnes) {
    WriteFileBytes(UserFile(), kOldUserSettings);
    WriteFileBytes(MachineFile(),
                   RegistryFile("[" + kMachine + "\\Settings]\r\n\"Timeout\"=dword:0000000a\r\n"));
    // The machine key already has a Settings key with Timeout 10, so nothing moves: the user key
    // remains, Timeout stays 10 and no UI values appear.
    MigrateSettings();
    EXPECT_TRUE(RegistryKeyExists(kUser.c_str()));
    EXPECT_EQ(MachineNumber("Settings", "Timeout"), 10);
    EXPECT_EQ(MachineNumber("UI", "HideAtStartup"), -1);
}

TEST_F(MigrateSettingsTest, AutoDetectPASVBecomesPassiveModeInEverySubkey) {
    WriteFileBytes(MachineFile(),
                   RegistryFile("[" + kMachine +
                                "\\Default]\r\n\"AutoDetectPASV\"=dword:00000002\r\n\r\n"
                                "[" +
                                kMachine +
                                "\\192.168.1.5]\r\n\"AutoDetectPASV\"=dword:00000001\r\n"
                                "\"PassiveMode\"=dword:00000000\r\n\r\n"
                                "[" +
                                kMachine +
                                "\\10.0.0.1]\r\n\"AutoDetectPASV\"=\"text\"\r\n\r\n"
                                "[" +
                                kMachine + "\\Settings]\r\n\"Timeout\"=dword:0000000a\r\n"));
    // Each subkey shows one case. A value of 2 carries over as is. A value of 1 replaces an
    // existing PassiveMode of 0. A text value becomes 0. A subkey without AutoDetectPASV gets no
    // PassiveMode. In every subkey AutoDetectPASV is gone afterwards.
    MigrateSettings();
    struct Expected {
        const char* subkey;
        int64_t passiveMode;
    };
    for (const Expected& e :
         {Expected{"Default", 2}, {"192.168.1.5", 1}, {"10.0.0.1", 0}, {"Settings", -1}}) {
        SCOPED_TRACE(e.subkey);
        EXPECT_EQ(MachineNumber(e.subkey, "PassiveMode"), e.passiveMode);
        EXPECT_EQ(MachineNumber(e.subkey, "AutoDetectPASV"), -1);
    }
}

// The per-user settings are deleted only once their copy is written.
TEST_F(MigrateSettingsTest, PerUserSettingsStayWhenTheMachineFileCannotBeWritten) {
    WriteFileBytes(UserFile(), kOldUserSettings);
    // A file where the machine file's folder should be: nothing can be written there.
    WriteFileBytes(m_temp.Path() / "not-a-folder", "");
    // The machine root now points below a regular file, so m.reg's folder cannot exist and writing
    // the migrated copy fails.
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, m_temp.Path() / "not-a-folder" / "m.reg");
    MigrateSettings();
    // The settings are still present both in the key as read and in the user file on disk.
    EXPECT_TRUE(RegistryKeyExists((kUser + "\\Settings").c_str()));
    EXPECT_NE(ReadFileBytes(UserFile()).find("Timeout"), std::string::npos);
}
