// The status page's operations on one interface: a copy of the record found by id, and the
// AllowLogin flag stored on it; two records with one address stay apart.

#include <gtest/gtest.h>

#include <memory>

#include "server/core/Server.h"
#include "server/interfaces/Interfaces.h"

namespace {

class ServerInterfaceOperationsTest : public ::testing::Test {
protected:
    void TearDown() override { CInterfaceList::DeleteInstance(); }

    // A record of address with port, added to the registry; its id.
    int AddRecord(const char* address, unsigned port) {
        auto record = std::make_unique<CInterfaceRecord>();
        record->SetAddress(address);
        record->m_listenPort = port;
        const int id = record->GetId();
        CInterfaceList& interfaces = CInterfaceList::GetInstance();
        auto lock = interfaces.Lock();
        interfaces.Add(std::move(record));
        return id;
    }

    CServer m_server;
};

}  // namespace

TEST_F(ServerInterfaceOperationsTest, EachRecordIsFoundByItsOwnIdEvenWithOneAddress) {
    const int host = AddRecord("127.0.0.1", 2121);
    const int added = AddRecord("127.0.0.1", 2122);
    CInterfaceMsg copy;
    ASSERT_TRUE(m_server.GetInterface(added, copy));
    EXPECT_EQ(copy.GetInterfaceId(), added);
    EXPECT_EQ(copy.GetListenPort(), 2122u);
    ASSERT_TRUE(m_server.GetInterface(host, copy));
    EXPECT_EQ(copy.GetListenPort(), 2121u);

    EXPECT_TRUE(m_server.SetInterfaceAllowLogin(added, false));
    ASSERT_TRUE(m_server.GetInterface(added, copy));
    EXPECT_EQ(copy.GetAllowLogin(), 0);
    ASSERT_TRUE(m_server.GetInterface(host, copy));
    EXPECT_EQ(copy.GetAllowLogin(), 1);
    EXPECT_TRUE(m_server.SetInterfaceAllowLogin(added, true));
    ASSERT_TRUE(m_server.GetInterface(added, copy));
    EXPECT_EQ(copy.GetAllowLogin(), 1);
}

TEST_F(ServerInterfaceOperationsTest, AnUnknownIdChangesNothing) {
    const int id = AddRecord("127.0.0.1", 2121);
    CInterfaceMsg copy;
    copy.SetListenPort(7);
    EXPECT_FALSE(m_server.GetInterface(id + 1, copy));
    EXPECT_FALSE(m_server.GetInterface(-1, copy));
    EXPECT_EQ(copy.GetListenPort(), 7u);
    EXPECT_FALSE(m_server.SetInterfaceAllowLogin(id + 1, false));
    ASSERT_TRUE(m_server.GetInterface(id, copy));
    EXPECT_EQ(copy.GetAllowLogin(), 1);
}
