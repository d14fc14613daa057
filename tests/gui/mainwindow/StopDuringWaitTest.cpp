// The end of the run while the window waits for a write of the users file or the block list
// (Shutdown and Exit from the tray, or a stop signal): the wait ends with it, the command that
// waited leaves without a box or a change of its own, and the file ends as its writer answered.
// Runs with glibc's malloc filling new memory with a pattern (CMakeLists.txt), so that a
// command reading an answer that never came crashes instead of reading zeros as "done".

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "gui/framework/OptionsDlg.h"
#include "gui/usermanager/ConfigUserDlg.h"
#include "gui/wizard/StartWizardDlg1.h"
#include "platform/File.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/usermanager/UserManagerTesting.h"
#include "tests/support/FileText.h"
#include "tests/support/UsersChanges.h"

namespace fs = std::filesystem;

namespace {

// The state-file write the test holds back: the first write after Arm waits until Release,
// then writes, or fails as a full disk does. One at a time; the engine's writers may still
// call it after the object went, and then write.
class HeldWrite {
public:
    // The engine's writes of the users file, its backups and the block list come here.
    explicit HeldWrite(CServer& server) {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        state.armed = state.held = state.released = state.write = false;
        server.SetStateFileWrite(&HeldWrite::Write);
    }
    // Lets a write still held go (failing it), so that the engine can end.
    ~HeldWrite() {
        Release(false);
        std::lock_guard lock(TheState().mutex);
        TheState().armed = false;
    }
    HeldWrite(const HeldWrite&) = delete;
    HeldWrite& operator=(const HeldWrite&) = delete;

    void Arm() {
        std::lock_guard lock(TheState().mutex);
        TheState().armed = true;
    }
    bool IsHeld() const {
        std::lock_guard lock(TheState().mutex);
        return TheState().held && !TheState().released;
    }
    void Release(bool write) {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        if (state.released) return;
        state.released = true;
        state.write = write;
        state.changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        bool held = false;
        bool released = false;
        bool write = false;
    };
    static State& TheState() {
        static State state;
        return state;
    }
    static Result<size_t> Write(int fd, const void* data, size_t size) {
        State& state = TheState();
        std::unique_lock lock(state.mutex);
        if (state.armed && !state.held) {
            state.held = true;
            state.changed.wait(lock, [&state] { return state.released; });
            if (!state.write) return SysError{ENOSPC, "write"};
        }
        lock.unlock();
        return WriteAll(fd, data, size);
    }
};

// Whether users.pro holds a user of that name; the user in out.
bool StoredUser(const fs::path& home, const char* name, CProfileRecord* out = nullptr) {
    CProfiles users;
    if (users.Load((home / "users.pro").string()) != CProfiles::kSuccess) {
        QTest::qFail("users.pro does not load", __FILE__, __LINE__);
        return false;
    }
    CProfileRecord user;
    const bool found = users.GetUser(name, user);
    if (out) *out = user;
    return found;
}

// Runs act on the users page of the User Manager, with the engine's user selected.
void OnUsersPage(CMainWindow& window, const std::function<void(CConfigUserDlg&)>& act) {
    WhenModalShown([act](QWidget* frame) {
        auto* page = frame->findChild<CConfigUserDlg*>();
        auto* tree = Find<QTreeWidget>(page, CConfigUserDlg::kUsersTreeId);
        tree->setCurrentItem(Child(tree, QString::fromLatin1(CEngineFixture::kUser)));
        act(*page);
    });
    window.RunCommand(CMainWindow::kUserManager);
}

// A command of the window that waits for a write: what it needs first, how it is run up to
// its wait, and whether the files hold its change (none: the block list, whose failed writes
// are tried again).
struct Waiter {
    std::function<void(MainWindowFixture&)> prepare;
    std::function<void(MainWindowFixture&)> run;
    std::function<bool(const fs::path& home)> changed;
};

const std::map<QString, Waiter>& Waiters() {
    static const std::map<QString, Waiter> waiters = {
        {"new user",
         {nullptr,
          [](MainWindowFixture& fixture) {
              OnUsersPage(*fixture.window,
                          [](CConfigUserDlg& page) { Click(&page, CConfigUserDlg::kNewUserId); });
          },
          [](const fs::path& home) { return StoredUser(home, "NewUser1"); }}},
        {"delete user",
         {[](MainWindowFixture& fixture) { fixture.prompts.answers = {PromptAnswer::Ok}; },
          [](MainWindowFixture& fixture) {
              OnUsersPage(*fixture.window, [](CConfigUserDlg& page) {
                  Click(&page, CConfigUserDlg::kDeleteUserId);
              });
          },
          [](const fs::path& home) { return !StoredUser(home, CEngineFixture::kUser); }}},
        {"rename user",
         {nullptr,
          [](MainWindowFixture& fixture) {
              OnUsersPage(*fixture.window, [](CConfigUserDlg& page) {
                  auto* tree = Find<QTreeWidget>(&page, CConfigUserDlg::kUsersTreeId);
                  QVERIFY(page.UserLabels()->Edit(tree->currentIndex()));
                  page.UserLabels()->Editor()->setText(QStringLiteral("renamed"));
                  QTest::keyClick(page.UserLabels()->Editor(), Qt::Key_Return);
              });
          },
          [](const fs::path& home) { return StoredUser(home, "renamed"); }}},
        {"change user",
         {nullptr,
          [](MainWindowFixture& fixture) {
              OnUsersPage(*fixture.window, [](CConfigUserDlg& page) {
                  ClickCheckBox(Find<CCustomListCtrl>(&page, CConfigUserDlg::kPropertyListId),
                                CUserPropertiesModel::kAnonymousRow);
              });
          },
          [](const fs::path& home) {
              CProfileRecord user;
              return StoredUser(home, CEngineFixture::kUser, &user) && user.IsAnonymous();
          }}},
        {"wizard",
         {nullptr,
          [](MainWindowFixture& fixture) {
              const QString root = QString::fromStdString((fixture.Home() / "wizard").string());
              WhenModalShown([root](QWidget* frame) {
                  Find<QLineEdit>(frame, CStartWizardDlg1::kUserName)->setText("wizarduser");
                  Find<QLineEdit>(frame, CStartWizardDlg1::kRootPath)->setText(root);
                  for (int page = 0; page < 3; ++page) Click(frame, COptionsDlg::kNextId);
              });
              fixture.window->RunCommand(CMainWindow::kSetupWizard);
          },
          [](const fs::path& home) { return StoredUser(home, "wizarduser"); }}},
        {"IP Manager",
         {nullptr,
          [](MainWindowFixture& fixture) {
              WhenModalShown([](QWidget* frame) { Click(frame, COptionsDlg::kOkId); });
              fixture.window->RunCommand(CMainWindow::kIPManager);
          },
          nullptr}},
        {"backup",
         {[](MainWindowFixture& fixture) {
              fixture.prompts.paths = {
                  QString::fromStdString((fixture.Home() / "backup.pro").string())};
          },
          [](MainWindowFixture& fixture) { fixture.window->RunCommand(CMainWindow::kBackupUsers); },
          [](const fs::path& home) { return fs::exists(home / "backup.pro"); }}},
        {"restore",
         {[](MainWindowFixture& fixture) {
              // A backup of one user the users file does not have.
              CProfiles backup;
              CProfileRecord user;
              QVERIFY(user.SetName("restored") && user.SetPassword("pw"));
              QVERIFY(backup.SetUser(user));
              QCOMPARE(backup.Save((fixture.Home() / "restore.pro").string()), CProfiles::kSuccess);
              fixture.prompts.paths = {
                  QString::fromStdString((fixture.Home() / "restore.pro").string())};
              fixture.prompts.answers = {PromptAnswer::Yes};
          },
          [](MainWindowFixture& fixture) {
              fixture.window->RunCommand(CMainWindow::kRestoreUsersBackup);
          },
          [](const fs::path& home) { return StoredUser(home, "restored"); }}},
    };
    return waiters;
}

}  // namespace

