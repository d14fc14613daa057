/*
 * Tests CInterfaceList and ParseUserSpecifiedInterfaces. Records go into the list through
 * AddRecord, get ids that keep rising and are never reused, and can be found by id or by address
 * regardless of letter case. Removing a record with open connections only marks it pending delete.
 * It stays findable by id, so its connections can still lower its count, but name lookup and
 * CopyInterfaces skip it, so the same address can be added again. CopyInterfaces turns each
 * visible record into a CInterfaceMsg that carries every option and the connection count.
 */
#include <gtest/gtest.h>

#include <vector>

#include "server/InterfaceValues.h"
#include "server/Interfaces.h"

namespace {

// Adds a record with address to list; returns it.
CInterfaceRecord* AddRecord(CInterfaceList& list, const char* address) {
    auto record = std::make_unique<CInterfaceRecord>();
    record->SetAddress(address);
    // The pointer is taken before the move: afterwards the unique_ptr is empty and the list owns
    // the record.
    CInterfaceRecord* added = record.get();
    list.Add(std::move(record));
    return added;
}

std::vector<std::string> Addresses(const CInterfaceList& list) {
    std::vector<std::string> addresses;
    // Addresses are collected in list order, so tests can check the order that removals leave.
    for (const auto& record : list.Records()) addresses.push_back(record->m_address);
    return addresses;
}

}  // namespace

TEST(InterfaceList, IdsKeepRisingAcrossEmptyingsAndMinusOneNamesNothing) {
    CInterfaceList list;
    // Only a non-negative first id is assumed, not a particular starting value.
    const int first = AddRecord(list, "127.0.0.1")->GetId();
    EXPECT_GE(first, 0);
    EXPECT_EQ(AddRecord(list, "127.0.0.2")->GetId(), first + 1);
    list.DeleteAll();
    EXPECT_TRUE(list.Records().empty());
    // The ids go first, first + 1, then first + 2 after DeleteAll, so the emptied list still
    // remembers the last id it gave out.
    EXPECT_EQ(AddRecord(list, "127.0.0.1")->GetId(), first + 2);  // never reused

    CInterfaceRecord* found = nullptr;
    // -1 never names a record, and the id of a deleted record is not found either.
    EXPECT_FALSE(list.FindById(-1, &found));
    EXPECT_FALSE(list.FindById(first, &found));
    // A failed lookup leaves the out pointer as it was.
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(list.FindById(first + 2, &found));
}

TEST(InterfaceList, FindByNameIgnoresLetterCase) {
    CInterfaceList list;
    CInterfaceRecord* record = AddRecord(list, "fe80::Ab");
    CInterfaceRecord* found = nullptr;
    ASSERT_TRUE(list.FindByName("FE80::aB", &found));
    EXPECT_EQ(found, record);
    // The whole address must match; a shorter prefix does not.
    EXPECT_FALSE(list.FindByName("fe80::a", &found));
}

TEST(InterfaceList, RemovalWaitsForOpenConnectionsAndKeepsTheOthersInOrder) {
    CInterfaceList list;
    AddRecord(list, "10.0.0.1");
    CInterfaceRecord* busy = AddRecord(list, "10.0.0.2");
    CInterfaceRecord* idle = AddRecord(list, "10.0.0.3");
    AddRecord(list, "10.0.0.4");
    // busy now has 2 open connections, so its removal must wait.
    ASSERT_TRUE(list.AdjustConnectionCount(busy->GetId(), 2));

    // idle has no connections and is removed at once; the other three keep their order.
    list.Remove(idle);
    EXPECT_EQ(Addresses(list), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.4"}));

    const int busyId = busy->GetId();
    list.Remove(busy);
    CInterfaceRecord* found = nullptr;
    // The removed busy record is still found by id and flagged pending delete; lowering its count
    // from 2 by 1 leaves 1.
    ASSERT_TRUE(list.FindById(busyId, &found));  // its connections end their count on it
    EXPECT_EQ(found->m_pendingDelete, 1);
    EXPECT_TRUE(list.AdjustConnectionCount(busyId, -1));
    EXPECT_EQ(found->m_connectionCount.load(), 1);
}

TEST(InterfaceList, ARemovedInterfaceWithConnectionsDoesNotHideItsAddress_Issue9) {
    CInterfaceList list;
    CInterfaceRecord* old = AddRecord(list, "10.0.0.2");
    // One open connection is enough to make Remove only mark the record.
    old->m_connectionCount = 1;
    list.Remove(old);

    CInterfaceRecord* found = nullptr;
    EXPECT_FALSE(list.FindByName("10.0.0.2", &found));
    // The pending record is left out of the copies, so a refresh sees the address as missing.
    EXPECT_TRUE(list.CopyInterfaces().empty());  // the refresh will add the address again

    CInterfaceRecord* back = AddRecord(list, "10.0.0.2");
    ASSERT_TRUE(list.FindByName("10.0.0.2", &found));
    // Name lookup finds the new record, not the pending one with the same address.
    EXPECT_EQ(found, back);
    std::vector<CInterfaceMsg> copies = list.CopyInterfaces();
    ASSERT_EQ(copies.size(), 1u);
    // The single copy carries the new record's id.
    EXPECT_EQ(copies[0].GetInterfaceId(), back->GetId());
}

TEST(InterfaceList, CopiesCarryEveryOptionAndTheCount) {
    CInterfaceList list;
    CInterfaceRecord* record = AddRecord(list, "192.0.2.7");
    // Each field gets a value that the checks below compare, so any field that is not copied shows
    // up as a failure.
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
    // The status of a copy is not taken from the record; it is kStatusNone.
    EXPECT_EQ(copy.GetStatus(), CInterfaceMsg::kStatusNone);
}

TEST(UserSpecifiedInterfaces, EachEntryEndsWithANewline) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
        bool complete;
    };
    // complete is what the parser returns: false once an empty entry, an over-long entry or text
    // that is not an address is met. Text after the last newline is dropped with no failure.
    const Case cases[] = {
        {"", {}, true},
        {"10.0.0.3\n", {"10.0.0.3"}, true},
        {"10.0.0.3\n 10.0.0.4 \n", {"10.0.0.3", "10.0.0.4"}, true},
        {"10.0.0.3\n10.0.0.4", {"10.0.0.3"}, true},         // no newline: ignored
        {"10.0.0.3\n\n10.0.0.4\n", {"10.0.0.3"}, false},    // an empty entry ends the list
        {"10.0.0.3\n" + std::string(128, '1') + "\n10.0.0.4\n", {"10.0.0.3"}, false},
        // SECURITY: no other text than an IPv4 address names a key or reaches a reply.
        {"10.0.0.3\nftp\\..\\Settings\n10.0.0.4\n", {"10.0.0.3", "10.0.0.4"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // out starts with one address to show that parsed entries are appended after it, not put
        // in its place; the entries are read from index 1.
        std::vector<CIPAddress> out{CIPAddress("127.0.0.1")};
        EXPECT_EQ(ParseUserSpecifiedInterfaces(out, c.text.c_str()), c.complete);
        std::vector<std::string> entries;
        for (size_t i = 1; i < out.size(); ++i) entries.push_back(out[i].ToString());
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(out.front().ToString(), "127.0.0.1");  // appended to
    }
}
