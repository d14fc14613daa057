/*
 * Tests the interface list and the storage of per-address interface values. CInterfaceList hands
 * out ids from a counter that is never reset, finds records by id or by case-insensitive address,
 * and keeps a removed record with open connections until its count ends. ReserveConnection checks
 * the limit and counts in one step, returning a CConnectionSlot whose place is given back on
 * release or destruction. The InterfaceValues fixture points the process registry at files in a
 * temp directory and sets default-interface settings, so LoadInterfaceValues, SaveInterfaceValues
 * and DeleteInterfaceValues can be checked against known fallbacks, a golden file and a log
 * capture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/Logging.h"
#include "server/interfaces/InterfaceValues.h"
#include "server/interfaces/Interfaces.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

// Adds a record with address to list; returns it.
CInterfaceRecord* AddRecord(CInterfaceList& list, const char* address) {
    // The raw pointer is taken before ownership moves into the list; it stays usable while the
    // list keeps the record, and tests use it to set fields directly.
    auto record = std::make_unique<CInterfaceRecord>();
    record->SetAddress(address);
    CInterfaceRecord* added = record.get();
    list.Add(std::move(record));
    return added;
}

// Collects m_address in list order, so one comparison checks both which records remain and the
// order they keep.
std::vector<std::string> Addresses(const CInterfaceList& list) {
    std::vector<std::string> addresses;
    for (const auto& record : list.Records()) addresses.push_back(record->m_address);
    return addresses;
}

}  // namespace

// Ids come from a counter that DeleteAll does not reset: first, first + 1, then first + 2 after
// emptying. -1 and a deleted id both fail to match.
TEST(InterfaceList, IdsKeepRisingAcrossEmptyingsAndMinusOneNamesNothing) {
    CInterfaceList list;
    const int first = AddRecord(list, "127.0.0.1")->GetId();
    EXPECT_GE(first, 0);
    EXPECT_EQ(AddRecord(list, "127.0.0.2")->GetId(), first + 1);
    list.DeleteAll();
    EXPECT_TRUE(list.Records().empty());
    EXPECT_EQ(AddRecord(list, "127.0.0.1")->GetId(), first + 2);  // never reused

    CInterfaceRecord* found = nullptr;
    EXPECT_FALSE(list.FindById(-1, &found));
    EXPECT_FALSE(list.FindById(first, &found));
    // Neither failed lookup wrote to the out parameter, so it is still null.
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(list.FindById(first + 2, &found));
}

TEST(InterfaceList, FindByNameIgnoresLetterCase) {
    CInterfaceList list;
    CInterfaceRecord* record = AddRecord(list, "fe80::Ab");
    CInterfaceRecord* found = nullptr;
    // The match ignores case but must cover the whole string: "fe80::a" is only a prefix and is
    // not found.
    ASSERT_TRUE(list.FindByName("FE80::aB", &found));
    EXPECT_EQ(found, record);
    EXPECT_FALSE(list.FindByName("fe80::a", &found));
}

TEST(InterfaceList, RemovalWaitsForOpenConnectionsAndKeepsTheOthersInOrder) {
    CInterfaceList list;
    AddRecord(list, "10.0.0.1");
    CInterfaceRecord* busy = AddRecord(list, "10.0.0.2");
    CInterfaceRecord* idle = AddRecord(list, "10.0.0.3");
    AddRecord(list, "10.0.0.4");
    // Adds the delta to the record found by id, taking its count from 0 to 2.
    ASSERT_TRUE(list.AdjustConnectionCount(busy->GetId(), 2));

    list.Remove(idle);
    EXPECT_EQ(Addresses(list), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.4"}));

    const int busyId = busy->GetId();
    list.Remove(busy);
    CInterfaceRecord* found = nullptr;
    ASSERT_TRUE(list.FindById(busyId, &found));  // its connections end their count on it
    EXPECT_EQ(found->m_pendingDelete, 1);
    EXPECT_TRUE(list.AdjustConnectionCount(busyId, -1));
    EXPECT_EQ(found->m_connectionCount.load(), 1);
}

// A reservation succeeds only while count < limit and raises the count in the same call. A limit
// of 0, a pending-delete record and an unknown id are all refused. The threaded part checks that
// the combined check and increment cannot be overrun.
TEST(InterfaceList, ReservingAConnectionChecksTheLimitAndCountsInOneStep) {
    CInterfaceList list;
    CInterfaceRecord* record = AddRecord(list, "10.0.0.1");
    record->m_connectionLimit = 2;
    CInterfaceRecord* closed = AddRecord(list, "10.0.0.2");
    closed->m_connectionLimit = 0;
    CInterfaceRecord* removed = AddRecord(list, "10.0.0.3");
    removed->m_connectionLimit = 5;
    removed->m_connectionCount = 1;
    // The count of 1 makes Remove keep this record as pending delete. Its limit of 5 would
    // otherwise admit.
    list.Remove(removed);

    CConnectionSlot first = list.ReserveConnection(record->GetId());
    CConnectionSlot second = list.ReserveConnection(record->GetId());
    EXPECT_TRUE(first && second);
    // With count 2 and limit 2 the third call is refused, and the count is not raised.
    EXPECT_FALSE(list.ReserveConnection(record->GetId())) << "the limit holds";
    EXPECT_EQ(record->m_connectionCount.load(), 2);
    EXPECT_FALSE(list.ReserveConnection(closed->GetId())) << "a limit of 0 admits nobody";
    EXPECT_FALSE(list.ReserveConnection(removed->GetId())) << "a removed interface admits nobody";
    EXPECT_FALSE(list.ReserveConnection(-1));

    // Gives back the place held by first: count 2 -> 1.
    first.ReleasePlace();
    EXPECT_EQ(record->m_connectionCount.load(), 1);
    // The slot returned here is a temporary destroyed at the end of the statement. The count goes
    // 1 -> 2 -> 1, as the next line checks.
    EXPECT_TRUE(list.ReserveConnection(record->GetId())) << "a place given back is free again";
    EXPECT_EQ(record->m_connectionCount.load(), 1);  // that slot went at once

    // Many threads at once never pass the limit.
    record->m_connectionLimit = 50;
    // second still holds one place, so with a limit of 50 only 49 of the 400 attempts can succeed,
    // and the count stops at exactly 50.
    std::vector<CConnectionSlot> slots(400);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t writes only indices t, t + 4, t + 8 and so on, so no two threads touch the
            // same element and the vector needs no lock.
            for (size_t i = t; i < 400; i += 4) slots[i] = list.ReserveConnection(record->GetId());
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::count_if(slots.begin(), slots.end(), [](auto& slot) { return bool(slot); }), 49);
    EXPECT_EQ(record->m_connectionCount.load(), 50);
    // Destroying the 49 slots gives back their places (50 -> 1). Releasing second then brings the
    // count to 0.
    slots.clear();
    second.ReleasePlace();
    EXPECT_EQ(record->m_connectionCount.load(), 0);
}

// A removed record that still has a connection stays in the list, but FindByName and
// CopyInterfaces skip it. Adding the same address again creates a separate record with a new id,
// and it is the only one copied.
TEST(InterfaceList, ARemovedInterfaceWithConnectionsDoesNotHideItsAddress) {
    CInterfaceList list;
    CInterfaceRecord* old = AddRecord(list, "10.0.0.2");
    old->m_connectionCount = 1;
    list.Remove(old);

    CInterfaceRecord* found = nullptr;
    EXPECT_FALSE(list.FindByName("10.0.0.2", &found));
    EXPECT_TRUE(list.CopyInterfaces().empty());  // the refresh will add the address again

    CInterfaceRecord* back = AddRecord(list, "10.0.0.2");
    ASSERT_TRUE(list.FindByName("10.0.0.2", &found));
    EXPECT_EQ(found, back);
    std::vector<CInterfaceMsg> copies = list.CopyInterfaces();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].GetInterfaceId(), back->GetId());
}

// Each record field set here must reach the matching CInterfaceMsg getter. The record has no
// status of its own, so every copy carries kStatusNone.
TEST(InterfaceList, CopiesCarryEveryOptionAndTheCount) {
    CInterfaceList list;
    CInterfaceRecord* record = AddRecord(list, "192.0.2.7");
    record->m_pasvAddress = CIPAddress("203.0.113.1");
    record->SetPassiveDNS("ftp.example.org");
    record->m_passiveMode = CInterfaceMsg::kPassiveDNS;
    record->m_interfaceActive = 1;
    record->m_requiresSecureControl = 1;
    record->m_requiresSecureData = 1;
    record->m_isUserSpecified = 1;
    record->m_allowLogin = 0;
    record->m_dontUseExternalIPForLocal = false;
    record->m_listenPort = 2121;
    record->m_connectionLimit = 9;
    record->m_connectionCount = 4;

    std::vector<CInterfaceMsg> copies = list.CopyInterfaces();
    ASSERT_EQ(copies.size(), 1u);
    const CInterfaceMsg& copy = copies[0];
    EXPECT_EQ(copy.GetAddress().ToString(), "192.0.2.7");
    EXPECT_EQ(copy.GetInterfaceId(), record->GetId());
    EXPECT_EQ(copy.GetPASVAddress().ToString(), "203.0.113.1");
    EXPECT_EQ(copy.GetPassiveDNS(), "ftp.example.org");
    EXPECT_EQ(copy.GetPassiveMode(), CInterfaceMsg::kPassiveDNS);
    EXPECT_EQ(copy.GetInterfaceActive(), 1);
    EXPECT_EQ(copy.GetRequiresSecureControl(), 1);
    EXPECT_EQ(copy.GetRequiresSecureData(), 1);
    EXPECT_EQ(copy.GetIsUserSpecified(), 1);
    EXPECT_EQ(copy.GetAllowLogin(), 0);
    EXPECT_FALSE(copy.GetDontUseExternalIPForLocal());
    EXPECT_EQ(copy.GetListenPort(), 2121u);
    EXPECT_EQ(copy.GetConnectionLimit(), 9u);
    EXPECT_EQ(copy.GetConnectionCount(), 4);
    EXPECT_EQ(copy.GetStatus(), CInterfaceMsg::kStatusNone);
}

TEST(UserSpecifiedInterfaces, EachEntryEndsWithANewline) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
        bool complete;
    };
    const Case cases[] = {
        {"", {}, true},
        {"10.0.0.3\n", {"10.0.0.3"}, true},
        {"10.0.0.3\n 10.0.0.4 \n", {"10.0.0.3", "10.0.0.4"}, true},
        {"10.0.0.3\n10.0.0.4", {"10.0.0.3"}, true},       // no newline: ignored
        {"10.0.0.3\n\n10.0.0.4\n", {"10.0.0.3"}, false},  // an empty entry ends the list
        {"10.0.0.3\n" + std::string(128, '1') + "\n10.0.0.4\n", {"10.0.0.3"}, false},
        // SECURITY: no other text than an IPv4 address names a key or reaches a reply.
        {"10.0.0.3\nftp\\..\\Settings\n10.0.0.4\n", {"10.0.0.3", "10.0.0.4"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // out starts with a sentinel. The parser must append, so the sentinel stays at index 0 and
        // parsed entries are read from index 1.
        std::vector<CIPAddress> out{CIPAddress("127.0.0.1")};
        EXPECT_EQ(ParseUserSpecifiedInterfaces(out, c.text.c_str()), c.complete);
        std::vector<std::string> entries;
        for (size_t i = 1; i < out.size(); ++i) entries.push_back(out[i].ToString());
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(out.front().ToString(), "127.0.0.1");  // appended to
    }
}

namespace {

// Redirects both registry roots to files in a temp directory so saves land there. The constructor
// and destructor clear the detected WAN address so it cannot carry between tests. The
// default-interface settings give known fallbacks: port 2121, limit 5, passive-address mode,
// secure control 1, a passive DNS name and a PASV address.
class InterfaceValues : public ::testing::Test {
protected:
    InterfaceValues() {
        ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, m_temp.Path() / "registry.reg");
        ProcessRegistry().SetRootFile(HKEY_CURRENT_USER, m_temp.Path() / "user.reg");
        SetDetectedWANAddress(CIPAddress());
        m_settings.Set(NumberSetting::ListenPort, 2121);
        m_settings.Set(NumberSetting::ConnectionLimit, 5);
        m_settings.Set(NumberSetting::PassiveMode, CInterfaceMsg::kPassiveAddress);
        m_settings.Set(NumberSetting::RequiresSecureControl, 1);
        m_settings.Set(TextSetting::PassiveDNS, "ftp.example.org");
        m_settings.SetPASVAddress(CIPAddress("198.51.100.1"));
    }
    ~InterfaceValues() override { SetDetectedWANAddress(CIPAddress()); }

    // Builds a message with only its address set and fills every other value from the address's
    // stored values or, where none is stored, from m_settings.
    CInterfaceMsg Load(const char* address) {
        CInterfaceMsg interface;
        interface.SetAddress(CIPAddress(address));
        LoadInterfaceValues(interface, m_settings);
        return interface;
    }

    TempDir m_temp;
    CSettings m_settings;
};

}  // namespace

TEST_F(InterfaceValues, MissingValuesComeFromTheDefaultInterfaceSettings) {
    CInterfaceMsg interface = Load("10.0.0.8");
    EXPECT_EQ(interface.GetListenPort(), 2121u);
    EXPECT_EQ(interface.GetConnectionLimit(), 5u);
    EXPECT_EQ(interface.GetPassiveMode(), CInterfaceMsg::kPassiveAddress);
    EXPECT_EQ(interface.GetPASVAddress().ToString(), "198.51.100.1");
    EXPECT_EQ(interface.GetPassiveDNS(), "ftp.example.org");
    EXPECT_EQ(interface.GetRequiresSecureControl(), 1);
    EXPECT_EQ(interface.GetRequiresSecureData(), 0);
    EXPECT_EQ(interface.GetInterfaceActive(), 1);
    EXPECT_EQ(interface.GetAllowLogin(), 1);
    EXPECT_EQ(interface.GetIsUserSpecified(), 0);
    EXPECT_TRUE(interface.GetDontUseExternalIPForLocal());
    EXPECT_EQ(interface.GetInterfaceId(), -1);  // not touched
}

// A full save then load round-trips every value. The id is copied across first because the load
// leaves it untouched, and equality would otherwise depend on it. Deleting the subkey returns the
// address to the fallbacks.
TEST_F(InterfaceValues, SavedValuesLoadBackUnderTheirAddress) {
    CInterfaceMsg saved;
    saved.SetAddress(CIPAddress("10.0.0.7"));
    saved.SetListenPort(990);
    saved.SetConnectionLimit(3);
    saved.SetPASVAddress(CIPAddress("203.0.113.2"));
    saved.SetPassiveMode(CInterfaceMsg::kPassiveDNS);
    saved.SetInterfaceActive(0);
    saved.SetAllowLogin(0);
    saved.SetIsUserSpecified(1);
    saved.SetRequiresSecureControl(0);
    saved.SetRequiresSecureData(1);
    saved.SetPassiveDNS("ftp.example.net");
    saved.SetDontUseExternalIPForLocal(false);
    ASSERT_TRUE(SaveInterfaceValues(saved));

    CInterfaceMsg loaded = Load("10.0.0.7");
    saved.SetInterfaceId(loaded.GetInterfaceId());
    EXPECT_TRUE(loaded == saved);
    EXPECT_EQ(Load("10.0.0.8").GetListenPort(), 2121u);  // each address has its own

    EXPECT_TRUE(DeleteInterfaceValues(CIPAddress("10.0.0.7")));
    EXPECT_EQ(Load("10.0.0.7").GetListenPort(), 2121u);  // back to the defaults
}

// The subkey another version of the program reads: each value's name, type and place.
TEST_F(InterfaceValues, AnInterfaceIsWrittenInItsFixedOrderAndForm) {
    // The file is compared byte for byte with the golden file. Any change to a value's name, type
    // or write order in SaveInterfaceValues shows up here.
    CInterfaceMsg saved = Load("10.0.0.7");
    // Saved without a load of its own, every value is written.
    ASSERT_TRUE(DeleteInterfaceValues(CIPAddress("10.0.0.7")));
    saved.SetConnectionLimit(3);
    saved.SetIsUserSpecified(1);
    ASSERT_TRUE(SaveInterfaceValues(saved));
    EXPECT_EQ(ReadFileBytes(m_temp.Path() / "registry.reg"),
              ReadFileBytes(std::filesystem::path(VINTRELL_TEST_DATA_DIR) /
                            "InterfaceValues.golden.reg"));
}

// What nobody changed for an interface stays as the file holds it: an administrator's edit, or
// no value, which goes on following the default interface's setting.
TEST_F(InterfaceValues, ASaveWritesOnlyWhatChangedSinceTheLoad) {
    // Between the load and the save, a separate store writes RequiresSecureData into the same
    // file. The save changes only the connection limit: it writes that value, leaves the edit
    // alone and writes no ListenPort. So a later change of the default port to 2200 still shows
    // through.
    CInterfaceMsg interface = Load("10.0.0.7");
    {
        // A second RegistryStore on the same file stands in for an outside writer. Its key is
        // closed before the save so its write is already in the file.
        RegistryStore editor;  // another process
        editor.SetRootFile(HKEY_LOCAL_MACHINE, m_temp.Path() / "registry.reg");
        CRegistryKey key(editor);
        std::string subkey;
        SplitRegistryPath(std::string(kServerRegistryKey) + "\\10.0.0.7", subkey);
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, subkey.c_str()), ERROR_SUCCESS);
        EXPECT_EQ(key.SetDWORDValue("RequiresSecureData", 1), ERROR_SUCCESS);
        EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    }
    interface.SetConnectionLimit(3);
    ASSERT_TRUE(SaveInterfaceValues(interface));

    m_settings.Set(NumberSetting::ListenPort, 2200);
    CInterfaceMsg loaded = Load("10.0.0.7");
    EXPECT_EQ(loaded.GetConnectionLimit(), 3u);    // changed, so written
    EXPECT_EQ(loaded.GetRequiresSecureData(), 1);  // the edit stands
    EXPECT_EQ(loaded.GetListenPort(), 2200u);      // still the default interface's
}

// SECURITY: a hand-edited number that would wrap where it is used is not taken.
TEST_F(InterfaceValues, OutOfRangeNumbersTakeTheDefaultInterfaceValuesWithAWarning) {
    // ListenPort 0, ConnectionLimit 0x80000000 and a 255-character PassiveDNS are each rejected in
    // favour of the default-interface setting, with one warning line apiece, three lines in all.
    // RequiresSecureData has no range check, so 7 is taken as stored.
    CRegistryKey key;
    std::string subkey;
    SplitRegistryPath(std::string(kServerRegistryKey) + "\\10.0.0.7", subkey);
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, subkey.c_str()), ERROR_SUCCESS);
    key.SetDWORDValue("ListenPort", 0);
    key.SetDWORDValue("ConnectionLimit", 0x80000000);
    key.SetDWORDValue("RequiresSecureData", 7);
    key.SetStringValue("PassiveDNS", std::string(255, 'd').c_str());
    ASSERT_EQ(key.Close(), ERROR_SUCCESS);
    LogCapture log(ServerLogger());
    CInterfaceMsg loaded = Load("10.0.0.7");
    EXPECT_EQ(loaded.GetListenPort(), 2121u);
    EXPECT_EQ(loaded.GetConnectionLimit(), 5u);
    EXPECT_EQ(loaded.GetRequiresSecureData(), 7);  // any number is taken
    EXPECT_EQ(loaded.GetPassiveDNS(), "ftp.example.org");
    for (const char* name : {"ListenPort", "ConnectionLimit", "PassiveDNS"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(log.Contains(std::string("WARN Registry value ") + kServerRegistryKey +
                                 "\\10.0.0.7\\" + name + " is"))
            << log.Text();
    }
    EXPECT_EQ(log.Lines().size(), 3u) << log.Text();
}

TEST_F(InterfaceValues, AnAutomaticInterfaceAnnouncesTheDetectedWANAddress) {
    CInterfaceMsg stored;
    stored.SetAddress(CIPAddress("10.0.0.7"));
    stored.SetPASVAddress(CIPAddress("203.0.113.2"));
    ASSERT_TRUE(SaveInterfaceValues(stored));
    SetDetectedWANAddress(CIPAddress("203.0.113.9"));
    EXPECT_EQ(Load("10.0.0.7").GetPASVAddress().ToString(), "203.0.113.2");  // server mode 1
    m_settings.Set(NumberSetting::PassiveMode, CInterfaceMsg::kPassiveAuto);
    EXPECT_EQ(Load("10.0.0.7").GetPASVAddress().ToString(), "203.0.113.9");
    EXPECT_EQ(Load("10.0.0.8").GetPASVAddress().ToString(), "203.0.113.9");
}

TEST_F(InterfaceValues, OnlyAnIPv4AddressNamesAKey) {
    for (const char* address : {"..", "10.0.0.7\\..\\Settings", "10.0.0.256", "host.example"}) {
        SCOPED_TRACE(address);
        CInterfaceMsg interface;
        interface.SetAddress(CIPAddress(address));
        interface.SetListenPort(990);
        EXPECT_FALSE(SaveInterfaceValues(interface));
        EXPECT_EQ(Load(address).GetListenPort(), 2121u);
        EXPECT_FALSE(DeleteInterfaceValues(CIPAddress(address)));
    }
    EXPECT_FALSE(RegistryKeyExists((std::string(kServerRegistryKey) + "\\10.0.0.7").c_str()));
}
