// Every change of the users and the block list reaches its file while the server runs, not
// only at the stop: each operation of the window, the configuration frames and remote
// administration, in turn, followed by a read of the file as the next start would read it. A
// change of the users is in the file when its operation returns; one of the block list soon
// after.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/UsersChanges.h"

using namespace std::chrono_literals;

namespace {

struct Step {
    const char* name;
    std::function<void(CServer&)> change;
    std::string fileAfter;  // as Describe... gives it
};

class ServerSavesChangesTest : public ServerFixture {
protected:
    CServer& Server() { return CServer::GetInstance(); }

    // Runs each step and checks that describe reads its fileAfter from the file: at once when
    // the step returns (atOnce), else within 20 s.
    void RunSteps(const std::vector<Step>& steps, const std::function<std::string()>& describe,
                  bool atOnce) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.change(Server());
            std::string found = describe();
            for (const auto until = std::chrono::steady_clock::now() + 20s;
                 !atOnce && found != step.fileAfter && std::chrono::steady_clock::now() < until;
                 found = describe())
                std::this_thread::sleep_for(5ms);
            EXPECT_EQ(found, step.fileAfter);
        }
    }

    // The users of users.pro: "name[root,...]:password" each, where password is the one of
    // pw1, pw2, pw3 the user has.
    std::string DescribeUsersFile() {
        CProfiles users;
        if (users.Load(Server().GetUsersPath()) != CProfiles::kSuccess) return "unreadable";
        std::string text;
        std::lock_guard lock(users.GetLock());
        for (const CProfileRecord& user : users.GetUsers()) {
            text += (text.empty() ? "" : " ") + user.GetName() + "[";
            for (const CVirtualDirectory& root : user.GetDirectories())
                text += (text.back() == '[' ? "" : ",") + root.GetName();
            text += "]:";
            for (const char* password : {"pw1", "pw2", "pw3"}) {
                CProfileRecord copy;
                if (users.CheckPassword(user.GetName(), password, copy)) text += password;
            }
        }
        return text;
    }

    // blockList.xml: its mode, then each entry, "address" or "from-to".
    std::string DescribeBlockListFile() {
        CIPBlockList list;
        std::lock_guard lock(list.GetLock());
        if (!list.Load(Server().GetBlockListPath())) return "unreadable";
        std::string text = list.GetMode() == CIPBlockList::kDenyListed ? "deny:" : "allow:";
        for (const CIPBlockEntry& entry : list.GetEntries()) {
            text += " " + entry.GetAddress().ToString();
            if (entry.GetType() == CIPBlockEntry::kRange)
                text += "-" + entry.GetAddressTo().ToString();
        }
        return text;
    }
};

CProfileRecord NewUser(const std::string& name, const std::string& password) {
    return CProfileRecord(name, password, false, CProfileRecord::kNoLoginLimit, false, false);
}

}  // namespace

TEST_F(ServerSavesChangesTest, EveryChangeOfTheUsersIsInUsersProWhenItIsAnswered) {
    const std::string backup = (m_home.Path() / "backup.pro").string();
    {
        CProfiles saved;
        std::lock_guard lock(saved.GetLock());
        ASSERT_TRUE(saved.SetUser(NewUser("dan", "pw1")));
        ASSERT_EQ(saved.Save(backup), CProfiles::kSuccess);
    }
    const auto addPub = [](CProfileRecord& user) {
        user.AddDirectory("pub", "/srv/pub", DirectoryPermission::Download);
    };
    const auto restore = [&](CServer& s) {
        std::promise<bool> restored;
        s.RestoreProfiles(backup, [&](bool done, const std::string&) { restored.set_value(done); });
        EXPECT_TRUE(restored.get_future().get());
    };
    RunSteps(
        {
            {"remote AddUser", [](CServer& s) { AddUser(s, "ann", "pw1", 0, -1, 0, 0); },
             "ann[]:pw1"},
            {"remote AddRoot", [](CServer& s) { AddRoot(s, "ann", "data", "/srv/data", 31); },
             "ann[data]:pw1"},
            {"remote ChangePassword", [](CServer& s) { ChangePassword(s, "ann", "pw1", "pw2"); },
             "ann[data]:pw2"},
            {"User Manager's new user", [](CServer& s) { CreateUser(s, NewUser("bob", "pw3")); },
             "ann[data]:pw2 bob[]:pw3"},
            {"User Manager's change", [&](CServer& s) { UpdateUser(s, "bob", addPub); },
             "ann[data]:pw2 bob[pub]:pw3"},
            {"RenameUser", [](CServer& s) { RenameUser(s, "bob", "cid"); },
             "ann[data]:pw2 cid[pub]:pw3"},
            {"remote DeleteRoot", [](CServer& s) { DeleteRoot(s, "ann", "data"); },
             "ann[]:pw2 cid[pub]:pw3"},
            {"remote DeleteUser", [](CServer& s) { DeleteUser(s, "ann"); }, "cid[pub]:pw3"},
            {"the window's restore", restore, "dan[]:pw1"},
        },
        [&] { return DescribeUsersFile(); }, true);
}

TEST_F(ServerSavesChangesTest, EveryChangeOfTheBlockListReachesBlockListXmlWhileTheServerRuns) {
    RunSteps(
        {
            {"the window's block, deny list", [](CServer& s) { s.BlockAddress("10.0.0.7"); },
             "deny: 10.0.0.7"},
            {"IP Manager's add",
             [](CServer& s) { s.AddBlockEntry(CIPBlockEntry::kRange, "10.1.0.1", "10.1.0.9"); },
             "deny: 10.0.0.7 10.1.0.1-10.1.0.9"},
            {"IP Manager's delete",
             [](CServer& s) { s.RemoveBlockEntry(CIPBlockEntry::kSingle, "10.0.0.7", ""); },
             "deny: 10.1.0.1-10.1.0.9"},
            {"IP Manager's mode",
             [](CServer& s) { s.SetBlockListMode(CIPBlockList::kAllowListed); },
             "allow: 10.1.0.1-10.1.0.9"},
            // In an allow list the block takes away the entry that admits the address.
            {"the window's block, allow list", [](CServer& s) { s.BlockAddress("10.1.0.5"); },
             "allow:"},
        },
        [&] { return DescribeBlockListFile(); }, false);
}
