// The engine in-process under Qt: its server thread is the test thread, driven by Qt's loop.

#include <QDir>
#include <QtTest>
#include <atomic>
#include <thread>

#include "platform/ServerLoop.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

// RunPythonClient runs this with the port, user and password as arguments. It logs in, asserts
// that the working directory is the root, and quits; any failure makes it exit non-zero.
const char kLoginScript[] = R"(
import ftplib, sys
client = ftplib.FTP()
client.connect("127.0.0.1", int(sys.argv[1]), timeout=20)
client.login(sys.argv[2], sys.argv[3])
assert client.pwd() == "/", client.pwd()
client.quit()
)";

// Counts this process's threads as the entries under /proc/self/task, one per thread on Linux.
int ThreadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

}  // namespace

class EngineFixtureTest : public QObject {
    Q_OBJECT

private slots:
    void anFtpLoginOnAWorkerThreadIsAnsweredWhileQtSpins() {
        const int threadsBefore = ThreadCount();
        {
            // Scoped so that the engine is destroyed before the thread count is compared again.
            CEngineFixture engine;
            QVERIFY(engine.Start());
            QVERIFY(engine.Loop().IsServerThread());
            QVERIFY(engine.WaitUntilListening(QStringLiteral("127.0.0.1")));

            // -2 marks "not finished"; the client thread stores the script's exit status here.
            std::atomic<int> status{-2};
            std::thread client([&] {
                status = RunPythonClient(kLoginScript,
                                         {std::to_string(engine.Port()), CEngineFixture::kUser,
                                          CEngineFixture::kPassword});
            });
            // qWaitFor spins Qt's loop on this thread, which is the engine's server thread, so the
            // engine answers the client while the test waits. Joining first would block that loop.
            const bool finished = QTest::qWaitFor([&] { return status != -2; }, 60000);
            client.join();
            QVERIFY(finished);
            QCOMPARE(status.load(), 0);

            // Work posted from another thread runs on this one while Qt's loop runs.
            std::atomic<bool> ranHere{false};
            std::thread poster(
                [&] { engine.Loop().Post([&] { ranHere = engine.Loop().IsServerThread(); }); });
            poster.join();
            QVERIFY(QTest::qWaitFor([&] { return ranHere.load(); }, 5000));
        }
        // Every thread the engine started has ended with it.
        QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), threadsBefore, 10000);
    }
};

VINTRELL_GUI_TEST_MAIN(EngineFixtureTest)
#include "EngineFixtureTest.moc"