class StopDuringWaitTest : public QObject {
    Q_OBJECT

private slots:
    // Every command that waits for a write, with each end of the run: the tray's Shutdown
    // and Exit while the server runs, and a stop signal after Stop Server (a stop signal on a
    // running server first waits for the write in its own save). The writer's answer, which
    // comes after the end, is a write or a full disk: each end is paired with one answer, so
    // that both ends and both answers meet every command.
    void aStopEndsTheWaitAndTheFileKeepsWhatTheWriterAnswered_data() {
        QTest::addColumn<QString>("waiter");
        QTest::addColumn<bool>("stopSignal");
        QTest::addColumn<bool>("written");
        for (const auto& [name, waiter] : Waiters()) {
            for (const bool written : {true, false}) {
                const bool stopSignal = !written;
                const QByteArray row = (name + (stopSignal ? ", stop signal" : ", Shutdown") +
                                        (written ? ", written" : ", disk full"))
                                           .toUtf8();
                QTest::newRow(row.constData()) << name << stopSignal << written;
            }
        }
    }
    void aStopEndsTheWaitAndTheFileKeepsWhatTheWriterAnswered() {
        QFETCH(QString, waiter);
        QFETCH(bool, stopSignal);
        QFETCH(bool, written);
        const Waiter& command = Waiters().at(waiter);
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        const fs::path home = fixture.Home();
        if (command.prepare) command.prepare(fixture);
        if (stopSignal) window.RunCommand(CMainWindow::kStopServer);
        HeldWrite held(CServer::GetInstance());
        held.Arm();

        // The end comes from inside the wait, once the write is held.
        bool stopped = false;
        size_t promptsAtStop = 0;
        QTimer stop;
        stop.setInterval(5);
        connect(&stop, &QTimer::timeout, [&] {
            if (stopped || !held.IsHeld()) return;
            stopped = true;
            promptsAtStop = fixture.prompts.calls.size();
            if (stopSignal)
                window.OnSessionEnd();
            else
                window.TrayMenu()->actions().last()->trigger();
        });
        stop.start();
        QTimer::singleShot(0, &window, [&] { command.run(fixture); });
        // A test whose command never waits fails instead of hanging.
        QTimer::singleShot(120000, &window, [] { QCoreApplication::exit(kAbandoned); });
        QCOMPARE(fixture.quit.Exec(), 0);
        QVERIFY(stopped);

        // The command left while its write was still held, with no box.
        QVERIFY(held.IsHeld());
        QCOMPARE(fixture.prompts.calls.size(), promptsAtStop);

        // The writer answers after the end; the server ends as the run's end ends it.
        held.Release(written);
        fixture.window.reset();
        fixture.engine.Stop();
        if (command.changed) QCOMPARE(command.changed(home), written);
    }

