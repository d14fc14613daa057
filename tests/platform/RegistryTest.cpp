/*
 * Tests a registry store that keeps keys and typed values in one text file per root and answers
 * Windows-style registry calls. The fixture points each store's machine and user roots at files in
 * a temporary folder and collects every problem the store reports. Many tests then open a second
 * store, or a child process, on the same files to show what reached disk. The small helpers encode
 * DWORDs little-endian and run the two-step query that first asks for a size and then for the
 * data. The tests cover case-blind names, deletion and enumeration rules, hand-edited or broken
 * files, file modes, crash leftovers, failed writes, threads and environment expansion.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/Registry.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace {

// An unreadable or missing file gives "", so tests can compare it like a file that holds no text.
std::string ReadText(const std::filesystem::path& file) {
    Result<std::string> text = ReadWholeFile(file);
    return text ? text.Value() : std::string();
}
// Lets tests lay down hand-edited, broken or wrongly moded files before a store reads them; chmod
// runs afterwards because the mode of a new file from ofstream follows the umask.
void WriteText(const std::filesystem::path& file, const std::string& text, mode_t mode = 0600) {
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), mode);
}

long SetDword(RegistryStore& store, HKEY key, const char* name, uint32_t value) {
    // Least significant byte first: 30 becomes 1e 00 00 00, which the file then shows as
    // dword:0000001e.
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return store.SetValue(key, name, REG_DWORD, bytes, 4);
}

long SetText(RegistryStore& store, HKEY key, const char* name, const std::string& text) {
    // The size counts the terminating zero, so "hello" is stored as 6 bytes.
    return store.SetValue(key, name, REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()),
                          static_cast<uint32_t>(text.size() + 1));
}

// The value's bytes, or an empty vector with *error set.
std::vector<uint8_t> Query(RegistryStore& store, HKEY key, const char* name,
                           uint32_t* type = nullptr, long* error = nullptr) {
    uint32_t size = 0;
    // A null buffer asks only for the size; the vector is sized from it, and the second call fills
    // it.
    long result = store.QueryValue(key, name, type, nullptr, &size);
    std::vector<uint8_t> data(size);
    if (result == ERROR_SUCCESS) result = store.QueryValue(key, name, type, data.data(), &size);
    if (error) *error = result;
    // On any failure the caller gets an empty vector, so an empty value and an error can only be
    // told apart through *error.
    if (result != ERROR_SUCCESS) data.clear();
    return data;
}

uint32_t QueryDword(RegistryStore& store, HKEY key, const char* name) {
    std::vector<uint8_t> data = Query(store, key, name);
    // A missing, unreadable or non-four-byte value yields 0xdeadbeef, so tests can tell it from a
    // stored 0.
    return data.size() == 4 ? uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                                  uint32_t{data[3]} << 24
                            : 0xdeadbeef;
}

class Registry : public ::testing::Test {
protected:
    // Every store a test makes goes through Point, so all of them share the same two files and the
    // same problem list.
    Registry() { Point(m_store); }

    void Point(RegistryStore& store) {
        store.SetRootFile(HKEY_LOCAL_MACHINE, MachineFile());
        store.SetRootFile(HKEY_CURRENT_USER,
                          m_temp.Path() / "config" / "vintrell" / "registry.reg");
        // Problems from every store pointed here land in m_problems, which tests count to check
        // that each issue is reported once.
        store.SetProblemSink(
            [this](const RegistryProblem& problem) { m_problems.push_back(problem); });
    }

    std::filesystem::path MachineFile() const { return m_temp.Path() / "registry.reg"; }

    // A failed CreateKey marks the test as failed with the path but goes on, returning kNullKey.
    HKEY Create(RegistryStore& store, const char* path, HKEY root = HKEY_LOCAL_MACHINE) {
        HKEY key = kNullKey;
        EXPECT_EQ(store.CreateKey(root, path, &key), ERROR_SUCCESS) << path;
        return key;
    }
    HKEY Create(const char* path) { return Create(m_store, path); }

    TempDir m_temp;
    RegistryStore m_store;
    std::vector<RegistryProblem> m_problems;
};

}  // namespace

TEST_F(Registry, ClosingAChangedKeyWritesTheFileOwnerOnly) {
    HKEY key = Create("Software\\Vintrell");
    EXPECT_EQ(SetDword(m_store, key, "Timeout", 30), ERROR_SUCCESS);
    // SetValue only changes memory; the file first appears when the changed handle is closed.
    EXPECT_FALSE(std::filesystem::exists(MachineFile()));  // written on close, not before
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);

    std::string text = ReadText(MachineFile());
    // rfind at position 0 checks that the file starts with the header line.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Vintrell]\n\"Timeout\"=dword:0000001e\n"),
              std::string::npos)
        << text;
    struct stat info;
    ASSERT_EQ(::stat(MachineFile().c_str(), &info), 0);
    // The new file is readable and writable by its owner alone, whatever the umask.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The user root lives in its own file, in a folder made for it.
    HKEY user = Create(m_store, "Software\\Vintrell", HKEY_CURRENT_USER);
    EXPECT_EQ(m_store.CloseKey(user), ERROR_SUCCESS);
    // The user root's folder did not exist before; closing the key has to create it together with
    // the file.
    std::string userText = ReadText(m_store.GetRootFile(HKEY_CURRENT_USER));
    EXPECT_NE(userText.find("[HKEY_CURRENT_USER\\Software\\Vintrell]"), std::string::npos);
    EXPECT_TRUE(m_problems.empty());
}

TEST_F(Registry, TypedValuesAndTheirErrors) {
    HKEY key = Create("Software\\Typed");
    EXPECT_EQ(SetText(m_store, key, "Text", "hello"), ERROR_SUCCESS);
    uint8_t three[3] = {1, 2, 3};
    // A REG_DWORD value must be exactly 4 bytes long; 3 bytes are refused.
    EXPECT_EQ(m_store.SetValue(key, "Dword", REG_DWORD, three, 3), ERROR_INVALID_PARAMETER);
    // A newline in a value name would break the one-line-per-value file format, so the name is
    // refused.
    EXPECT_EQ(m_store.SetValue(key, "Bad\nName", REG_BINARY, three, 3), ERROR_INVALID_PARAMETER);
    // A type number with no special handling is still accepted and kept byte for byte, together
    // with its number.
    EXPECT_EQ(m_store.SetValue(key, "Raw", 11, three, 3), ERROR_SUCCESS);

    uint32_t type = 0, size = 0;
    EXPECT_EQ(m_store.QueryValue(key, "Text", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 6u);  // with its zero
    uint8_t small[4];
    size = sizeof small;
    // A 4-byte buffer for a 6-byte value gives ERROR_MORE_DATA and writes back the size that is
    // needed.
    EXPECT_EQ(m_store.QueryValue(key, "Text", &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(Query(m_store, key, "Raw", &type), (std::vector<uint8_t>(three, three + 3)));
    EXPECT_EQ(type, 11u);

    long error = 0;
    Query(m_store, key, "Missing", nullptr, &error);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_store.DeleteValue(key, "Missing"), ERROR_FILE_NOT_FOUND);
    // Deletion finds "Text" even when the name is given in another case.
    EXPECT_EQ(m_store.DeleteValue(key, "TEXT"), ERROR_SUCCESS);
    Query(m_store, key, "Text", nullptr, &error);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

    // The empty and the null name are both the default value.
    EXPECT_EQ(SetText(m_store, key, nullptr, "default"), ERROR_SUCCESS);
    // "default" is 7 characters plus its zero, which gives 8 bytes, read back through the empty
    // name.
    EXPECT_EQ(Query(m_store, key, "").size(), 8u);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
    EXPECT_NE(ReadText(MachineFile()).find("\n@=\"default\"\n"), std::string::npos);
    // The first close freed the handle, so a second close of it is refused.
    EXPECT_EQ(m_store.CloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, NamesAreFoundRegardlessOfCaseAndKeepTheirFirstCase) {
    HKEY key = Create("Software\\MyApp");
    EXPECT_EQ(SetDword(m_store, key, "ListenPort", 21), ERROR_SUCCESS);
    // A second spelling updates the same value. 2121 is 0x849, and the file keeps the first
    // spelling, "ListenPort".
    EXPECT_EQ(SetDword(m_store, key, "LISTENPORT", 2121), ERROR_SUCCESS);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);

    HKEY again = kNullKey;
    // The whole path is matched without regard to case as well.
    ASSERT_EQ(m_store.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\myapp", &again), ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(m_store, again, "listenport"), 2121u);
    EXPECT_EQ(m_store.CloseKey(again), ERROR_SUCCESS);

    HKEY software = Create("software");
    char name[32];
    uint32_t chars = sizeof name;
    // The key created as "software" is the existing Software key, and its subkey is listed under
    // its first spelling, MyApp.
    EXPECT_EQ(m_store.EnumKey(software, 0, name, &chars), ERROR_SUCCESS);
    EXPECT_STREQ(name, "MyApp");
    EXPECT_EQ(m_store.CloseKey(software), ERROR_SUCCESS);
    std::string text = ReadText(MachineFile());
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\MyApp]\n\"ListenPort\"=dword:00000849\n\n"),
              std::string::npos)
        << text;
}

TEST_F(Registry, DeleteKeyRefusesSubkeysDeleteTreeTakesAll) {
    HKEY leaf = Create("Software\\App\\Interfaces\\10.0.0.1");
    EXPECT_EQ(m_store.CloseKey(leaf), ERROR_SUCCESS);
    HKEY app = Create("Software\\App");
    // DeleteKey refuses a key that still has subkeys but accepts a multi-level relative path to a
    // leaf.
    EXPECT_EQ(m_store.DeleteKey(app, "Interfaces"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_store.DeleteKey(app, "Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_store.DeleteKey(app, "Interfaces\\10.0.0.1"), ERROR_SUCCESS);
    // This recreates the branch one level deeper, leaving a live handle into what DeleteTree will
    // remove.
    HKEY interfaces = Create("Software\\App\\Interfaces\\10.0.0.2\\Deeper");
    uint32_t count = 0;
    EXPECT_EQ(m_store.QueryInfoKey(app, &count), ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);

    EXPECT_EQ(m_store.DeleteTree(app, "interfaces"), ERROR_SUCCESS);
    EXPECT_EQ(m_store.QueryInfoKey(app, &count), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    // A handle into a removed tree stays valid for closing, but writes through it give
    // ERROR_KEY_DELETED.
    EXPECT_EQ(SetDword(m_store, interfaces, "X", 1), ERROR_KEY_DELETED);  // its handle outlived it
    EXPECT_EQ(m_store.DeleteTree(app, "interfaces"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_store.CloseKey(interfaces), ERROR_SUCCESS);
    EXPECT_EQ(m_store.CloseKey(app), ERROR_SUCCESS);

    // A fresh store reading the file shows that the deletion was written, while the parent key
    // survives.
    RegistryStore other;
    Point(other);
    HKEY gone = kNullKey;
    EXPECT_EQ(other.OpenKey(HKEY_LOCAL_MACHINE, "Software\\App\\Interfaces", &gone),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(other.OpenKey(HKEY_LOCAL_MACHINE, "Software\\App", &gone), ERROR_SUCCESS);
    EXPECT_EQ(other.CloseKey(gone), ERROR_SUCCESS);
}

TEST_F(Registry, EnumeratesSubkeysInNameOrder) {
    HKEY key = Create("Keys");
    for (const char* name : {"b", "A", "c"})
        EXPECT_EQ(m_store.CloseKey(Create(m_store, name, key)), 0);
    std::vector<std::string> names;
    char name[8];
    uint32_t chars = sizeof name;
    // chars is reset every round because EnumKey replaces it with the length of the name it
    // returns.
    for (uint32_t index = 0; m_store.EnumKey(key, index, name, &chars) == ERROR_SUCCESS; ++index) {
        names.push_back(name);
        chars = sizeof name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
    chars = sizeof name;
    EXPECT_EQ(m_store.EnumKey(key, 3, name, &chars), ERROR_NO_MORE_ITEMS);
    // One char leaves room only for the terminating zero, so any name needs more.
    chars = 1;  // no room for the name and its zero
    EXPECT_EQ(m_store.EnumKey(key, 0, name, &chars), ERROR_MORE_DATA);
    EXPECT_EQ(m_store.EnumKey(HKEY{12345}, 0, name, &chars), ERROR_INVALID_HANDLE);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, BadKeyNamesAreRefused) {
    HKEY key = kNullKey;
    // The refused paths have an empty segment, a leading or trailing backslash, a newline, or a
    // 256-character segment; 255 characters is the largest accepted length.
    const std::string paths[] = {"a\\\\b", "\\a", "a\\", "a\nb", std::string(256, 'k')};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m_store.CreateKey(HKEY_LOCAL_MACHINE, path.c_str(), &key),
                  ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(m_store.CreateKey(HKEY_LOCAL_MACHINE, std::string(255, 'k').c_str(), &key), 0);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, ChangesThroughARootHandleAreWrittenAtOnce) {
    // A root handle is never closed, so a change made through it is written to the file at once.
    EXPECT_EQ(SetDword(m_store, HKEY_LOCAL_MACHINE, "AtRoot", 7), ERROR_SUCCESS);
    EXPECT_NE(ReadText(MachineFile()).find("[HKEY_LOCAL_MACHINE]\n\"AtRoot\"=dword:00000007"),
              std::string::npos);
}

TEST_F(Registry, AnotherStoreReadsEveryValueBack) {
    // All 256 byte values, to check that binary data survives the text file unchanged.
    std::vector<uint8_t> every(256);
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {"Text", REG_SZ, {'a', '"', '\\', '\r', '\n', 0}},
        {"Unterminated", REG_SZ, {'a', 'b'}},
        {"Expand", REG_EXPAND_SZ, {'%', 'X', '%', 0}},
        {"Binary", REG_BINARY, every},
        {"Dword", REG_DWORD, {1, 2, 3, 4}},
        {"Empty", REG_BINARY, {}},
        {"Multi", 7, {'a', 0, 'b', 0, 0}},
    };
    HKEY key = Create("Software\\Values");
    for (const auto& c : cases)
        EXPECT_EQ(m_store.SetValue(key, c.name, c.type, c.data.data(),
                                   static_cast<uint32_t>(c.data.size())),
                  0);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);

    RegistryStore other;
    Point(other);
    HKEY read = Create(other, "Software\\Values");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t type = 0;
        long error = 0;
        // A separate store reading the same file must return the exact bytes and the exact type
        // number of each case.
        EXPECT_EQ(Query(other, read, c.name, &type, &error), c.data);
        EXPECT_EQ(error, ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
    }
    EXPECT_EQ(other.CloseKey(read), ERROR_SUCCESS);
}

TEST_F(Registry, ChangesWrittenElsewhereAreReadBeforeUse) {
    EXPECT_EQ(m_store.CloseKey(Create("Software\\Shared")), ERROR_SUCCESS);
    HKEY mine = Create("Software\\Shared");
    RegistryStore other;
    Point(other);
    // Quick successive writes of the same size: the file's stamps may not tell them apart.
    for (uint32_t round = 1; round <= 5; ++round) {
        // The other store rewrites the file each round through a freshly opened and closed handle.
        HKEY theirs = Create(other, "Software\\Shared");
        EXPECT_EQ(SetDword(other, theirs, "Round", round), ERROR_SUCCESS);
        EXPECT_EQ(other.CloseKey(theirs), ERROR_SUCCESS);
        // The long-lived handle of m_store must see each round's value, so the file has to be read
        // again before use.
        EXPECT_EQ(QueryDword(m_store, mine, "Round"), round);
    }
    EXPECT_EQ(m_store.CloseKey(mine), ERROR_SUCCESS);
}

TEST_F(Registry, ValuesWrittenByAnotherProcessAreSeen) {
    HKEY key = Create("Software\\Shared");
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
    key = Create("Software\\Shared");
    // The value is absent before the child runs; 0xdeadbeef is QueryDword's answer for a missing
    // value.
    EXPECT_EQ(QueryDword(m_store, key, "FromChild"), 0xdeadbeef);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child builds its own store with only the machine root and spells the path in another
        // case. _exit skips the parent's copied exit handlers, so only the status reports the
        // result.
        RegistryStore store;
        store.SetRootFile(HKEY_LOCAL_MACHINE, MachineFile());
        HKEY theirs = kNullKey;
        bool ok = store.CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\shared", &theirs) == 0 &&
                  SetDword(store, theirs, "FromChild", 42) == 0 && store.CloseKey(theirs) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The handle that the parent kept open must now see the child's write.
    EXPECT_EQ(QueryDword(m_store, key, "FromChild"), 42u);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, HandEditsAreReadAndBadLinesReported) {
    WriteText(MachineFile(),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Edited]\r\n"
              "\"Port\"=dword:00000015\r\n"
              "\"Secret\"=\"hunter2\\q\"\r\n"
              "\"Name\"=\"by hand\"\r\n");
    HKEY key = Create("software\\edited");
    EXPECT_EQ(QueryDword(m_store, key, "PORT"), 21u);
    // "by hand" is 7 characters plus its zero, 8 bytes, read under a lowercase name.
    EXPECT_EQ(Query(m_store, key, "name").size(), 8u);
    // The bad line is reported once, as a warning that names the file and the line. The value's
    // text must not appear in the report.
    ASSERT_EQ(m_problems.size(), 1u);
    EXPECT_FALSE(m_problems[0].isError);
    EXPECT_NE(m_problems[0].text.find(MachineFile().string() + ": line 5: "), std::string::npos)
        << m_problems[0].text;
    EXPECT_EQ(m_problems[0].text.find("hunter2"), std::string::npos);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
}

// A line added under one the server wrote replaces it: the reader is told which line counts.
TEST_F(Registry, AValueGivenTwiceIsReportedOnceWithTheLineThatWins) {
    WriteText(MachineFile(),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Edited]\r\n"
              "\"Password\"=\"old-secret\"\r\n"
              "\"Port\"=dword:00000015\r\n"
              "\"password\"=\"new-secret\"\r\n");
    HKEY key = Create("software\\edited");
    EXPECT_EQ(Query(m_store, key, "Password").size(), 11u);  // "new-secret" and its zero
    EXPECT_EQ(QueryDword(m_store, key, "Port"), 21u);        // read again: no second report
    ASSERT_EQ(m_problems.size(), 1u);
    EXPECT_FALSE(m_problems[0].isError);
    const std::string& text = m_problems[0].text;
    EXPECT_EQ(text, "Registry file " + MachineFile().string() +
                        ": [HKEY_LOCAL_MACHINE\\Software\\Edited] gives the value \"Password\" on "
                        "lines 4 and 6; line 6 wins and the others are ignored (edit a value's "
                        "line instead of adding another)");
    // The report gives names and line numbers but never the values, so secrets stay out of logs.
    EXPECT_EQ(text.find("secret"), std::string::npos);

    // Once the store writes the file, the value has one line, where it was first given.
    EXPECT_EQ(SetDword(m_store, key, "Port", 22), ERROR_SUCCESS);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
    const std::string written = ReadText(MachineFile());
    EXPECT_NE(written.find("\"Password\"=\"new-secret\"\n\"Port\"=dword:00000016\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("old-secret"), std::string::npos) << written;
}

TEST_F(Registry, AFileOthersCanReadIsMadeOwnerOnly) {
    // A file that others can read is narrowed to 0600 when it is loaded, with one problem
    // reported.
    WriteText(MachineFile(), "Windows Registry Editor Version 5.00\n", 0644);
    HKEY key = Create("Software");
    struct stat info;
    ASSERT_EQ(::stat(MachineFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(m_problems.size(), 1u);
    EXPECT_NE(m_problems[0].text.find("mode is now 0600"), std::string::npos);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, AFileThatIsNoRegistryFileIsNeverOverwritten) {
    const std::string garbage = "this is not a registry file\n";
    WriteText(MachineFile(), garbage);
    HKEY key = kNullKey;
    // A file without the header is refused with ERROR_BADDB for both key and root operations, and
    // it is never rewritten.
    EXPECT_EQ(m_store.CreateKey(HKEY_LOCAL_MACHINE, "Software", &key), ERROR_BADDB);
    EXPECT_EQ(SetDword(m_store, HKEY_LOCAL_MACHINE, "X", 1), ERROR_BADDB);
    EXPECT_EQ(ReadText(MachineFile()), garbage);
    ASSERT_FALSE(m_problems.empty());
    EXPECT_TRUE(m_problems[0].isError);

    // Once repaired on disk, the root is usable again.
    WriteText(MachineFile(), "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Ok]\n");
    EXPECT_EQ(m_store.OpenKey(HKEY_LOCAL_MACHINE, "Ok", &key), ERROR_SUCCESS);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, ALeftoverTemporaryFileLeavesThePreviousFileIntact) {
    HKEY key = Create("Software\\Crash");
    EXPECT_EQ(SetDword(m_store, key, "Before", 1), ERROR_SUCCESS);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
    const std::string before = ReadText(MachineFile());
    // What a crash between writing the new file and renaming it leaves behind.
    std::filesystem::path leftover = MachineFile().string() + ".tmp.a1b2c3";
    WriteText(leftover, "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Half");

    RegistryStore restarted;
    Point(restarted);
    key = Create(restarted, "Software\\Crash");
    EXPECT_EQ(QueryDword(restarted, key, "Before"), 1u);
    // The store reads only the real file: the half-written leftover neither changes it nor causes
    // a report.
    EXPECT_EQ(ReadText(MachineFile()), before);
    EXPECT_EQ(SetDword(restarted, key, "After", 2), ERROR_SUCCESS);
    EXPECT_EQ(restarted.CloseKey(key), ERROR_SUCCESS);
    EXPECT_NE(ReadText(MachineFile()).find("\"After\"=dword:00000002"), std::string::npos);
    EXPECT_TRUE(m_problems.empty());
}

TEST_F(Registry, AFailedWriteIsReturnedAndTheChangeKept) {
    // A regular file stands where the folder should be, so every write under it fails.
    std::filesystem::path blocker = m_temp.Path() / "not-a-folder";
    WriteText(blocker, "x");
    m_store.SetRootFile(HKEY_LOCAL_MACHINE, blocker / "registry.reg");
    HKEY key = Create("Software");
    EXPECT_EQ(SetDword(m_store, key, "Kept", 5), ERROR_SUCCESS);
    // The change is taken in memory, but the close returns ERROR_REGISTRY_IO_FAILED and one
    // problem says the changes were not saved.
    EXPECT_EQ(m_store.CloseKey(key), ERROR_REGISTRY_IO_FAILED);
    ASSERT_EQ(m_problems.size(), 1u);
    EXPECT_TRUE(m_problems[0].isError);
    EXPECT_NE(m_problems[0].text.find("changes not saved"), std::string::npos);
    // A root write fails the same way, because the root is written at once.
    EXPECT_EQ(SetDword(m_store, HKEY_LOCAL_MACHINE, "Root", 1), ERROR_REGISTRY_IO_FAILED);

    key = Create("Software");
    // The unsaved value is still in memory, and FlushKey tries the write again and fails again.
    EXPECT_EQ(QueryDword(m_store, key, "Kept"), 5u);
    EXPECT_EQ(m_store.FlushKey(key), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);  // nothing changed through this handle
}

TEST_F(Registry, ThreadsShareOneStore) {
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        // Four threads each make 25 rounds of create, set and close on their own key, all through
        // the one m_store.
        threads.emplace_back([this, t] {
            for (uint32_t i = 0; i < 25; ++i) {
                std::string path = "Software\\Thread" + std::to_string(t);
                HKEY key = kNullKey;
                // A failed create skips a round; the count then ends short and the check below
                // fails.
                if (m_store.CreateKey(HKEY_LOCAL_MACHINE, path.c_str(), &key) != 0) continue;
                SetDword(m_store, key, "Count", i + 1);
                m_store.CloseKey(key);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    RegistryStore other;
    Point(other);
    for (int t = 0; t < 4; ++t) {
        HKEY key = Create(other, ("Software\\Thread" + std::to_string(t)).c_str());
        // The last round writes 25, and a fresh store must read it from disk for each thread's
        // key.
        EXPECT_EQ(QueryDword(other, key, "Count"), 25u);
        other.CloseKey(key);
    }
}

TEST(RegistryRoots, DefaultFilesFollowTheHomeAndConfigurationFolders) {
    TempDir temp;
    // The environment variables are set before the store is built, and only unset again at the
    // end.
    setenv("VINTRELL_HOME", (temp.Path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (temp.Path() / "config").c_str(), 1);
    RegistryStore store;
    EXPECT_EQ(store.GetRootFile(HKEY_LOCAL_MACHINE), temp.Path() / "home" / "registry.reg");
    EXPECT_EQ(store.GetRootFile(HKEY_CURRENT_USER),
              temp.Path() / "config" / "vintrell" / "registry.reg");
    unsetenv("VINTRELL_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

// %NAME% is replaced only when NAME is set. In "%unset%set%" the unset name stays with its opening
// %, and its closing % opens the set name, which gives "%unset" followed by the value.
TEST(ExpandEnvironmentStrings, ReplacesSetVariablesOnly) {
    setenv("VINTRELL_TEST_DIR", "/srv/ftp", 1);
    unsetenv("VINTRELL_TEST_UNSET");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%VINTRELL_TEST_DIR%\\pub", "/srv/ftp\\pub"},
        {"a%VINTRELL_TEST_DIR%b%VINTRELL_TEST_DIR%", "a/srv/ftpb/srv/ftp"},
        {"%VINTRELL_TEST_UNSET%", "%VINTRELL_TEST_UNSET%"},
        {"%VINTRELL_TEST_UNSET%VINTRELL_TEST_DIR%", "%VINTRELL_TEST_UNSET/srv/ftp"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ExpandEnvironmentStrings(c.in), c.out);
    }
    unsetenv("VINTRELL_TEST_DIR");
}

TEST_F(Registry, ALineThatCannotBeReadStaysInPlaceUntilItsValueIsSet) {
    WriteText(MachineFile(),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Edited]\r\n"
              "\"Port\"=dword:00000015\r\n"
              "\"Limit\"=dword:2bcq\r\n"
              "a stray line\r\n"
              "\"Name\"=\"by hand\"\r\n");
    HKEY key = Create("software\\edited");
    long error = ERROR_SUCCESS;
    EXPECT_TRUE(Query(m_store, key, "LIMIT", nullptr, &error).empty());
    // A value whose line cannot be read returns ERROR_INVALID_DATA, not ERROR_FILE_NOT_FOUND. The
    // two bad lines make two problems.
    EXPECT_EQ(error, ERROR_INVALID_DATA);
    Query(m_store, key, "Missing", nullptr, &error);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_problems.size(), 2u);

    // Another value's write keeps both lines where they stand.
    EXPECT_EQ(SetDword(m_store, key, "Port", 22), ERROR_SUCCESS);
    // A new value is appended at the end of its section, after the lines kept as written.
    EXPECT_EQ(SetDword(m_store, key, "Added", 1), ERROR_SUCCESS);
    // Nor does a deletion take them: they give no value to delete.
    EXPECT_EQ(m_store.DeleteValue(key, "Limit"), ERROR_FILE_NOT_FOUND);
    // Neither the bad line nor the stray line counts as a value, so both deletions find nothing.
    EXPECT_EQ(m_store.DeleteValue(key, ""), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
    const std::string section = "[HKEY_LOCAL_MACHINE\\Software\\Edited]\n\"Port\"=dword:00000016\n";
    EXPECT_NE(ReadText(MachineFile())
                  .find(section + "\"Limit\"=dword:2bcq\na stray line\n\"Name\"=\"by hand\"\n"
                                  "\"Added\"=dword:00000001\n"),
              std::string::npos)
        << ReadText(MachineFile());

    // The value's own write takes the place of its line.
    key = Create("software\\edited");
    // Setting the value under another case replaces the bad line in place and keeps the file's
    // spelling, "Limit".
    EXPECT_EQ(SetDword(m_store, key, "limit", 5), ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(m_store, key, "Limit"), 5u);
    EXPECT_EQ(m_store.CloseKey(key), ERROR_SUCCESS);
    EXPECT_NE(ReadText(MachineFile())
                  .find(section + "\"Limit\"=dword:00000005\na stray line\n\"Name\"=\"by hand\"\n"
                                  "\"Added\"=dword:00000001\n"),
              std::string::npos)
        << ReadText(MachineFile());
}

// Opening a FIFO for reading waits for a writer: the start would hang before it logged a word.
TEST_F(Registry, AFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(MachineFile().c_str(), 0644), 0);
    // chmod gives the exact mode, since mkfifo's mode is narrowed by the umask.
    ASSERT_EQ(::chmod(MachineFile().c_str(), 0644), 0);
    // CreateKey runs on another thread, so a hang on the FIFO fails the test after 30 seconds
    // instead of blocking it.
    auto created = std::async(std::launch::async, [this] {
        HKEY key = kNullKey;
        return m_store.CreateKey(HKEY_LOCAL_MACHINE, "Software", &key);
    });
    if (created.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // A writer that comes and goes lets the waiting open and read end, and the test with it.
        { const UniqueFd writer(::open(MachineFile().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); }
        created.wait();
        FAIL() << "the registry waited on a FIFO";
    }
    EXPECT_EQ(created.get(), ERROR_REGISTRY_IO_FAILED);
    // Once refused, the root stays unusable for later writes, but the problem is not reported
    // again.
    EXPECT_EQ(SetDword(m_store, HKEY_LOCAL_MACHINE, "X", 1), ERROR_REGISTRY_IO_FAILED);
    // Reported once, not at every use.
    ASSERT_EQ(m_problems.size(), 1u);
    EXPECT_TRUE(m_problems[0].isError);
    EXPECT_EQ(m_problems[0].text, "Registry file " + MachineFile().string() +
                                      ": is not a regular file; it is left as it is and its keys "
                                      "cannot be used");
    struct stat info;
    // lstat and the mode check show that the FIFO was neither replaced nor narrowed to 0600.
    ASSERT_EQ(::lstat(MachineFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A deletion by name takes the value and nothing else: the lines kept in front of it (one that
// means to give it and cannot, a comment) are the administrator's.
TEST_F(Registry, ADeletionByNameTakesTheValueAndKeepsTheLinesInFrontOfIt) {
    struct Case {
        const char* label;
        const char* name;
        const char* kept;   // the lines in front of the value, as written
        const char* value;  // the value's line
    } cases[] = {
        {"a line that cannot be read", "Old", "\"Old\"=dword:zz\n", "\"old\"=dword:00000001\n"},
        {"a comment before the default value", "", "; set by hand\n", "@=\"x\"\n"},
        {"both, for one name", "Old", "; Old\n\"OLD\"=hex(4):01\n", "\"Old\"=dword:00000002\n"},
        {"both, for the default value", "", "@=\"\\q\"\n;\n", "@=\"y\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string section = "[HKEY_LOCAL_MACHINE\\Software\\Edited]\n";
        // Each case writes a fresh file and reads it through a fresh store, so the cases do not
        // affect each other.
        WriteText(MachineFile(), "Windows Registry Editor Version 5.00\n\n" + section + c.kept +
                                     c.value + "\"Next\"=dword:00000003\n");
        RegistryStore store;
        Point(store);
        HKEY key = Create(store, "Software\\Edited");
        EXPECT_EQ(store.DeleteValue(key, c.name), ERROR_SUCCESS);
        // The second deletion finds nothing: the kept lines give no readable value of that name.
        EXPECT_EQ(store.DeleteValue(key, c.name), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(QueryDword(store, key, "Next"), 3u);
        EXPECT_EQ(store.CloseKey(key), ERROR_SUCCESS);
        const std::string text = ReadText(MachineFile());
        // Only the value's own line is gone; the kept lines now sit directly in front of Next.
        EXPECT_NE(text.find(section + c.kept + "\"Next\"=dword:00000003\n"), std::string::npos)
            << text;
    }
}
