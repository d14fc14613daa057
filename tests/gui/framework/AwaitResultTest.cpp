// The GUI thread's wait for work on another thread: it gets the work's value however the work
// answers, and says so when the end of the run (which quits every event loop of the thread)
// ended it first, also for a wait begun after the end; the work's late answer then harms
// nothing.

#include <QCoreApplication>
#include <QTimer>
#include <QtTest>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gui/framework/AwaitResult.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

// Work that answers on a thread of its own once released.
class HeldWork {
public:
    ~HeldWork() {
        Release();
        if (m_thread.joinable()) m_thread.join();
    }
    void Start(std::function<void(const std::string&)> answer) {
        m_thread = std::thread([this, answer = std::move(answer)] {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released; });
            lock.unlock();
            answer("late");
            std::lock_guard answered(m_mutex);
            m_answered = true;
            m_changed.notify_all();
        });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void WaitUntilAnswered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_answered; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_answered = false;
    std::thread m_thread;
};

// Runs body inside the application's event loop, as the window's commands run, and returns
// once that loop ended.
void InTheRun(const std::function<void()>& body) {
    QTimer::singleShot(0, [&body] {
        body();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
}

}  // namespace

class AwaitResultTest : public QObject {
    Q_OBJECT

private slots:
    // How the work answers, and when the end of the run comes: the value, or none.
    void theWaitGetsTheValueOrSaysTheRunEnded_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("expected");
        QTest::newRow("answered at once") << "at once"
                                          << "none"
                                          << "at once";
        QTest::newRow("answered by another thread") << "thread"
                                                    << "none"
                                                    << "late";
        QTest::newRow("run ends during the wait") << "held"
                                                  << "during"
                                                  << "";
        QTest::newRow("run ended before the wait") << "held"
                                                   << "before"
                                                   << "";
        // The answer was in before the end was noticed: it counts.
        QTest::newRow("answered at once after the end") << "at once"
                                                        << "before"
                                                        << "at once";
    }
    void theWaitGetsTheValueOrSaysTheRunEnded() {
        QFETCH(QString, answer);
        QFETCH(QString, end);
        QFETCH(QString, expected);
        HeldWork work;
        std::optional<std::string> result;
        InTheRun([&] {
            if (end == QStringLiteral("before")) QCoreApplication::exit(0);
            if (end == QStringLiteral("during"))
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            result = AwaitResult<std::string>([&](auto done) {
                if (answer == QStringLiteral("at once")) {
                    done("at once");
                    return;
                }
                work.Start(std::move(done));
                if (answer == QStringLiteral("thread")) work.Release();
            });
        });
        QCOMPARE(result.has_value(), !expected.isEmpty());
        if (result) QCOMPARE(QString::fromStdString(*result), expected);

        // A late answer lands in nothing the wait left behind.
        work.Release();
        if (answer != QStringLiteral("at once")) work.WaitUntilAnswered();
        QCoreApplication::processEvents();

        // The next run waits as before.
        InTheRun([&] { result = AwaitResult<std::string>([](auto done) { done("again"); }); });
        QCOMPARE(result, std::optional<std::string>("again"));
    }
};

VINTRELL_GUI_TEST_MAIN(AwaitResultTest)
#include "AwaitResultTest.moc"
