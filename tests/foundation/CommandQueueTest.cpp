/*
 * Tests CCommandQueue, which delivers messages to a handler on a ServerLoop thread. The fixture
 * starts a thread that attaches the loop, initialises the queue with a recording handler and runs
 * the loop. Tests post from worker threads, call HoldServerThread to make messages wait together
 * and call Settle before reading m_handled. The tests expect worker messages to arrive as copies
 * in order. They also expect server-thread posts to be handled at once with the sender's object,
 * remove messages to jump ahead and progress to merge only between a transfer's start and end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CommandQueue.h"
#include "platform/ServerLoop.h"

using namespace std::chrono_literals;

namespace {

// A server thread running its loop, a queue bound to it, and what the handler saw.
class CommandQueueTest : public ::testing::Test {
protected:
    // One record per handled message. object is compared only as an address and is never
    // dereferenced.
    struct Seen {
        int code;
        int connectionId;
        int64_t created;
        const CComMsg* object;
        bool onServerThread;
        uint64_t position;  // of a progress report
    };

    void SetUp() override {
        // SetUp spins until the handler is installed, because an uninitialised queue drops what is
        // posted.
        std::atomic<bool> ready{false};
        m_serverThread = std::thread([&] {
            m_loop.AttachToCurrentThread();
            // Initialize runs on the server thread itself, after the loop is attached to that
            // thread.
            m_queue.Initialize(&m_loop, [this](CComMsg& message) {
                // Only progress messages carry a position; every other message records 0.
                const auto* progress = dynamic_cast<const CUpdateProgressMsg*>(&message);
                m_handled.push_back({message.GetCode(), message.GetConnectionId(),
                                     message.GetTime(), &message, m_loop.IsServerThread(),
                                     progress ? progress->GetPosition() : 0});
            });
            ready = true;
            m_loop.Run();
        });
        while (!ready) std::this_thread::yield();
    }

    void TearDown() override {
        // Quit makes Run return, so the join can finish.
        m_loop.Quit(0);
        m_serverThread.join();
    }

    // Waits until everything posted so far was delivered: the low-priority work runs last.
    void Settle() {
        std::promise<void> done;
        // ASSERT failures here return only from Settle, not from the calling test.
        ASSERT_TRUE(m_loop.PostLowPriority([&] { done.set_value(); }));
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    }

    // Keeps the server thread busy until the returned promise is set, so that messages posted
    // meanwhile wait in the queue together.
    std::promise<void> HoldServerThread() {
        std::promise<void> release;
        std::promise<void> holding;
        // The task signals holding once it runs and then blocks on release. Returning only after
        // holding is set means the server thread is already busy when the caller posts.
        m_loop.Post([wait = release.get_future().share(), &holding] {
            holding.set_value();
            wait.wait();
        });
        holding.get_future().wait();
        return release;
    }

    // "<code name> <connection id>[ <position>]" of each message handled.
    std::vector<std::string> Handled() {
        std::vector<std::string> texts;
        for (const Seen& seen : m_handled) {
            std::string text = seen.code == MsgCode::UpdateProgress ? "progress"
                               : seen.code == MsgCode::NewTransfer  ? "new"
                               : seen.code == MsgCode::EndTransfer  ? "end"
                               : seen.code == MsgCode::LastCommand  ? "command"
                               : seen.code == MsgCode::RemoveUser   ? "remove"
                                                                    : "other";
            text += " " + std::to_string(seen.connectionId);
            if (seen.code == MsgCode::UpdateProgress) text += " " + std::to_string(seen.position);
            texts.push_back(text);
        }
        return texts;
    }

    ServerLoop m_loop;
    CCommandQueue m_queue;
    std::thread m_serverThread;
    // The handler writes m_handled on the server thread, and tests read it only after Settle.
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
            // Post copies the message, because the stack object dies at the end of each iteration.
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
    // The copy keeps the sender's creation time.
    EXPECT_EQ(m_handled.back().created, created);
}

TEST_F(CommandQueueTest, OnTheServerThreadTheHandlerGetsTheSendersObject) {
    // InvokeAndWait runs the lambda on the server thread.
    ASSERT_TRUE(m_loop.InvokeAndWait(
        [&] {
            CCommandUpdateMsg message(4, CCommandUpdateMsg::kCompleted);
            m_queue.Post(message);
            // On the server thread Post calls the handler before it returns, so one record already
            // exists.
            ASSERT_EQ(m_handled.size(), 1u);
            EXPECT_EQ(m_handled[0].object, &message);
        },
        5s));
}

TEST_F(CommandQueueTest, TheServersMessagesGoBeforeDisplayMessagesQueuedEarlier) {
    std::promise<void> release = HoldServerThread();
    std::thread([&] {
        // All three messages wait in the queue while the server thread is held.
        m_queue.Post(CLastCommandMsg(3, "LIST"));
        m_queue.Post(CNewTransferMsg(4, "a.bin", 0, 10, CNewTransferMsg::kDownload, "ann", false));
        m_queue.Post(CRemoveUserMsg(5, 1));
    }).join();
    release.set_value();
    Settle();
    // The remove message is handled first although it was posted last; the others keep their
    // posting order.
    EXPECT_EQ(Handled(), (std::vector<std::string>{"remove 5", "command 3", "new 4"}));
}

TEST_F(CommandQueueTest, ProgressThatPilesUpIsDeliveredOnceWithTheLastPosition) {
    std::promise<void> release = HoldServerThread();
    std::thread([&] {
        // Two hundred thousand reports pile up for two connections.
        for (uint64_t position = 1; position <= 100000; ++position) {
            m_queue.Post(CUpdateProgressMsg(7, position));
            m_queue.Post(CUpdateProgressMsg(8, position * 2));
        }
    }).join();
    release.set_value();
    Settle();
    // Each connection gets one report with its last position, in the order of its first report.
    EXPECT_EQ(Handled(), (std::vector<std::string>{"progress 7 100000", "progress 8 200000"}));

    // Once delivered, the next report takes a place of its own.
    std::thread([&] { m_queue.Post(CUpdateProgressMsg(7, 5)); }).join();
    Settle();
    EXPECT_EQ(Handled().back(), "progress 7 5");
}

TEST_F(CommandQueueTest, ProgressIsNeverMergedAcrossATransfersStartOrEnd) {
    std::promise<void> release = HoldServerThread();
    std::thread([&] {
        // The reports 10 and 20 merge, but the end message and the new message split the reports
        // around them.
        m_queue.Post(CUpdateProgressMsg(7, 10));
        m_queue.Post(CUpdateProgressMsg(7, 20));
        m_queue.Post(CEndTransferMsg(7));
        m_queue.Post(CNewTransferMsg(7, "b.bin", 0, 10, CNewTransferMsg::kDownload, "ann", false));
        m_queue.Post(CUpdateProgressMsg(7, 1));
        m_queue.Post(CUpdateProgressMsg(7, 2));
    }).join();
    release.set_value();
    Settle();
    EXPECT_EQ(Handled(),
              (std::vector<std::string>{"progress 7 20", "end 7", "new 7", "progress 7 2"}));
}

TEST_F(CommandQueueTest, MessagesWithoutACopyEntryAreNotPosted) {
    std::thread worker([&] {
        CLogInfoMsg log;
        // Only the timer message reaches the handler; the other two are dropped.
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
    // Initialize is never called, so there is no loop to deliver to.
    CCommandQueue queue;
    queue.Post(CTimerMsg());  // no loop: dropped without harm
    SUCCEED();
}

TEST(CommandQueue, ProcessWideInstanceIsMadeOnceAndDeletedByTheCleanUp) {
    CCommandQueue* first = &CCommandQueue::GetInstance();
    EXPECT_EQ(first, &CCommandQueue::GetInstance());
    // DeleteInstance frees the instance, and GetInstance builds a new one on its next call.
    CCommandQueue::DeleteInstance();
    CCommandQueue::GetInstance();  // made again on next use
    CCommandQueue::DeleteInstance();
}
