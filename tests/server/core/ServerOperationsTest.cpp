// The server's operations as the administration front ends call them: users, blocking,
// listener requests, and all of them from other threads while clients come and go.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Messages.h"
#include "foundation/logging/Logging.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/UsersChanges.h"

using namespace std::chrono_literals;

namespace {

// The users and block-list operations of a server started in a temporary home, called from
// another thread than the server's, as remote administration calls them.
class ServerUsersTest : public ServerFixture {
protected:
    CServer& Server() { return CServer::GetInstance(); }

    // Fails the test unless the lookup reports 1, and returns the record it filled.
    CProfileRecord User(const std::string& name) {
        CProfileRecord user;
        EXPECT_EQ(Server().GetUserInformation(name, user), 1) << name;
        return user;
    }
    std::list<std::string> Names() {
        std::list<std::string> names;
        EXPECT_EQ(Server().GetUserList(names), 1);
        return names;
    }
};

// A server that was never initialised: it has no listener.
class ServerWithoutListenerTest : public ::testing::Test {
protected:
    CServer m_server;
};

const std::string kTooLong(200, 'n');

}  // namespace

TEST_F(ServerUsersTest, AddUserAddsOrReplacesInAnyLetterCase) {
    ASSERT_EQ(AddUser(Server(), "Ann", "pw1", 0, 3, 1, 0), 1);
    // The lowercase "ann" finds the user added as "Ann".
    ASSERT_EQ(AddRoot(Server(), "ann", "/", "/srv/ann", 0x3F), 1);
    {
        // A session logged in as Ann.
        std::lock_guard lock(CProfiles::GetInstance().GetLock());
        CProfileRecord ann = User("ann");
        ann.SetCurrentLogins(1);
        CProfiles::GetInstance().SetUser(ann);
    }
    ASSERT_EQ(AddUser(Server(), "ANN", "pw2", 1, 5, 0, 1), 1);
    EXPECT_EQ(Names(), std::list<std::string>{"ANN"});
    const CProfileRecord replaced = User("Ann");
    EXPECT_TRUE(replaced.GetPasswordDigest() == *ComputeSha1("pw2"));
    EXPECT_TRUE(replaced.IsAnonymous());
    EXPECT_TRUE(replaced.IsDisabled());
    EXPECT_FALSE(replaced.HasSimpleDirectories());
    EXPECT_EQ(replaced.GetMaxLogins(), 5);
    EXPECT_TRUE(replaced.GetDirectories().empty());
    // The live session still counts against the new record's limit.
    EXPECT_EQ(replaced.GetCurrentLogins(), 1);
}

// Failures are reported, never "1".
TEST_F(ServerUsersTest, AddAndDeleteUserReportFailure) {
    EXPECT_EQ(AddUser(Server(), kTooLong, "pw", 0, -1, 0, 0), 0);
    EXPECT_EQ(AddUser(Server(), "max", "pw", 0, 40000, 0, 0), 0);
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(DeleteUser(Server(), "nobody"), 0);
    ASSERT_EQ(AddUser(Server(), "bob", "pw", 0, -1, 0, 0), 1);
    // Deleting is case-insensitive, so "BOB" removes "bob".
    EXPECT_EQ(DeleteUser(Server(), "BOB"), 1);
    EXPECT_TRUE(Names().empty());
}

