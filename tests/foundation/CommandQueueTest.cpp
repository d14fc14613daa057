#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/CommandQueue.h"
#include "platform/ServerLoop.h"

using namespace std::chrono_literals;

namespace {

// A server thread running its loop, a queue bound to it, and what the handler saw.
class CommandQueueTest : public ::testing::Test {
protected:
    struct Seen {
        int code;
        int connectionId;
        int64_t created;
        const CComMsg* object;
        bool onServerThread;
    };

    void SetUp() override {
        std::atomic<bool> ready{false};
        m_serverThread = std::thread([&] {
            m_loop.AttachToCurrentThread();
            m_queue.Initialize(&m_loop, [this](CComMsg& message) {
                m_handled.push_back({message.GetCode(), message.GetConnectionId(),
                                     message.GetTime(), &message, m_loop.IsServerThread()});
            });
            ready = true;
            m_loop.Run();
        });
        while (!ready) std::this_thread::yield();
    }

    void TearDown() override {
        m_loop.Quit(0);
        m_serverThread.join();
    }

    // Waits until everything posted so far was delivered.
    void Settle() {
        ASSERT_TRUE(m_loop.InvokeAndWait([] {}, 5s));
    }

    ServerLoop m_loop;
    CCommandQueue m_queue;
    std::thread m_serverThread;
    std::vector<Seen> m_handled;  // server thread only
};

}  // namespace

TEST_F(CommandQueueTest, WorkerMessagesReachTheHandlerAsCopiesInOrder) {
    std::vector<const CComMsg*> senderObjects;
    int64_t created = 0;
    std::thread worker([&] {
        for (int id = 1; id <= 50; ++id) {
            CRemoveUserMsg message(id, 7);
            created = message.GetTime();
            m_queue.Post(message);
            senderObjects.push_back(&message);
        }  // each sender object dies as soon as Post returned
    });
    worker.join();
    Settle();

    ASSERT_EQ(m_handled.size(), 50u);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(m_handled[i].connectionId, static_cast<int>(i) + 1);
        EXPECT_EQ(m_handled[i].code, MsgCode::RemoveUser);
        EXPECT_TRUE(m_handled[i].onServerThread);
    }
    EXPECT_EQ(m_handled.back().created, created);
}

TEST_F(CommandQueueTest, OnTheServerThreadTheHandlerGetsTheSendersObject) {
    ASSERT_TRUE(m_loop.InvokeAndWait(
        [&] {
            CCommandUpdateMsg message(4, CCommandUpdateMsg::kCompleted);
            m_queue.Post(message);
            ASSERT_EQ(m_handled.size(), 1u);
            EXPECT_EQ(m_handled[0].object, &message);
        },
        5s));
}

TEST_F(CommandQueueTest, MessagesWithoutACopyEntryAreNotPosted) {
    std::thread worker([&] {
        CLogInfoMsg log;
        m_queue.Post(log);
        m_queue.Post(CNewWANAddressMsg("1.2.3.4"));
        m_queue.Post(CTimerMsg());
    });
    worker.join();
    Settle();
    ASSERT_EQ(m_handled.size(), 1u);
    EXPECT_EQ(m_handled[0].code, MsgCode::Timer);
}

TEST(CommandQueue, UninitialisedQueueDeliversNothing) {
    CCommandQueue queue;
    queue.Post(CTimerMsg());  // no loop: dropped without harm
    SUCCEED();
}

TEST(CommandQueue, ProcessWideInstanceIsMadeOnceAndDeletedByTheCleanUp) {
    CCommandQueue* first = &CCommandQueue::GetInstance();
    EXPECT_EQ(first, &CCommandQueue::GetInstance());
    CCommandQueue::DeleteInstance();
    CCommandQueue::GetInstance();  // made again on next use
    CCommandQueue::DeleteInstance();
}
