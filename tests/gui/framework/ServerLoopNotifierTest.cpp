// The server loop driven by Qt's event loop: a task that spins an event loop of its own (a
// box, a wait) is never entered again from inside, and the work queued meanwhile runs after it.

#include <QEventLoop>
#include <QTimer>
#include <QtTest>
#include <string>
#include <vector>

#include "gui/framework/ServerLoopNotifier.h"
#include "platform/ServerLoop.h"
#include "tests/gui/support/GuiTestMain.h"

class ServerLoopNotifierTest : public QObject {
    Q_OBJECT

private slots:
    void aTaskThatSpinsAnEventLoopIsNeverEnteredAgain() {
        ServerLoop loop;
        CServerLoopNotifier notifier(loop);
        std::vector<std::string> order;
        loop.Post([&] {
            order.push_back("spinning");
            loop.Post([&] { order.push_back("queued meanwhile"); });
            loop.PostLowPriority([&] { order.push_back("display meanwhile"); });
            // Long enough for the loop's descriptor to be seen readable many times.
            QEventLoop nested;
            QTimer::singleShot(200, &nested, &QEventLoop::quit);
            nested.exec();
            order.push_back("spun");
        });
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), size_t{4}, 20000);
        const std::vector<std::string> expected = {"spinning", "spun", "queued meanwhile",
                                                   "display meanwhile"};
        QVERIFY(order == expected);

        // The loop still hears its work afterwards.
        bool later = false;
        loop.Post([&] { later = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later, 20000);
    }
};

VINTRELL_GUI_TEST_MAIN(ServerLoopNotifierTest)
#include "ServerLoopNotifierTest.moc"
