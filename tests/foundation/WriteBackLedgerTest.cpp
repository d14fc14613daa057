#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/RegistryKey.h"
#include "foundation/WriteBackLedger.h"
#include "tests/support/TempDir.h"

namespace {

// What key holds under name, in its stored form.
std::string FormInFile(CRegistryKey& key, const char* name) {
    EXPECT_EQ(key.QueryValue(name), ERROR_SUCCESS);
    const std::vector<uint8_t>& data = key.GetValueData();
    return RegistryValueForm(key.GetValueType(), data.data(), data.size());
}

}  // namespace

// A store compares what it holds with what the file holds in these forms: a value written and
// read back must give the very form it was written from.
TEST(WriteBackLedger, FormsAreWhatTheFileHoldsAfterAWrite) {
    TempDir temp;
    RegistryStore store;
    store.SetRootFile(HKEY_LOCAL_MACHINE, temp.Path() / "registry.reg");
    CRegistryKey key(store);
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Test"), ERROR_SUCCESS);
    for (uint32_t number : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(number);
        ASSERT_EQ(key.SetDWORDValue("Number", number), ERROR_SUCCESS);
        EXPECT_EQ(FormInFile(key, "Number"), DwordValueForm(number));
    }
    for (const std::string text : {"", "1", "221 Goodbye\r\n"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(key.SetStringValue("Text", text.c_str()), ERROR_SUCCESS);
        EXPECT_EQ(FormInFile(key, "Text"), TextValueForm(text));
    }
    // The type counts: a number and its digits are different values.
    EXPECT_NE(DwordValueForm(1), TextValueForm("1"));
    EXPECT_NE(DwordValueForm(0), TextValueForm(""));
}

TEST(WriteBackLedger, OnlyAValueChangedSinceItsLoadOrSaveIsWritten) {
    WriteBackLedger ledger;
    const std::string held = DwordValueForm(21);
    EXPECT_TRUE(ledger.MustWrite("\\Settings", "ListenPort", held)) << "never loaded";

    ledger.Loaded("\\Settings", "ListenPort", held, "");
    EXPECT_FALSE(ledger.MustWrite("\\Settings", "ListenPort", held));
    EXPECT_TRUE(ledger.MustWrite("\\Default", "ListenPort", held)) << "another key's value";
    EXPECT_TRUE(ledger.MustWrite("\\Settings", "ListenPort", DwordValueForm(2121)));
    ASSERT_NE(ledger.Find("\\Settings", "ListenPort"), nullptr);
    EXPECT_EQ(ledger.Find("\\Settings", "ListenPort")->inFile, "");

    // A save: the file now holds what the program holds.
    ledger.Record("\\Settings", "ListenPort", DwordValueForm(2121));
    EXPECT_FALSE(ledger.MustWrite("\\Settings", "ListenPort", DwordValueForm(2121)));
    EXPECT_TRUE(ledger.MustWrite("\\Settings", "ListenPort", held));
    EXPECT_EQ(ledger.Find("\\Settings", "ListenPort")->inFile, DwordValueForm(2121));
}

TEST(WriteBackLedger, AForgottenKeyIsWrittenWholeAgainAndNoOtherKeyIs) {
    WriteBackLedger ledger;
    const std::string held = TextValueForm("10.0.0.1");
    // One key's name begins another's: forgetting the first leaves the second.
    for (const char* key : {"10.0.0.1", "10.0.0.10"}) {
        ledger.Record(key, "PASVAddress", held);
        ledger.Record(key, "ListenPort", DwordValueForm(21));
    }
    ledger.ForgetKey("10.0.0.1");
    EXPECT_TRUE(ledger.MustWrite("10.0.0.1", "PASVAddress", held));
    EXPECT_TRUE(ledger.MustWrite("10.0.0.1", "ListenPort", DwordValueForm(21)));
    EXPECT_FALSE(ledger.MustWrite("10.0.0.10", "PASVAddress", held));
    EXPECT_FALSE(ledger.MustWrite("10.0.0.10", "ListenPort", DwordValueForm(21)));
}
