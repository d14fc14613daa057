/*
 * Tests CRegistryKey over a RegistryStore whose HKEY_LOCAL_MACHINE is backed by a .reg file in a
 * temporary folder. The fixture gives each test its own store and a key already created at
 * Software\Test. The tests cover path splitting, queries that fall back to a default, buffer sizes
 * and zero-filling, environment expansion, listing and deleting subkeys and values, and a write
 * failure that surfaces only when the key is closed. Key and value names match without regard to
 * case; root names match only exactly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "foundation/RegistryKey.h"
#include "foundation/logging/Logging.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

class RegistryKey : public ::testing::Test {
protected:
    RegistryKey() {
        m_store.SetRootFile(HKEY_LOCAL_MACHINE, m_temp.Path() / "registry.reg");
        EXPECT_EQ(m_key.Create(HKEY_LOCAL_MACHINE, "Software\\Test"), ERROR_SUCCESS);
    }

    TempDir m_temp;
    RegistryStore m_store;
    // Declared after m_store, so it is built after the store it refers to.
    CRegistryKey m_key{m_store};
};

}  // namespace

TEST(SplitRegistryPath, NamesTheRootExactly) {
    struct Case {
        const char* path;
        HKEY root;
        const char* subkey;
    } cases[] = {
        {"HKEY_LOCAL_MACHINE\\Software\\Vintrell FTP Server", HKEY_LOCAL_MACHINE,
         "Software\\Vintrell FTP Server"},
        {"HKEY_CURRENT_USER\\Software", HKEY_CURRENT_USER, "Software"},
        {"hkey_local_machine\\Software", kNullKey, "Software"},
        {"HKEY_CLASSES_ROOT\\x", kNullKey, "x"},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, "unchanged"},
        {"", kNullKey, "unchanged"},
    };
    // A root name in the wrong case, or one not recognised, gives kNullKey, yet the text after the
    // first backslash is still stored as the subkey.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Preset so the cases show which paths leave the subkey untouched: a bare root or an empty
        // path has no subkey part.
        std::string subkey = "unchanged";
        EXPECT_EQ(SplitRegistryPath(c.path, subkey), c.root);
        EXPECT_EQ(subkey, c.subkey);
    }
}

TEST_F(RegistryKey, QueriesGiveTheDefaultWhenTheValueCannotBeRead) {
    uint32_t number = 1;
    EXPECT_EQ(m_key.QueryDWORDValue("Missing", &number, 77), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(number, 77u);
    char text[8] = "xxxxxxx";
    EXPECT_NE(m_key.QueryStringValue("Missing", text, 7, "dflt"), ERROR_SUCCESS);
    EXPECT_STREQ(text, "dflt");

    // Present but of another type: 0, not the default.
    EXPECT_EQ(m_key.SetStringValue("Timeout", "100"), ERROR_SUCCESS);
    // Names match without regard to case: "timeout" finds "Timeout".
    EXPECT_EQ(m_key.QueryDWORDValue("timeout", &number, 77), ERROR_SUCCESS);
    EXPECT_EQ(number, 0u);

    // A key that was never opened gives ERROR_INVALID_HANDLE for the query and for Close; the
    // query still writes the default.
    CRegistryKey closed(m_store);
    EXPECT_EQ(closed.QueryDWORDValue("Timeout", &number, 5), ERROR_INVALID_HANDLE);
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(closed.Close(), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryKey, ReadsCopyOnlyTheValuesOwnBytes) {
    EXPECT_EQ(m_key.SetStringValue("Long", std::string(200, 'L').c_str()), ERROR_SUCCESS);
    EXPECT_EQ(m_key.SetStringValue("Short", "abc"), ERROR_SUCCESS);
    const uint8_t three[] = {1, 2, 3};
    EXPECT_EQ(m_key.SetBinaryValue("Digest", three, sizeof three), ERROR_SUCCESS);

    char text[301];
    std::memset(text, '?', sizeof text);
    EXPECT_EQ(m_key.QueryStringValue("Long", text, 300, ""), ERROR_SUCCESS);
    EXPECT_EQ(std::string(text), std::string(200, 'L'));
    std::memset(text, '?', sizeof text);
    // The read zero-fills the buffer past the value up to the given size of 300, so the 200 L's of
    // the earlier read are gone.
    EXPECT_EQ(m_key.QueryStringValue("Short", text, 300, ""), ERROR_SUCCESS);
    EXPECT_EQ(std::string(text, 300), "abc" + std::string(297, '\0'));  // no leftovers of "Long"

    uint8_t digest[20];
    std::memset(digest, 0xee, sizeof digest);
    EXPECT_EQ(m_key.QueryStringValue("Long", text, 300, ""), ERROR_SUCCESS);  // a large buffer
    EXPECT_EQ(m_key.QueryBinaryValue("Digest", digest, sizeof digest, nullptr, 0), ERROR_SUCCESS);
    // Size and type describe the latest query only: the digest's 3 bytes, not the long text read
    // just before.
    EXPECT_EQ(m_key.GetValueSize(), 3u);
    EXPECT_EQ(m_key.GetValueType(), REG_BINARY);
    uint8_t expected[20] = {1, 2, 3};
    // The 17 bytes past the value were zeroed as well, replacing the 0xee filler.
    EXPECT_EQ(std::memcmp(digest, expected, sizeof digest), 0);
}

TEST_F(RegistryKey, ATextLongerThanTheBufferIsReportedNotSilentlyCut) {
    EXPECT_EQ(m_key.SetStringValue("Text", "abcdef"), ERROR_SUCCESS);
    char text[5] = {};
    // The size counts characters without the terminator: 4 allows "abcd", ERROR_MORE_DATA reports
    // the cut, and the fifth byte stays 0 from the initialiser.
    EXPECT_EQ(m_key.QueryStringValue("Text", text, 4, ""), ERROR_MORE_DATA);
    EXPECT_STREQ(text, "abcd");
    char exact[7] = {};
    // With size 6 all six characters fit; the array's seventh byte, zero from the initialiser,
    // ends the text.
    EXPECT_EQ(m_key.QueryStringValue("Text", exact, 6, ""), ERROR_SUCCESS);
    EXPECT_STREQ(exact, "abcdef");
}

TEST_F(RegistryKey, ExpandableTextsArriveExpanded) {
    setenv("VINTRELL_TEST_ROOT", "/srv/ftp", 1);
    const char stored[] = "%VINTRELL_TEST_ROOT%/pub";
    HKEY raw = kNullKey;
    // Writes through the store directly to give the value the type REG_EXPAND_SZ.
    ASSERT_EQ(m_store.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Test", &raw), ERROR_SUCCESS);
    ASSERT_EQ(m_store.SetValue(raw, "Root", REG_EXPAND_SZ, reinterpret_cast<const uint8_t*>(stored),
                               sizeof stored),
              ERROR_SUCCESS);
    m_store.CloseKey(raw);
    char text[64] = {};
    // The %NAME% reference is replaced from the environment set above, while the reported type
    // stays REG_EXPAND_SZ.
    EXPECT_EQ(m_key.QueryStringValue("Root", text, 63, ""), ERROR_SUCCESS);
    EXPECT_STREQ(text, "/srv/ftp/pub");
    EXPECT_EQ(m_key.GetValueType(), REG_EXPAND_SZ);
    unsetenv("VINTRELL_TEST_ROOT");
}

TEST_F(RegistryKey, SubkeysAreListedAndDeleted) {
    std::list<std::string> names;
    EXPECT_TRUE(m_key.EnumSubKeys(names));
    EXPECT_TRUE(names.empty());

    CRegistryKey child(m_store);
    EXPECT_EQ(child.Create(HKEY_LOCAL_MACHINE, "Software\\Test\\192.168.0.10\\Inner"), 0);
    EXPECT_EQ(child.Create(HKEY_LOCAL_MACHINE, "Software\\Test\\10.0.0.1"), 0);
    EXPECT_EQ(child.Close(), ERROR_SUCCESS);
    EXPECT_TRUE(m_key.EnumSubKeys(names));
    EXPECT_EQ(names, (std::list<std::string>{"10.0.0.1", "192.168.0.10"}));

    EXPECT_FALSE(m_key.DeleteSubKey("192.168.0.10"));  // it has a subkey
    EXPECT_TRUE(m_key.DeleteSubKey("10.0.0.1"));
    EXPECT_FALSE(m_key.DeleteSubKey("10.0.0.1"));
    EXPECT_TRUE(m_key.DeleteKeyRecursive("192.168.0.10"));
    // DeleteValue matches names regardless of case and reports false once the value is gone.
    EXPECT_TRUE(m_key.SetDWORDValue("Gone", 1) == ERROR_SUCCESS && m_key.DeleteValue("gone"));
    EXPECT_FALSE(m_key.DeleteValue("gone"));
    names.clear();
    EXPECT_TRUE(m_key.EnumSubKeys(names));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(m_key.Close(), ERROR_SUCCESS);

    // Subkey names in the path match regardless of case; the root must be spelled out in full, so
    // "HKLM" is not found.
    EXPECT_TRUE(RegistryKeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\test", m_store));
    EXPECT_FALSE(RegistryKeyExists("HKEY_LOCAL_MACHINE\\Software\\Test\\10.0.0.1", m_store));
    EXPECT_FALSE(RegistryKeyExists("HKLM\\Software\\Test", m_store));
    EXPECT_FALSE(RegistryValueExists("HKEY_LOCAL_MACHINE\\Software\\Test", "Gone", m_store));
}

TEST(ProcessRegistry, AFailedWriteIsReturnedAndLogged) {
    TempDir temp;
    std::ofstream(temp.Path() / "file") << "not a folder";
    // The root file sits under a regular file, so it can never be written.
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, temp.Path() / "file" / "registry.reg");
    LogCapture log(ServerLogger());
    CRegistryKey key;
    // Create and SetDWORDValue succeed; the file is written at Close, which returns
    // ERROR_REGISTRY_IO_FAILED and logs one error.
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software"), ERROR_SUCCESS);
    EXPECT_EQ(key.SetDWORDValue("Value", 1), ERROR_SUCCESS);
    EXPECT_EQ(key.Close(), ERROR_REGISTRY_IO_FAILED);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("ERROR Registry file "), std::string::npos) << log.Text();
    EXPECT_NE(log.Lines()[0].find("changes not saved"), std::string::npos) << log.Text();
    // ProcessRegistry is shared by the whole process, so the root file is pointed back at a
    // writable path for later tests.
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, temp.Path() / "registry.reg");
}