// A root's folder is an absolute path, whatever the working directory of the run; one that is
// not is refused with its reason, and the user keeps the roots it had. A path that is absolute is
// kept as the administrator gave it.
TEST_F(ServerUsersTest, ARootPathMustBeAnAbsoluteFolderAndIsKeptAsGiven) {
    ASSERT_EQ(AddUser(Server(), "carol", "pw", 0, -1, 0, 0), 1);
    ASSERT_EQ(AddRoot(Server(), "carol", "kept", "/srv/kept", 1), 1);
    const struct {
        const char* name;
        std::string path;
        const char* why;
    } refused[] = {
        {"empty", "", "Physical path is empty"},
        {"relative", "srv/pub", "Physical path is not absolute"},
        {"dot relative", "./pub", "Physical path is not absolute"},
        {"parent relative", "../pub", "Physical path is not absolute"},
        {"home shorthand", "~/pub", "Physical path is not absolute"},
        {"Windows drive", "C:\\ftp\\pub", "Physical path is not absolute"},
        {"NUL inside", std::string("/srv/pub\0/etc", 13), "Physical path contains a NUL byte"},
        {"NUL first", std::string("\0/srv", 5), "Physical path contains a NUL byte"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // The verdict carries the kind of refusal, a reason and the subject. Here the subject must
        // echo the refused path byte for byte, embedded NULs included.
        const UsersVerdict verdict = AddRootVerdict(Server(), "carol", "pub", c.path, 1);
        EXPECT_TRUE(verdict.IsRefused(UsersVerdict::Refusal::BadValue));
        // rfind with position 0 only matches at the start, so this checks that the reason begins
        // with the expected text.
        EXPECT_EQ(verdict.reason.rfind(c.why, 0), 0u) << verdict.reason;
        EXPECT_EQ(verdict.subject, c.path);
        const std::vector<CVirtualDirectory> roots = User("carol").GetDirectories();
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_EQ(roots[0].GetPath(), "/srv/kept");
    }
    // Refused before the user is looked up: an unknown user's refusal says why too.
    EXPECT_EQ(AddRootVerdict(Server(), "nobody", "pub", "pub", 1)
                  .reason.rfind("Physical path is not absolute", 0),
              0u);

    // None of these paths is normalised. A trailing slash, a doubled slash, ".." and a space all
    // come back unchanged. Each add reuses the name "pub", so it replaces the root from the
    // previous pass.
    for (const std::string path : {"/", "/srv/pub/", "/srv//pub", "/srv/../srv/pub", "/srv/a b"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(AddRoot(Server(), "carol", "pub", path, 1), 1);
        CVirtualDirectory stored;
        ASSERT_TRUE(User("carol").GetDirectory("pub", stored));
        EXPECT_EQ(stored.GetPath(), path);
    }
}

TEST_F(ServerUsersTest, RootsAreAddedReplacedAndRemovedOnKnownUsersOnly) {
    ASSERT_EQ(AddUser(Server(), "carol", "pw", 0, -1, 0, 0), 1);
    EXPECT_EQ(AddRoot(Server(), "nobody", "/", "/srv", 1), 0);
    EXPECT_EQ(DeleteRoot(Server(), "nobody", "/"), 0);
    EXPECT_EQ(AddRoot(Server(), "carol", "/pub", "/srv/pub", 1), 1);
    // "/PUB" matches "/pub" regardless of case and replaces it, taking the new name, path and
    // flags, so only one root remains.
    EXPECT_EQ(AddRoot(Server(), "carol", "/PUB", "/srv/other", 3), 1);
    // A 301-character physical path is refused, and the existing root stays.
    EXPECT_EQ(AddRoot(Server(), "carol", "/long", "/" + std::string(300, 'p'), 1), 0);
    std::vector<CVirtualDirectory> roots = User("carol").GetDirectories();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].GetName(), "/PUB");
    EXPECT_EQ(roots[0].GetPath(), "/srv/other");
    // Deleting by the old spelling "/pub" removes the root now named "/PUB".
    EXPECT_EQ(DeleteRoot(Server(), "carol", "/pub"), 1);
    EXPECT_TRUE(User("carol").GetDirectories().empty());
}

TEST_F(ServerUsersTest, ChangePasswordNeedsTheOldOne) {
    ASSERT_EQ(AddUser(Server(), "dave", "old", 0, -1, 0, 0), 1);
    // A wrong old password changes nothing, as the digest check on the next line shows.
    EXPECT_EQ(ChangePassword(Server(), "dave", "wrong", "new"), 0);
    EXPECT_TRUE(User("dave").GetPasswordDigest() == *ComputeSha1("old"));
    EXPECT_EQ(ChangePassword(Server(), "nobody", "old", "new"), 0);
    // The user name is matched regardless of case, but the old password must match exactly.
    EXPECT_EQ(ChangePassword(Server(), "DAVE", "old", "new"), 1);
    EXPECT_TRUE(User("dave").GetPasswordDigest() == *ComputeSha1("new"));
}