    // A change of a user still queued behind another write when the run ends (its wait ended
    // with the run) was never answered to the administrator: it is not made, and the write
    // before it is. A property's change and a root's each own what they use.
    void aChangeStillQueuedWhenTheRunEndsIsNotMade_data() {
        QTest::addColumn<bool>("root");
        QTest::newRow("a property") << false;
        QTest::newRow("a root") << true;
    }
    void aChangeStillQueuedWhenTheRunEndsIsNotMade() {
        QFETCH(bool, root);
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        const fs::path home = fixture.Home();
        fs::create_directory(home / "pub");
        HeldWrite held(CServer::GetInstance());
        held.Arm();
        // Remote administration's add, on a thread of its own, holds the writer.
        std::future<int> added = std::async(std::launch::async, [] {
            return AddUser(CServer::GetInstance(), "other", "pw", 0, -1, 0, 0);
        });
        QVERIFY(QTest::qWaitFor([&] { return held.IsHeld(); }, 20000));

        size_t promptsAtStop = 0;
        QTimer::singleShot(0, &window, [&] {
            OnUsersPage(window, [&](CConfigUserDlg& page) {
                // The end comes once the change waits.
                QTimer::singleShot(0, [&] {
                    promptsAtStop = fixture.prompts.calls.size();
                    window.TrayMenu()->actions().last()->trigger();
                });
                if (!root) {
                    ClickCheckBox(Find<CCustomListCtrl>(&page, CConfigUserDlg::kPropertyListId),
                                  CUserPropertiesModel::kAnonymousRow);
                    return;
                }
                Find<QLineEdit>(&page, CConfigUserDlg::kPathEditId)
                    ->setText(QString::fromStdString((home / "pub").string()));
                Click(&page, CConfigUserDlg::kAddRootId);
            });
        });
        QTimer::singleShot(120000, &window, [] { QCoreApplication::exit(kAbandoned); });
        QCOMPARE(fixture.quit.Exec(), 0);
        QCOMPARE(fixture.prompts.calls.size(), promptsAtStop);

        held.Release(true);
        QCOMPARE(added.get(), 1);
        fixture.window.reset();
        fixture.engine.Stop();
        QVERIFY(StoredUser(home, "other"));
        CProfileRecord user;
        QVERIFY(StoredUser(home, CEngineFixture::kUser, &user));
        QVERIFY(!user.IsAnonymous());
        CVirtualDirectory pub;
        QVERIFY(!user.GetDirectory("pub", pub));
    }

    // A stop signal while the IP Manager is open stops the server, closes the frame and
    // ends the run: the save the frame's end asks for is waited for no more.
    void theIPManagerClosedByAStopSignalSavesWithoutWaiting() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        HeldWrite held(CServer::GetInstance());
        size_t promptsAtStop = 0;
        QTimer::singleShot(0, &window, [&] {
            WhenModalShown([&](QWidget*) {
                window.OnSessionEnd();
                promptsAtStop = fixture.prompts.calls.size();
                // Armed after the stop's own save, for the frame's.
                held.Arm();
            });
            window.RunCommand(CMainWindow::kIPManager);
        });
        QTimer::singleShot(120000, &window, [] { QCoreApplication::exit(kAbandoned); });
        QCOMPARE(fixture.quit.Exec(), 0);
        QCOMPARE(CServer::GetInstance().ServerStarted(), 0);
        QCOMPARE(fixture.prompts.calls.size(), promptsAtStop);
        QVERIFY(QTest::qWaitFor([&] { return held.IsHeld(); }, 20000));
        held.Release(true);
    }
};

VINTRELL_GUI_TEST_MAIN(StopDuringWaitTest)
#include "StopDuringWaitTest.moc"
