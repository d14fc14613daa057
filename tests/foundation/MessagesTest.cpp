/*
 * Exercises the server's message classes. Each queueable message copies itself through
 * CopyForQueue into a fresh object of its own dynamic type, code and creation time, while messages
 * that travel by other means return no copy. A CInsertUserMsg and its copies share one accepted
 * socket and one connection slot, so taking either from any copy empties them all, and the slot's
 * release callback runs once. Interface messages are checked for their defaults and for equality
 * that skips the status, and the interface list helpers for find, erase and append.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"

TEST(Messages, CopyOwnsItsTextAndKeepsTheCreationTime) {
    auto source = std::make_unique<CLastCommandMsg>(3, "RETR");
    auto copy = source->CopyForQueue();
    ASSERT_TRUE(copy);
    int64_t created = source->GetTime();
    // Destroying the source first shows the copy owns its own command text instead of pointing
    // into the original.
    source.reset();
    auto* typed = dynamic_cast<CLastCommandMsg*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->GetCommand(), "RETR");
    EXPECT_EQ(typed->GetConnectionId(), 3);
    EXPECT_EQ(typed->GetCode(), MsgCode::LastCommand);
    // The copy reports the source's creation time, not the moment it was copied.
    EXPECT_EQ(typed->GetTime(), created);
}

TEST(Messages, EveryQueueCodeCopiesToItsOwnClass) {
    CInterfaceMsg base;
    std::unique_ptr<CComMsg> samples[] = {
        std::make_unique<CLastCommandMsg>(1, "X"),
        std::make_unique<CInsertUserMsg>(1, 2, "1.2.3.4", "", "127.0.0.1", UniqueFd()),
        std::make_unique<CRemoveUserMsg>(1, 2),
        std::make_unique<CModifyUserNameMsg>(1, "bob"),
        std::make_unique<CConnectionChangeMsg>(1, true),
        std::make_unique<CCommandUpdateMsg>(1, 1),
        std::make_unique<CLoginStatusMsg>(1, "bob", 1),
        std::make_unique<CUpdateProgressMsg>(1, 99),
        std::make_unique<CModifyStatMsg>(1, 2, 3),
        std::make_unique<CNewHostnameMsg>("host"),
        std::make_unique<CInterfaceMsg>(),
        std::make_unique<CActivateInterfaceMsg>(base),
        std::make_unique<CShutdownInterfaceMsg>(base, 5),
        std::make_unique<CInterfaceDeletedMsg>(base),
        std::make_unique<CNewInterfaceMsg>(base),
        std::make_unique<CAddInterfaceMsg>(base),
        std::make_unique<CRemoveInterfaceMsg>(base),
        std::make_unique<CNewTransferMsg>(1, "f", 0, 10, 0, "bob", false),
        std::make_unique<CEndTransferMsg>(1),
        std::make_unique<CTimerMsg>(),
        std::make_unique<CInterfacesStartedMsg>(0, "Unable to listen", 1),
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample->GetCode());
        auto copy = sample->CopyForQueue();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->GetCode(), sample->GetCode());
        const CComMsg& copied = *copy;
        const CComMsg& original = *sample;
        // Comparing typeid of the referenced objects checks the dynamic class, so a copy sliced to
        // a base class would fail here.
        EXPECT_EQ(typeid(copied), typeid(original));
    }
    // Codes that travel by other roads are never copied.
    CLogInfoMsg log;
    CNewWANAddressMsg wan("1.2.3.4");
    CListenerThreadMsg command(CListenerThreadMsg::kStartAll, 0, nullptr);
    EXPECT_FALSE(log.CopyForQueue());
    EXPECT_FALSE(wan.CopyForQueue());
    EXPECT_FALSE(command.CopyForQueue());
}

// What the queue lets the server's own work pass: the views' messages, and only those.
TEST(Messages, OnlyTheWindowsMessagesGiveWayToTheServersWork) {
    CInterfaceMsg base;
    const std::pair<std::unique_ptr<CComMsg>, bool> cases[] = {
        {std::make_unique<CLastCommandMsg>(1, "X"), true},
        {std::make_unique<CModifyUserNameMsg>(1, "bob"), true},
        {std::make_unique<CConnectionChangeMsg>(1, true), true},
        {std::make_unique<CCommandUpdateMsg>(1, 1), true},
        {std::make_unique<CLoginStatusMsg>(1, "bob", 1), true},
        {std::make_unique<CUpdateProgressMsg>(1, 99), true},
        {std::make_unique<CNewTransferMsg>(1, "f", 0, 10, 0, "bob", false), true},
        {std::make_unique<CEndTransferMsg>(1), true},
        {std::make_unique<CInsertUserMsg>(1, 2, "1.2.3.4", "", "127.0.0.1", UniqueFd()), false},
        {std::make_unique<CRemoveUserMsg>(1, 2), false},
        {std::make_unique<CModifyStatMsg>(1, 2, 3), false},
        {std::make_unique<CNewHostnameMsg>("host"), false},
        {std::make_unique<CNewInterfaceMsg>(base), false},
        {std::make_unique<CShutdownInterfaceMsg>(base, 5), false},
        {std::make_unique<CTimerMsg>(), false},
        {std::make_unique<CInterfacesStartedMsg>(0, "", 1), false},
    };
    for (const auto& [message, onlyForDisplay] : cases) {
        SCOPED_TRACE(message->GetCode());
        EXPECT_EQ(message->OnlyForDisplay(), onlyForDisplay);
        // The copy must give the same answer as its source, so the queue can decide on either
        // object.
        EXPECT_EQ(message->CopyForQueue()->OnlyForDisplay(), onlyForDisplay);
    }
}

TEST(Messages, CodesSpanTheFamily) {
    // Pins the numeric values of LogInfo and Timer, and checks that a timer message carries
    // connection id 0 and a WAN address message has apply-to-all 0.
    EXPECT_EQ(MsgCode::LogInfo, 0x8065);
    EXPECT_EQ(MsgCode::Timer, 0x807B);
    EXPECT_EQ(CTimerMsg().GetConnectionId(), 0);
    EXPECT_EQ(CNewWANAddressMsg("x").GetApplyToAll(), 0);
}

TEST(Messages, AcceptedSocketIsClosedWhenNoCopyTakesIt) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    UniqueFd peer(fds[1]);
    {
        // The message takes ownership of one end of the socket pair; the other end stays with peer
        // so the close can be observed.
        CInsertUserMsg message(1, 0, "127.0.0.1", "", "127.0.0.1", UniqueFd(fds[0]));
        // The copy shares the socket with the message; neither takes it, so the descriptor closes
        // only when both are destroyed at the block's end.
        auto copy = message.CopyForQueue();
    }
    char byte;
    EXPECT_EQ(read(peer.Get(), &byte, 1), 0);  // the far end sees the close
}

TEST(Messages, AcceptedSocketTakenFromOneCopyIsGoneFromAll) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    UniqueFd peer(fds[1]);
    CInsertUserMsg message(1, 0, "127.0.0.1", "", "127.0.0.1", UniqueFd(fds[0]));
    auto copy = message.CopyForQueue();
    // Taking from the copy moves the descriptor out of the holder it shares with the original,
    // which is left with an invalid one.
    UniqueFd taken = static_cast<CInsertUserMsg&>(*copy).TakeSocket();
    EXPECT_EQ(taken.Get(), fds[0]);
    EXPECT_FALSE(message.TakeSocket().IsValid());
}

// The connection's place in its interface's count goes back exactly once: when the last copy
// of its message goes untaken, or when whoever took it lets it go.
TEST(Messages, TheConnectionSlotIsGivenBackOnceWhetherTakenOrNot) {
    int released = 0;
    // Each call builds a slot whose release callback counts into released, so the count shows how
    // many times a place was given back.
    auto slot = [&released] { return CConnectionSlot([&released] { ++released; }); };
    {
        CInsertUserMsg message(1, 0, "127.0.0.1", "", "127.0.0.1", UniqueFd(), slot());
        auto copy = message.CopyForQueue();
        // Taking the socket leaves the slot in place.
        message.TakeSocket();
        EXPECT_EQ(released, 0);  // a copy still holds it
    }
    EXPECT_EQ(released, 1);

    CConnectionSlot taken;
    {
        CInsertUserMsg message(1, 0, "127.0.0.1", "", "127.0.0.1", UniqueFd(), slot());
        auto copy = message.CopyForQueue();
        // Taking the slot from the copy moves it out of every copy, so destroying both messages
        // afterwards releases nothing.
        taken = static_cast<CInsertUserMsg&>(*copy).TakeSlot();
        EXPECT_FALSE(message.TakeSlot());
    }
    EXPECT_EQ(released, 1);
    CConnectionSlot movedOn = std::move(taken);
    EXPECT_FALSE(taken);  // NOLINT(bugprone-use-after-move): a moved-from slot holds no place
    // The second ReleasePlace does nothing: the count rises by one for the two calls.
    movedOn.ReleasePlace();
    movedOn.ReleasePlace();
    EXPECT_EQ(released, 2);
}

TEST(InterfaceMsg, DefaultsAndFieldConstructor) {
    CInterfaceMsg fresh;
    EXPECT_EQ(fresh.GetAddress().ToString(), "0.0.0.0");
    EXPECT_FALSE(fresh.GetPASVAddress().IsSet());
    EXPECT_EQ(fresh.GetInterfaceActive(), 1);
    EXPECT_EQ(fresh.GetAllowLogin(), 1);
    EXPECT_TRUE(fresh.GetDontUseExternalIPForLocal());
    EXPECT_EQ(fresh.GetInterfaceId(), -1);
    EXPECT_EQ(fresh.GetCode(), MsgCode::Interface);
    EXPECT_EQ(fresh.GetConnectionCount(), 0);

    // The three-argument constructor takes the id, the address text and the active flag, and sets
    // the passive mode to kPassiveAddress.
    CInterfaceMsg made(4, "10.0.0.1", 0);
    EXPECT_EQ(made.GetInterfaceId(), 4);
    EXPECT_EQ(made.GetPassiveMode(), CInterfaceMsg::kPassiveAddress);
    EXPECT_EQ(made.GetInterfaceActive(), 0);
    EXPECT_EQ(made.GetListenPort(), 0u);  // every field is initialised
    EXPECT_EQ(made.GetConnectionLimit(), 0u);
}

TEST(InterfaceMsg, EqualityIgnoresStatusButNotSettings) {
    CInterfaceMsg a(1, "10.0.0.1", 1), b(1, "10.0.0.1", 1);
    // Status alone differs here, and equality skips it.
    b.SetStatus(CInterfaceMsg::kListening);
    EXPECT_TRUE(a == b);
    b.SetPassiveDNS("Ftp.example.com");
    a.SetPassiveDNS("ftp.example.com");
    EXPECT_TRUE(a != b);  // texts compare case-sensitively
}

TEST(InterfaceMsg, DerivedMessagesCopyEveryFieldAndCarryTheirCode) {
    CInterfaceMsg source(2, "192.168.1.2", 1);
    source.SetListenPort(2121);
    source.SetRequiresSecureData(1);
    CNewInterfaceMsg derived(source);
    EXPECT_EQ(derived.GetCode(), MsgCode::NewInterface);
    EXPECT_EQ(derived.GetListenPort(), 2121u);
    EXPECT_EQ(derived.GetRequiresSecureData(), 1);
    // The derived message takes its creation time from the source instead of stamping a new one.
    EXPECT_EQ(derived.GetTime(), source.GetTime());
    // Equality compares settings and not the code, so a NewInterface message equals its plain
    // source.
    EXPECT_TRUE(derived == source);
}

TEST(InterfaceList, FindEraseAppend) {
    std::vector<CInterfaceMsg> list;
    EXPECT_EQ(FindInterfaceIndex("10.0.0.1", list), -1);
    AppendInterfaceMsg(CInterfaceMsg(1, "10.0.0.1", 1), list);
    AppendInterfaceMsg(CInterfaceMsg(2, "10.0.0.2", 1), list);
    AppendInterfaceMsg(CInterfaceMsg(3, "10.0.0.3", 1), list);
    // FindInterfaceIndex matches by address text and returns a zero-based position, so the second
    // appended entry is index 1; an empty list gave -1.
    EXPECT_EQ(FindInterfaceIndex("10.0.0.2", list), 1);

    CInterfaceMsg found;
    ASSERT_TRUE(FindInterfaceById(3, found, list));
    EXPECT_EQ(found.GetAddress().ToString(), "10.0.0.3");
    EXPECT_FALSE(FindInterfaceById(9, found, list));

    // EraseInterface takes a pointer into the vector itself; the entries after it move down, so id
    // 3 ends up at index 1.
    EraseInterface(&list[1], list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].GetInterfaceId(), 1);
    EXPECT_EQ(list[1].GetInterfaceId(), 3);
}