// A rename never overwrites another user.
TEST_F(ServerUsersTest, RenameOntoAnotherUserIsRefused) {
    ASSERT_EQ(AddUser(Server(), "erin", "erin-pw", 0, -1, 0, 0), 1);
    ASSERT_EQ(AddUser(Server(), "frank", "frank-pw", 0, -1, 0, 0), 1);
    struct Case {
        const char* from;
        std::string to;
        int result;
        std::list<std::string> names;
    };
    // The cases run in order on shared state. Renaming erin to Erin, a change of case only, is
    // allowed and places the renamed user after frank. "ERIN" then still finds Erin for the rename
    // to gina.
    const Case cases[] = {
        {"erin", "FRANK", 0, {"erin", "frank"}},  {"erin", kTooLong, 0, {"erin", "frank"}},
        {"nobody", "gina", 0, {"erin", "frank"}}, {"erin", "Erin", 1, {"frank", "Erin"}},
        {"ERIN", "gina", 1, {"frank", "gina"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.from) + " -> " + test.to.substr(0, 10));
        EXPECT_EQ(RenameUser(Server(), test.from, test.to), test.result);
        EXPECT_EQ(Names(), test.names);
    }
    // The password digests travel with the records through the renames.
    EXPECT_TRUE(User("frank").GetPasswordDigest() == *ComputeSha1("frank-pw"));
    EXPECT_TRUE(User("gina").GetPasswordDigest() == *ComputeSha1("erin-pw"));
}

TEST_F(ServerUsersTest, BlockAddressFollowsTheListsMode) {
    CIPBlockList& blockList = CIPBlockList::GetInstance();
    // Blocking the same address twice leaves one entry, which never expires.
    Server().BlockAddress("192.0.2.5");
    Server().BlockAddress("192.0.2.5");
    {
        std::lock_guard lock(blockList.GetLock());
        ASSERT_EQ(blockList.GetEntries().size(), 1u);
        EXPECT_EQ(blockList.GetEntries()[0].GetBlockFor(), CIPBlockEntry::kForever);
        EXPECT_EQ(blockList.IsAllowed("192.0.2.5"), 0);
        // Allow mode: the range that admits the address goes.
        blockList.Clear();
        blockList.SetMode(CIPBlockList::kAllowListed);
        blockList.AddEntry("10.0.0.1", "10.0.0.9", CIPBlockEntry::kRange);
        blockList.AddEntry("10.0.1.1", "", CIPBlockEntry::kSingle);
    }
    Server().BlockAddress("10.0.0.4");
    Server().BlockAddress("10.0.2.2");
    std::lock_guard lock(blockList.GetLock());
    ASSERT_EQ(blockList.GetEntries().size(), 1u);
    EXPECT_EQ(blockList.GetEntries()[0].GetAddress().ToString(), "10.0.1.1");
}

TEST_F(ServerWithoutListenerTest, ListenerRequestsAreRefusedAndLogged) {
    LogCapture log(ServerLogger());
    // A default interface message is enough, because the request is refused before its contents
    // matter.
    const CInterfaceMsg interface;
    struct Case {
        std::function<int()> call;
        const char* logged;
    };
    const Case cases[] = {
        {[&] { return m_server.InitializeInterface(1); },
         "Unable to InitializeInterface() - QueueUserAPC failed"},
        {[&] { return m_server.CleanupInterface(1); },
         "Unable to CleanupInterface() - QueueUserAPC failed"},
        {[&] { return m_server.InitializeInterfaces(1); },
         "Unable to InitializeInterfaces() - QueueUserAPC failed"},
        {[&] { return m_server.AddNewInterface(CAddInterfaceMsg(interface)); },
         "Unable to send AddNewInterface() - QueueUserAPC failed"},
        {[&] { return m_server.RemoveInterface(CRemoveInterfaceMsg(interface)); },
         "Unable to send RemoveInterface() - QueueUserAPC failed"},
        {[&] { return m_server.SetNewWANIP(CNewWANAddressMsg("198.51.100.1")); },
         "Unable to set WAN Address - QueueUserAPC failed"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.logged);
        // Each request returns 0 and logs its own message at ERROR level.
        EXPECT_EQ(test.call(), 0);
        EXPECT_TRUE(log.Contains(std::string("ERROR ") + test.logged));
    }
}

namespace {

// The whole server, its operations called from other threads.
class ServerOperationsTest : public ServerFixture {};

}  // namespace

TEST_F(ServerOperationsTest, OperationsFromOtherThreadsWhileClientsComeAndGo) {
    CServer& server = CServer::GetInstance();
    // "shared" is the one user that every editor thread adds roots to.
    ASSERT_EQ(AddUser(server, "shared", "pw", 0, -1, 0, 0), 1);
    constexpr int kThreads = 4;
    constexpr int kUsersPerThread = 40;
    std::atomic<bool> done{false};
    std::atomic<int> clientsServed{0};

    // Clients connect, say something and leave, some with QUIT, some without.
    std::thread clients([&] {
        // Clients loop until done is set. Even-numbered clients send NOOP and QUIT and read both
        // replies; odd-numbered ones just drop the connection when client goes out of scope.
        for (int i = 0; !done; ++i) {
            FtpTestClient client = ConnectThroughListener();
            if (i % 2 == 0) {
                client.Send("NOOP\r\nQUIT\r\n");
                client.ReadReply();
                client.ReadReply();
            }
            ++clientsServed;
        }
    });
    // The connection and interface operations, as remote administration calls them.
    std::thread administrator([&] {
        while (!done) {
            std::list<CConnectionInfo> rows;
            EXPECT_EQ(server.GetConnectedUserList(rows), 1);
            // Every client connects from the loopback address, so every row must show 127.0.0.1.
            for (const CConnectionInfo& row : rows) EXPECT_EQ(row.address, "127.0.0.1");
            // TerminateConnection must report 1 for this id while connections are opening and
            // closing.
            EXPECT_EQ(server.TerminateConnection(0xFFFFFFF0u), 1);
            std::vector<CInterfaceMsg> interfaces;
            server.GetInterfaceList(interfaces);
            server.BlockAddress("192.0.2.77");
            server.SaveProfiles();
            EXPECT_EQ(server.ServerStarted(), 1);
        }
    });
    // Each thread adds its users, gives each a root on the shared user, then renames them.
    std::vector<std::thread> editors;
    editors.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread has its own suffix; the server and counts are
        // shared by reference.
        editors.emplace_back([&, t] {
            for (int i = 0; i < kUsersPerThread; ++i) {
                const std::string suffix = std::to_string(t) + "_" + std::to_string(i);
                EXPECT_EQ(AddUser(server, "u" + suffix, "pw", 0, -1, 0, 0), 1);
                EXPECT_EQ(AddRoot(server, "shared", "/r" + suffix, "/srv", 1), 1);
                EXPECT_EQ(RenameUser(server, "u" + suffix, "v" + suffix), 1);
            }
        });
    }
    for (std::thread& editor : editors) editor.join();
    // The loops are stopped only after at least 20 clients have been served, so the admin and
    // editor calls overlapped real client traffic.
    EXPECT_TRUE(Eventually([&] { return clientsServed >= 20; }));
    done = true;
    administrator.join();
    clients.join();

    std::list<std::string> names;
    ASSERT_EQ(server.GetUserList(names), 1);
    // 1 + 4 × 40 = 161: the shared user plus every renamed user.
    EXPECT_EQ(names.size(), 1u + kThreads * kUsersPerThread);
    // No name starting with 'u' remains, so every rename took effect.
    for (const std::string& name : names) EXPECT_NE(name[0], 'u') << name;
    CProfileRecord shared;
    ASSERT_EQ(server.GetUserInformation("shared", shared), 1);
    EXPECT_EQ(shared.GetDirectories().size(), static_cast<size_t>(kThreads * kUsersPerThread));
    // All client connections, including those dropped without QUIT, are eventually gone.
    EXPECT_TRUE(Eventually([&] { return Connections().empty(); }));
}

TEST_F(ServerOperationsTest, StartAndStopFromAnotherThread) {
    CServer& server = CServer::GetInstance();
    FtpTestClient client = ConnectThroughListener();
    // Stopping from another thread marks the server as not started and ends the open client's
    // connection.
    std::thread([&] { server.StopServer(); }).join();
    EXPECT_EQ(server.ServerStarted(), 0);
    EXPECT_TRUE(client.SeesEndOfConnection());
    // After a restart from another thread, the server reports started, and a new client can
    // connect through the listener again.
    std::thread([&] { EXPECT_EQ(server.StartServer(), 1); }).join();
    EXPECT_EQ(server.ServerStarted(), 1);
    ConnectThroughListener();
}
