// The main window's commands on the real engine: start, stop and restart (also asked from
// elsewhere), the saved log, the users' backup, statistics, the configuration frames, the
// application of the Server Manager's settings, and the end of the run.

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeView>
#include <QtTest>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>

#include "foundation/ExternalLib.h"
#include "foundation/Messages.h"
#include "foundation/logging/Logging.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/mainwindow/AboutDlg.h"
#include "gui/mainwindow/models/ConnectionListCtrl.h"
#include "gui/mainwindow/models/LogListCtrl.h"
#include "gui/usermanager/ConfigUserDlg.h"
#include "gui/usermanager/LabelEditDelegate.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/LockChecks.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"
#include "tests/support/ListenerTestSupport.h"
#include "tests/support/UsersChanges.h"

namespace fs = std::filesystem;

namespace {

// Read at each prompt and frame call below, to check that neither lock is held while the user is
// being asked.
bool UsersLockFree() { return FreeForOthers(CProfiles::GetInstance().GetLock()); }
bool SettingsLockFree() { return FreeForOthers(SettingsLock()); }

// Whether something listens on address:port.
bool Listening(const std::string& address, unsigned port) {
    // True only when a connection to address:port could be made.
    return static_cast<bool>(ConnectClient(address, port));
}

// The last message box the prompts were asked for.
const FakePrompts::Call* LastBox(const FakePrompts& prompts) {
    // Walks the recorded calls from the newest back and returns the first message box; null when
    // no box was asked for.
    for (auto call = prompts.calls.rbegin(); call != prompts.calls.rend(); ++call)
        if (call->kind == FakePrompts::Kind::MessageBox) return &*call;
    return nullptr;
}

bool HasUser(const char* name) {
    CProfileRecord user;
    // GetUserInformation returns 1 when the user exists.
    return CServer::GetInstance().GetUserInformation(name, user) == 1;
}

// Runs work on a thread of its own while Qt's loop (the server thread) goes on; false when it
// did not end within a minute.
bool RanOnAnotherThread(const std::function<void()>& work) {
    // std::launch::async starts work on a new thread at once; qWaitFor keeps processing Qt events
    // so work that needs this thread can finish, and the future is polled with a zero wait. On a
    // timeout the future's destructor still waits for work to end before false is returned.
    auto done = std::async(std::launch::async, work);
    return QTest::qWaitFor(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
}

// Another program on the port argv[1] of every address of the host: listens there until the
// file argv[2] exists; makes the file argv[3] once it listens.
const char kPortHolderScript[] = R"(
import os, socket, sys, time
holder = socket.socket()
holder.bind(("0.0.0.0", int(sys.argv[1])))
holder.listen(1)
open(sys.argv[3], "w").close()
deadline = time.monotonic() + 60
while not os.path.exists(sys.argv[2]) and time.monotonic() < deadline:
    time.sleep(0.02)
)";

}  // namespace

class MainWindowCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void startStopAndRestartShowTheStateWhoeverAskedForThem() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        CServer& server = CServer::GetInstance();

        // Stopping: the server reports 0, the status bar's third part says Offline, and the tray
        // has the offline icon with a tip counting no connections.
        window.RunCommand(CMainWindow::kStopServer);
        QCOMPARE(server.ServerStarted(), 0);
        QCOMPARE(window.StatusPart(2)->text(), QStringLiteral("Offline"));
        QCOMPARE(fixture.tray->icon, CMainWindow::kOfflineTrayIcon);
        QVERIFY(fixture.tray->tip.startsWith(QStringLiteral("Server Offline\nConnections: 0")));
        // The shutdown line reaches the list only on a later turn, so it is waited for rather than
        // read at once.
        QTRY_VERIFY_WITH_TIMEOUT(
            LogTexts(window).filter(QStringLiteral("Shutting down local Interface")).size() >= 1,
            20000);

        window.RunCommand(CMainWindow::kStartServer);
        QCOMPARE(server.ServerStarted(), 1);
        QCOMPARE(window.StatusPart(2)->text(), QStringLiteral("Online"));
        QCOMPARE(fixture.tray->icon, CMainWindow::kOnlineTrayIcon);
        QVERIFY(fixture.tray->tip.startsWith(QStringLiteral("Server Online\n")));
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(QStringLiteral("Listening on Port ") +
                                                           QString::fromStdString(fixture.Port())),
                                 20000);
        QTRY_COMPARE_WITH_TIMEOUT(LogTexts(window)
                                      .filter(QRegularExpression(QStringLiteral(
                                          "^Local Interface \\d+ located at 127\\.0\\.0\\.1$")))
                                      .size(),
                                  1, 20000);

        window.RunCommand(CMainWindow::kRestartServer);
        QCOMPARE(server.ServerStarted(), 1);
        QCOMPARE(window.StatusPart(2)->text(), QStringLiteral("Online"));
        // After the restart the port is polled until a connection to it succeeds.
        QTRY_VERIFY_WITH_TIMEOUT(Listening("127.0.0.1", fixture.engine.Port()), 20000);

        // Remote administration asks from its own thread, in step with this one.
        QVERIFY(RanOnAnotherThread([&] { server.StopServer(); }));
        // No wait is needed: when the call on the other thread has returned, the status bar and
        // the tray already show the new state.
        QCOMPARE(window.StatusPart(2)->text(), QStringLiteral("Offline"));
        QCOMPARE(fixture.tray->icon, CMainWindow::kOfflineTrayIcon);
        QVERIFY(RanOnAnotherThread([&] { server.StartServer(); }));
        QCOMPARE(window.StatusPart(2)->text(), QStringLiteral("Online"));
        QCOMPARE(fixture.tray->icon, CMainWindow::kOnlineTrayIcon);
    }

    // A restart ends every connection between two display turns: the list still shows their
    // rows until its next turn, but the status bar and the tray count what the server has.
    void aRestartCountsNoneOfTheConnectionsItsStopEnded() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        const CConnectionListCtrl* connections = window.ConnectionList();
        // One open client makes one row in the list and the busy tray icon before the restart.
        Result<UniqueFd> client = ConnectClient("127.0.0.1", fixture.engine.Port());
        QVERIFY(client);
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 1, 20000);
        QCOMPARE(fixture.tray->icon, CMainWindow::kBusyTrayIcon);

        // Right after the restart, in the same turn, the count, the status bar and the tray
        // already say 0 connections while the list's row is still there; the row goes on a later
        // turn.
        window.RunCommand(CMainWindow::kRestartServer);
        QCOMPARE(CServer::GetInstance().ServerStarted(), 1);
        QCOMPARE(window.ConnectionCount(), 0);
        QCOMPARE(window.StatusPart(1)->text(), QStringLiteral("Current Connections: 0"));
        QCOMPARE(fixture.tray->icon, CMainWindow::kOnlineTrayIcon);
        QVERIFY(fixture.tray->tip.startsWith(QStringLiteral("Server Online\nConnections: 0\n")));
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 0, 20000);
    }

    // A restart logs as a stop and then a start do: the old interfaces' shutdown after the
    // stop and before the start's lines.
    void aRestartLogsTheShutdownOfTheOldInterfacesBeforeTheStart_data() {
        QTest::addColumn<bool>("restart");
        QTest::newRow("Restart Server") << true;
        QTest::newRow("Stop Server, then Start Server") << false;
    }

    void aRestartLogsTheShutdownOfTheOldInterfacesBeforeTheStart() {
        QFETCH(bool, restart);
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        // Matches each shutdown line of a local interface, whatever its number and address.
        const QRegularExpression shutdown(
            QStringLiteral("^Shutting down local Interface \\d+ located at "));
        if (restart) {
            window.RunCommand(CMainWindow::kRestartServer);
        } else {
            window.RunCommand(CMainWindow::kStopServer);
            // In the two-command case the stop's shutdown line is waited for first, so the start
            // cannot run before the stop has logged it.
            QTRY_VERIFY_WITH_TIMEOUT(!LogTexts(window).filter(shutdown).isEmpty(), 20000);
            window.RunCommand(CMainWindow::kStartServer);
        }
        const QString listening =
            QStringLiteral("Listening on Port ") + QString::fromStdString(fixture.Port());
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(listening), 20000);

        const QStringList texts = LogTexts(window);
        // indexOf gives the first occurrence, or -1 when the line is missing, so stopped >= 0
        // proves the stop was logged and started > stopped proves the order.
        const qsizetype stopped = texts.indexOf(QStringLiteral("FTP server stopped"));
        const qsizetype started = texts.indexOf(QStringLiteral("FTP server started"));
        QVERIFY(stopped >= 0);
        QVERIFY(started > stopped);
        int shutdowns = 0;
        // Every shutdown line must lie strictly between the stopped and started lines; on failure
        // the whole log is printed.
        for (qsizetype row = 0; row < texts.size(); ++row) {
            if (!shutdown.match(texts[row]).hasMatch()) continue;
            ++shutdowns;
            QVERIFY2(row > stopped && row < started, qPrintable(texts.join(QLatin1Char('\n'))));
        }
        QVERIFY(shutdowns >= 1);
        // The listening line of the new start must come after the started line.
        QVERIFY(texts.indexOf(listening) > started);
    }

    // The program's launch with its port free or held by another program: the balloon comes
    // once the start has reported, and says what the status bar and the tray say.
    void theStartBalloonSaysTheStateTheStartEndedIn_data() {
        QTest::addColumn<bool>("held");
        QTest::newRow("port free") << false;
        QTest::newRow("port held by another program") << true;
    }

    void theStartBalloonSaysTheStateTheStartEndedIn() {
        QFETCH(bool, held);
        MainWindowFixture fixture;
        // A file the holder script makes once it listens; the launch waits until it exists so the
        // port is surely taken.
        const fs::path holding = fixture.Home() / "holding";
        std::optional<PythonClient> holder;
        if (held) {
            holder.emplace(kPortHolderScript,
                           std::vector<std::string>{fixture.Port(), fixture.ReleasePath().string(),
                                                    holding.string()},
                           fixture.ReleasePath());
            QTRY_VERIFY_WITH_TIMEOUT(fs::exists(holding), 20000);
        }
        // The launch reports its start with one balloon whose text is the state: Offline when the
        // port is held, Online when it is free, matching the status bar, tip and icon.
        QVERIFY(fixture.Launch());
        CMainWindow& window = *fixture.window;
        const QString state = held ? QStringLiteral("Offline") : QStringLiteral("Online");
        QTRY_COMPARE_WITH_TIMEOUT(fixture.tray->messages.size(), size_t{1}, 20000);
        QCOMPARE(fixture.tray->messages[0].title, QStringLiteral("Vintrell FTP Server"));
        QCOMPARE(fixture.tray->messages[0].text, state);
        QTRY_COMPARE_WITH_TIMEOUT(window.StatusPart(2)->text(), state, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(fixture.tray->tip.startsWith(QStringLiteral("Server ") + state),
                                 20000);
        QCOMPARE(fixture.tray->icon,
                 held ? CMainWindow::kOfflineTrayIcon : CMainWindow::kOnlineTrayIcon);
        // Another 300 ms passes with no second balloon.
        QTest::qWait(300);
        QCOMPARE(fixture.tray->messages.size(), size_t{1});
        window.resize(900, 500);
        SaveScreenshot(&window, held ? QStringLiteral("launch-port-held")
                                     : QStringLiteral("launch-port-free"));
    }

    void theTrayBalloonShowsOnlyWhenTheIconIsAdded() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        // Deleting and adding the icon again shows one balloon with the program's name, the state
        // and a 10000 ms timeout.
        window.TrayDelete();
        QVERIFY(window.TrayAdd(CMainWindow::kOnlineTrayIcon, QStringLiteral("Online")));
        QCOMPARE(fixture.tray->messages.size(), size_t{1});
        QCOMPARE(fixture.tray->messages[0].title, QStringLiteral("Vintrell FTP Server"));
        QCOMPARE(fixture.tray->messages[0].text, QStringLiteral("Online"));
        QCOMPARE(fixture.tray->messages[0].timeoutMs, 10000);
        // A 200-character tip is cut to 127 characters.
        window.TrayModify(CMainWindow::kBusyTrayIcon, QString(200, 'x'));
        QCOMPARE(fixture.tray->tip.size(), 127);
        // With SuppressStartupBubble set, adding the icon again shows no balloon, so the count
        // stays at 1.
        MainWindowFixture::SetLive(NumberSetting::SuppressStartupBubble, 1);
        window.TrayDelete();
        window.TrayAdd(CMainWindow::kOnlineTrayIcon, QStringLiteral("Online"));
        QCOMPARE(fixture.tray->messages.size(), size_t{1});

        // Another start of the program: the icon anew and the window shown.
        window.hide();
        const int adds = fixture.tray->adds;
        // A second instance adds the icon once more, shows the hidden window and checks the
        // Show/Hide action.
        window.OnSecondInstance();
        QCOMPARE(fixture.tray->adds, adds + 1);
        QVERIFY(window.isVisible());
        QVERIFY(window.Action(CMainWindow::kShowHide)->isChecked());
    }

    void saveLogAsAppendsTheRowsToTheChosenFile() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        // The log is cleared first so the list holds only the two lines logged here.
        window.RunCommand(CMainWindow::kClearLog);
        CLogInfoMsg line;
        line.SetConnectionId(4);
        line.SetText("USER tester");
        line.SetCategory(LogCategory::Command);
        window.LogLine(line);
        // The same message is reused with connection -1 for a line of the server itself.
        line.SetConnectionId(-1);
        line.SetText("FTP server started");
        window.LogLine(line);
        // Shown at the end of the turn.
        QTRY_COMPARE_WITH_TIMEOUT(window.LogList()->GetItemCount(), 2, 20000);
        const QString time = window.LogList()->GetItemText(0, CLogListCtrl::kTime);
        // A row is written as time, two spaces, the connection number, two spaces, the text;
        // connection -1 leaves the number out, giving four spaces in a row.
        const QString expected = time + "  4  USER tester\n" +
                                 window.LogList()->GetItemText(1, CLogListCtrl::kTime) +
                                 "    FTP server started\n";

        const fs::path saved = fixture.Home() / "saved.txt";
        fixture.prompts.paths = {QString::fromStdString(saved.string()),
                                 QString::fromStdString(saved.string())};
        // Two saves to the same path append, so the file holds the two lines twice.
        window.RunCommand(CMainWindow::kSaveLog);
        window.RunCommand(CMainWindow::kSaveLog);
        QCOMPARE(QString::fromStdString(ReadFileBytes(saved)), expected + expected);
        // The first recorded call is the save picker; it suggests a LOG_ name of digit groups
        // ending in .txt inside a Log folder of the home, and the command makes that folder.
        const FakePrompts::Call& picker = fixture.prompts.calls.front();
        QCOMPARE(picker.kind, FakePrompts::Kind::SaveFile);
        QVERIFY2(QRegularExpression(QStringLiteral("/Log/LOG_\\d{4}_\\d\\d_\\d\\d_\\d{6}\\.txt$"))
                     .match(picker.startFolder)
                     .hasMatch(),
                 qPrintable(picker.startFolder));
        QVERIFY(fs::is_directory(fixture.Home() / "Log"));
        QCOMPARE(picker.filters.size(), size_t{2});
        QCOMPARE(picker.filters[0].description, QStringLiteral("All"));
        QCOMPARE(picker.filters[1].pattern, QStringLiteral("*.txt;*.TXT"));
        // TakeAsItIs means the picker does not ask about replacing an existing file, which
        // appending needs.
        QCOMPARE(picker.existing, ExistingFile::TakeAsItIs);

        // A file that cannot be opened: the box, and nothing written.
        const fs::path unwritable = fixture.Home() / "missing" / "log.txt";
        fixture.prompts.paths = {QString::fromStdString(unwritable.string())};
        // The folder missing does not exist, so opening the file fails: an error box, and no file
        // is made.
        window.RunCommand(CMainWindow::kSaveLog);
        QCOMPARE(LastBox(fixture.prompts)->text, QStringLiteral("Unable to open log file."));
        QCOMPARE(LastBox(fixture.prompts)->caption, QStringLiteral("Log Open Error"));
        QCOMPARE(LastBox(fixture.prompts)->icon, PromptIcon::Error);
        QVERIFY(!fs::exists(unwritable));
        // Cancel: nothing at all.
        const size_t calls = fixture.prompts.calls.size();
        // No path is queued any more: only the picker call is recorded, with no box after it.
        window.RunCommand(CMainWindow::kSaveLog);
        QCOMPARE(fixture.prompts.calls.size(), calls + 1);
    }

    // Qt's own "Save As" of the users' backup shows each cell of its file list whole: the
    // names, sizes, kinds and dates, with no column cut off at the list's edge.
    void theBackupPickerShowsItsColumnsWhole() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        // A 123456-byte file in the home gives the picker a row with a size to show.
        WriteFileBytes(fixture.Home() / "users.backup.pro", std::string(123456, 'x'));
        CQtPrompts qtPrompts;
        // The real Qt prompts replace the recorded ones for this scope, so the command opens an
        // actual QFileDialog.
        ScopedGuiServices services(&qtPrompts, nullptr, nullptr);
        WhileModal(
            [&](QWidget* widget) {
                auto* picker = qobject_cast<QFileDialog*>(widget);
                QVERIFY(picker);
                auto* files = picker->findChild<QTreeView*>(QStringLiteral("treeView"));
                QVERIFY(files && files->isVisible());
                const QAbstractItemModel* model = files->model();
                // True when every cell's size hint fits its column and the header fits the
                // viewport; at least two rows are required so a folder still being read cannot
                // pass.
                const auto wholeCells = [&] {
                    const int rows = model->rowCount(files->rootIndex());
                    for (int row = 0; row < rows; ++row) {
                        for (int column = 0; column < model->columnCount(); ++column) {
                            const QModelIndex cell = model->index(row, column, files->rootIndex());
                            if (files->sizeHintForIndex(cell).width() > files->columnWidth(column))
                                return false;
                        }
                    }
                    return rows >= 2 && files->header()->length() <= files->viewport()->width();
                };
                // The folder is read on a thread of the picker's own.
                const bool whole = QTest::qWaitFor(wholeCells, 20000);
                // The screenshot is taken before the check so a failure still leaves an image.
                SaveScreenshot(picker, QStringLiteral("backup-users-save-as"));
                QVERIFY(whole);
                // The suggested name is user.backup.pro, not the users.backup.pro file written
                // above.
                QCOMPARE(picker->selectedFiles().value(0),
                         QString::fromStdString((fixture.Home() / "user.backup.pro").string()));
                // Rejecting ends the picker so RunCommand returns with nothing backed up.
                picker->reject();
            },
            [&] {
                window.RunCommand(CMainWindow::kBackupUsers);
                // The command gives no result; 0 fills the int the callable returns.
                return 0;
            });
    }

    void saveLogAsAppendsToAnExistingFileWithoutAskingToReplaceIt() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        CLogInfoMsg line;
        line.SetConnectionId(-1);
        line.SetText("FTP server started");
        window.LogLine(line);
        QTRY_VERIFY_WITH_TIMEOUT(
            window.LogList()->GetItemCount() > 0 &&  // shown at the end of the turn
                window.LogList()->GetItemText(window.LogList()->GetItemCount() - 1,
                                              CLogListCtrl::kMessage) ==
                    QStringLiteral("FTP server started"),
            20000);
        const fs::path saved = fixture.Home() / "Log" / "kept.txt";
        fs::create_directories(saved.parent_path());
        // The file already holds a line, so the save must append after it rather than replace it.
        std::ofstream(saved) << "earlier\n";

        // Qt's own picker, as the administrator sees it.
        CQtPrompts qtPrompts;
        ScopedGuiServices services(&qtPrompts, nullptr, nullptr);
        bool askedToReplace = false;
        WhileModal(
            [&](QWidget* widget) {
                auto* picker = qobject_cast<QFileDialog*>(widget);
                QVERIFY(picker);
                picker->selectFile(QString::fromStdString(saved.string()));
                // A question would open inside accept(): it is noted and answered there.
                QTimer::singleShot(0, [&] {
                    // Posted before accept(): if accept() opens a replace question, this runs in
                    // that question's loop, records it and answers Yes; otherwise it finds no
                    // modal box and does nothing.
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                        askedToReplace = true;
                        box->button(QMessageBox::Yes)->click();
                    }
                });
                static_cast<QDialog*>(picker)->accept();  // the picker's own check runs
            },
            [&] {
                window.RunCommand(CMainWindow::kSaveLog);
                return 0;
            });
        // No question was asked, and the file kept its first line with the log row appended at its
        // end.
        QVERIFY(!askedToReplace);
        const QString text = QString::fromStdString(ReadFileBytes(saved));
        QVERIFY2(text.startsWith(QStringLiteral("earlier\n")) &&
                     text.endsWith(QStringLiteral("    FTP server started\n")),
                 qPrintable(text));
    }

    void usersAreBackedUpAndRestoredWithNoLockHeldAcrossABox() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        CServer& server = CServer::GetInstance();
        bool locksFree = true;
        // Each prompt checks both locks, so one box shown while either is held leaves locksFree
        // false for the rest of the test.
        fixture.prompts.onPrompt = [&](const FakePrompts::Call&) {
            locksFree = locksFree && UsersLockFree() && SettingsLockFree();
        };
        const QString backup =
            QString::fromStdString((fixture.Home() / "user.backup.pro").string());

        fixture.prompts.paths = {backup};
        window.RunCommand(CMainWindow::kBackupUsers);
        // The picker starts at the suggested backup path, with a *.pro filter.
        QCOMPARE(fixture.prompts.calls[0].startFolder, backup);
        QCOMPARE(fixture.prompts.calls[0].filters[0].pattern, QStringLiteral("*.pro"));
        QCOMPARE(LastBox(fixture.prompts)->text,
                 QStringLiteral("User profile backup successfully created."));
        QCOMPARE(LastBox(fixture.prompts)->caption, QStringLiteral("Backup Successful"));

        // Deleting the user makes each restore's effect visible.
        QCOMPARE(DeleteUser(server, CEngineFixture::kUser), 1);
        // No: nothing is restored.
        fixture.prompts.paths = {backup};
        // Answering No to the replace question leaves the user deleted.
        fixture.prompts.answers = {PromptAnswer::No};
        window.RunCommand(CMainWindow::kRestoreUsersBackup);
        QVERIFY(!HasUser(CEngineFixture::kUser));
        QCOMPARE(LastBox(fixture.prompts)->caption, QStringLiteral("Replace existing users?"));
        QCOMPARE(LastBox(fixture.prompts)->text,
                 QStringLiteral("Restoring a previously saved users backup file will completely "
                                "replace any\nusers in the current user manager. Are you sure "
                                "you want to continue?"));
        fixture.prompts.paths = {backup};
        fixture.prompts.answers = {PromptAnswer::Yes};
        // Answering Yes restores the backup, bringing the user back.
        window.RunCommand(CMainWindow::kRestoreUsersBackup);
        QVERIFY(HasUser(CEngineFixture::kUser));
        QCOMPARE(LastBox(fixture.prompts)->text,
                 QStringLiteral("User profiles successfully restored."));
        QCOMPARE(LastBox(fixture.prompts)->caption, QStringLiteral("Restore Backup Successful"));

        // A corrupt backup: the box with the reason, the users as they were.
        const fs::path corrupt = fixture.Home() / "corrupt.pro";
        WriteFileBytes(corrupt, "not a users file");
        // A user added after the backup shows that the failed restore replaced nothing.
        QCOMPARE(AddUser(server, "later", "pw", 0, -1, 0, 0), 1);
        fixture.prompts.paths = {QString::fromStdString(corrupt.string())};
        fixture.prompts.answers = {PromptAnswer::Yes};
        window.RunCommand(CMainWindow::kRestoreUsersBackup);
        QCOMPARE(LastBox(fixture.prompts)->caption, QStringLiteral("Restore Backup Failed"));
        QVERIFY(!LastBox(fixture.prompts)->text.isEmpty());
        QVERIFY(HasUser("later"));
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(QStringLiteral("Profile Load Error")),
                                 20000);
        // The users file is still saved.
        server.SaveProfiles();
        // A fresh CProfiles reads the users file from disk to show that saving after the failed
        // restore still writes later.
        CProfiles saved;
        QCOMPARE(saved.Load(server.GetUsersPath()), CProfiles::kSuccess);
        CProfileRecord later;
        QVERIFY(saved.GetUser("later", later));

        // A backup that cannot be written: the box with the reason, and the log.
        fixture.prompts.paths = {
            QString::fromStdString((fixture.Home() / "no" / "b.pro").string())};
        // The folder no does not exist, so the backup cannot be written: a failure box and a log
        // line.
        window.RunCommand(CMainWindow::kBackupUsers);
        QCOMPARE(LastBox(fixture.prompts)->caption, QStringLiteral("Backup Failed"));
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(QStringLiteral("Profile Save Error")),
                                 20000);
        // Checked at the end so every prompt of the test counts.
        QVERIFY(locksFree);
    }

    void generateStatisticsOffersToOpenTheReport() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        // Answers are used in order: No for the first run, so nothing is opened, then Yes for the
        // second.
        fixture.prompts.answers = {PromptAnswer::No, PromptAnswer::Yes};
        fixture.window->RunCommand(CMainWindow::kGenerateStatistics);
        QVERIFY(fixture.opener.opened.isEmpty());
        fixture.window->RunCommand(CMainWindow::kGenerateStatistics);
        const FakePrompts::Call* box = LastBox(fixture.prompts);
        QCOMPARE(box->caption, QStringLiteral("Display Statistics File?"));
        QCOMPARE(box->buttons, PromptButtons::YesNo);
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^Statistics file created at: (.+)\nWould you like "
                                              "to open the statistics file\\?$"))
                .match(box->text);
        QVERIFY2(match.hasMatch(), qPrintable(box->text));
        // The opened path is the one named in the box text, captured by the pattern, and the file
        // exists there.
        QCOMPARE(fixture.opener.opened, QStringList{match.captured(1)});
        QVERIFY(fs::exists(match.captured(1).toStdString()));
    }

    void checkSettingsAppliesInterfacesServiceAndTransferMode() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        CServer& server = CServer::GetInstance();
        const unsigned port = fixture.engine.Port();
        // Each edit copies the live settings and interface list twice, lets change edit one copy,
        // and hands both the untouched and the edited pair to CheckSettings, which must apply the
        // change.
        const auto edit = [&](auto change) {
            CRegistrySettings original;
            QVERIFY(server.CopySettings(original));
            CRegistrySettings settings = original;
            std::vector<CInterfaceMsg> originalInterfaces;
            server.GetInterfaceList(originalInterfaces);
            std::vector<CInterfaceMsg> interfaces = originalInterfaces;
            change(settings, interfaces);
            window.CheckSettings(original, settings, originalInterfaces, interfaces);
        };

        // A new interface on 127.0.0.2 listens.
        edit([&](CSettings&, std::vector<CInterfaceMsg>& interfaces) {
            CInterfaceMsg added(static_cast<unsigned>(-1), CIPAddress("127.0.0.2"), 1);
            added.SetInterfaceId(-1);
            added.SetIsUserSpecified(1);
            added.SetAllowLogin(1);
            added.SetListenPort(port);
            interfaces.push_back(added);
        });
        QTRY_VERIFY_WITH_TIMEOUT(Listening("127.0.0.2", port), 10000);
        // Its port changes: it moves.
        const unsigned newPort = FreePort();
        edit([&](CSettings&, std::vector<CInterfaceMsg>& interfaces) {
            for (CInterfaceMsg& interface : interfaces)
                if (interface.GetAddress().ToString() == "127.0.0.2")
                    interface.SetListenPort(newPort);
        });
        // After the change the interface answers on the new port and no longer on the old one.
        QTRY_VERIFY_WITH_TIMEOUT(Listening("127.0.0.2", newPort), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!Listening("127.0.0.2", port), 10000);
        // It is removed: nothing listens there any more; 127.0.0.1 goes on.
        edit([&](CSettings&, std::vector<CInterfaceMsg>& interfaces) {
            std::erase_if(interfaces, [](const CInterfaceMsg& interface) {
                return interface.GetAddress().ToString() == "127.0.0.2";
            });
        });
        QTRY_VERIFY_WITH_TIMEOUT(!Listening("127.0.0.2", newPort), 10000);
        QVERIFY(Listening("127.0.0.1", port));

        // The kernel transfer mode follows the setting (on by default).
        QVERIFY(CExternalLib::IsTransmitFileAvailable());
        // Off, on, off: after each apply IsTransmitFileAvailable reports exactly whether the
        // setting is 1.
        for (uint32_t on : {0u, 1u, 0u}) {
            edit([on](CSettings& settings, auto&) {
                settings.Set(NumberSetting::UseOptimizedSendFile, on);
            });
            QCOMPARE(CExternalLib::IsTransmitFileAvailable(), on == 1);
        }

        // Installing the service fails where its unit cannot be written (even as root): the
        // host's reason in a box, the live flag as the system has it; the rest is applied and
        // stored.
        WriteFileBytes(fixture.Home() / "not-a-folder", "");
        // The unit folder lies under a regular file, so it cannot be created whoever runs the
        // test.
        setenv("VINTRELL_SYSTEMD_UNIT_DIR", (fixture.Home() / "not-a-folder" / "units").c_str(), 1);
        setenv("VINTRELL_SYSTEMCTL", "", 1);
        // Timeout changes in the same edit, to show the rest is applied despite the failed
        // install.
        edit([](CSettings& settings, auto&) {
            settings.Set(NumberSetting::InstallAsService, 1);
            settings.Set(NumberSetting::Timeout, 123000);
        });
        unsetenv("VINTRELL_SYSTEMD_UNIT_DIR");
        unsetenv("VINTRELL_SYSTEMCTL");
        const FakePrompts::Call* box = LastBox(fixture.prompts);
        QVERIFY(box);
        QCOMPARE(box->caption, QStringLiteral("Vintrell FTP Server"));
        QVERIFY2(box->text.contains(QStringLiteral("Couldn't create service")),
                 qPrintable(box->text));
        // The live service flag stays 0, as the install failed, while Timeout is 123000.
        QCOMPARE(MainWindowFixture::Live(NumberSetting::InstallAsService), 0u);
        QCOMPARE(MainWindowFixture::Live(NumberSetting::Timeout), 123000u);
        // 123000 is 0x0001e078, the dword the registry file must hold for Timeout.
        QVERIFY(ReadFileBytes(fixture.Home() / "registry.reg").find("\"Timeout\"=dword:0001e078") !=
                std::string::npos);
    }

    void theFramesGetCopiesAndTheirResultsAreApplied() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        bool locksFree = true;
        FrameEntries frames;
        bool userManagerRan = false;
        // Each frame entry records whether the locks are free at the moment it runs, so the window
        // is checked to release them before any frame opens.
        frames.userManager = [&](QWidget*, CServer&) {
            locksFree = locksFree && SettingsLockFree() && UsersLockFree();
            userManagerRan = true;
            return true;
        };
        frames.ipManager = [&](QWidget*, CServer& server) {
            locksFree = locksFree && SettingsLockFree();
            // The IP Manager entry calls SetAutoBlocking(true, 7, 11, 13); those four values must
            // then show in the live settings.
            return server.SetAutoBlocking(true, 7, 11, 13);
        };
        frames.serverManager = [&](QWidget*, CUISettings& ui, CSettings& settings,
                                   std::vector<CInterfaceMsg>& interfaces) {
            // The Server Manager entry gets the interface list filled in, and edits the UI copy
            // and Timeout, which the window then applies.
            locksFree = locksFree && SettingsLockFree() && !interfaces.empty();
            ui.OnscreenLogLength = 77;
            settings.Set(NumberSetting::Timeout, 45000);
            return true;
        };
        window.SetFrameEntries(frames);
        window.RunCommand(CMainWindow::kUserManager);
        QVERIFY(userManagerRan);
        window.RunCommand(CMainWindow::kIPManager);
        QCOMPARE(MainWindowFixture::Live(NumberSetting::AllowAutoBlocking), 1u);
        QCOMPARE(MainWindowFixture::Live(NumberSetting::FailedAttempLimit), 7u);
        QCOMPARE(MainWindowFixture::Live(NumberSetting::TimeBeforeReset), 11u);
        QCOMPARE(MainWindowFixture::Live(NumberSetting::BlockTime), 13u);
        window.RunCommand(CMainWindow::kServerManager);
        QCOMPARE(window.UISettings().OnscreenLogLength, 77);
        QCOMPARE(MainWindowFixture::Live(NumberSetting::Timeout), 45000u);
        QVERIFY(locksFree);

        // A frame that throws: the box, and the window goes on.
        struct Case {
            int command;
            const char* frame;
        } cases[] = {{CMainWindow::kUserManager, "User Manager"},
                     {CMainWindow::kIPManager, "IP Manager"},
                     {CMainWindow::kServerManager, "Server Manager"}};
        // One lambda serves all three entries and throws for any arguments; each command must end
        // in a warning box naming its frame, captioned User Manager Exception for all three.
        const auto fail = [](auto&&...) -> bool { throw std::runtime_error("broken page"); };
        frames.userManager = fail;
        frames.ipManager = fail;
        frames.serverManager = fail;
        window.SetFrameEntries(frames);
        for (const Case& c : cases) {
            window.RunCommand(c.command);
            const FakePrompts::Call* box = LastBox(fixture.prompts);
            QVERIFY(box);
            QCOMPARE(box->text, QStringLiteral("A problem was encountered while running the %1. "
                                               "Attempting to recover...")
                                    .arg(QString::fromLatin1(c.frame)));
            QCOMPARE(box->caption, QStringLiteral("User Manager Exception"));
            QCOMPARE(box->icon, PromptIcon::Warning);
        }
    }

    void theIPManagerCommandOpensTheIPManagerWhoseCloseReachesTheLiveSettings() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        window.resize(900, 500);
        window.show();
        // Finds a line edit of the frame by its c<id> name.
        const auto field = [](QWidget* frame, int id) {
            return frame->findChild<QLineEdit*>(QStringLiteral("c%1").arg(id));
        };
        const auto runFrame = [&](const std::function<void(QWidget*)>& act) {
            WhenModalShown([&](QWidget* frame) {
                QCOMPARE(frame->parentWidget(), &window);
                static_cast<COptionsDlg*>(frame)->ShowPage(1);  // "Auto-Blocking"
                auto* enable = frame->findChild<QCheckBox*>(QStringLiteral("c270"));
                QVERIFY(enable);
                // Clicked only when unchecked, so auto-blocking ends up on either way.
                if (!enable->isChecked()) QTest::mouseClick(enable, Qt::LeftButton);
                QLineEdit* limit = field(frame, 271);
                QVERIFY(limit);
                limit->clear();
                // 9 is typed into the failed-attempt limit before act closes the frame.
                QTest::keyClicks(limit, QStringLiteral("9"));
                act(frame);
            });
            window.RunCommand(CMainWindow::kIPManager);
        };

        // Escape drops what was typed.
        const uint32_t before = MainWindowFixture::Live(NumberSetting::FailedAttempLimit);
        // The live value must differ from 9, or the Escape check could not tell a dropped value
        // from a kept one.
        QVERIFY(before != 9);
        runFrame([](QWidget* frame) { QTest::keyClick(frame, Qt::Key_Escape); });
        QCOMPARE(MainWindowFixture::Live(NumberSetting::FailedAttempLimit), before);

        runFrame([&](QWidget* frame) {
            SaveScreenshot(frame, QStringLiteral("ip-manager-from-the-window"));
            QTest::mouseClick(
                frame->findChild<QPushButton*>(QStringLiteral("c%1").arg(COptionsDlg::kOkId)),
                Qt::LeftButton);
        });
        // OK stores the values: auto-blocking on, and the limit 9 both in the live settings and in
        // the failed-login tracker.
        QCOMPARE(MainWindowFixture::Live(NumberSetting::AllowAutoBlocking), 1u);
        QCOMPARE(MainWindowFixture::Live(NumberSetting::FailedAttempLimit), 9u);
        QCOMPARE(CServer::GetInstance().GetFailedLogins().failedAttempLimit, 9);
    }

    void theUserManagerCommandRunsTheFrameThatSavesWhatItChangedHoweverClosed() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        QString title;
        WhenModalShown([&](QWidget* frame) {
            title = frame->windowTitle();
            auto* page = frame->findChild<CConfigUserDlg*>();
            QVERIFY(page);
            QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("c1021")),
                              Qt::LeftButton);  // New: stored at once, its label being edited
            QVERIFY(page->UserLabels()->Editor());
            // This Escape ends only the label edit, not the frame.
            QTest::keyClick(page->UserLabels()->Editor(), Qt::Key_Escape);
            // Changed elsewhere while the frame is open: the frame must not undo it.
            MainWindowFixture::SetLive(NumberSetting::Timeout, 98000);
            // A second Escape closes the frame itself.
            QTest::keyClick(frame, Qt::Key_Escape);
        });
        fixture.window->RunCommand(CMainWindow::kUserManager);
        QCOMPARE(title, QStringLiteral("User Manager - Users"));
        // No prompt was asked for on the way out.
        QVERIFY(fixture.prompts.calls.empty());
        CProfiles fresh;
        QCOMPARE(fresh.Load(CServer::GetInstance().GetUsersPath()), CProfiles::kSuccess);
        CProfileRecord user;
        // The new user is in the users file on disk although the frame closed with Escape.
        QVERIFY(fresh.GetUser("NewUser1", user));
        // The 98000 set while the frame was open survives it, live and in the registry as
        // 0x00017ed0.
        QCOMPARE(MainWindowFixture::Live(NumberSetting::Timeout), 98000u);
        QVERIFY(ReadFileBytes(fixture.Home() / "registry.reg").find("\"Timeout\"=dword:00017ed0") !=
                std::string::npos);
    }

    void helpOpensTheHelpFileOrSaysItCannot() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        // With no help file in the home a box appears and nothing is opened.
        fixture.window->RunCommand(CMainWindow::kHelpContents);
        QVERIFY(fixture.opener.opened.isEmpty());
        QCOMPARE(LastBox(fixture.prompts)->caption, QStringLiteral("Vintrell FTP Server"));
        const fs::path help = fixture.Home() / "vintrell.chm";
        WriteFileBytes(help, "help");
        fixture.window->RunCommand(CMainWindow::kHelpContents);
        // Once vintrell.chm exists in the home it is handed to the opener.
        QCOMPARE(fixture.opener.opened, QStringList{QString::fromStdString(help.string())});
    }

    void shutdownAndExitClosesAnOpenFrameAndStoresThePlacement() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        window.setGeometry(40, 50, 700, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A frame with one page, as the configuration frames are.
        int frameResult = -1;
        FrameEntries frames;
        // A real one-page COptionsDlg run modally, so Shutdown and Exit has an open frame to
        // close.
        frames.userManager = [&](QWidget* parent, CServer&) {
            COptionsDlg frame(parent);
            CEmbeddedDlg page(CAboutDlg::kDialogId);
            frame.AddPage(QStringLiteral("Page"), 339, &page);
            frame.SetTitle(QStringLiteral("User Manager"));
            frameResult = frame.DoModal();
            return frameResult == 1;
        };
        window.SetFrameEntries(frames);
        // Once the frame shows, the tray menu's last action is triggered from inside its loop.
        WhenModalShown([&](QWidget*) { window.TrayMenu()->actions().last()->trigger(); });
        window.RunCommand(CMainWindow::kUserManager);  // returns once Shutdown and Exit closed it
        // The frame returned 0, the quit was asked for with code 0, and the tray icon is hidden.
        QCOMPARE(frameResult, 0);
        QVERIFY(fixture.quit.IsRequested());
        QCOMPARE(fixture.quit.ExitCode(), 0);
        QVERIFY(!fixture.tray->shown);
        const std::string registry = ReadFileBytes(fixture.Home() / "registry.reg");
        for (const char* value : {"\"x\"=dword:", "\"y\"=dword:", "\"cx\"=dword:", "\"cy\"=dword:"})
            QVERIFY2(registry.find(value) != std::string::npos, value);
        char width[32];
        // The width as eight lowercase hex digits, the form the registry file gives dwords.
        std::snprintf(width, sizeof width, "\"cx\"=dword:%08x", window.frameGeometry().width());
        QVERIFY2(registry.find(width) != std::string::npos, registry.c_str());

        // A dialog opened after the request closes at once.
        QElapsedTimer elapsed;
        elapsed.start();
        // After the request About returns at once instead of waiting for a click.
        window.RunCommand(CMainWindow::kAbout);
        QVERIFY(elapsed.elapsed() < 5000);
    }

    void theEndOfTheSessionStopsTheServerAndStoresTheSettings() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        window.UISettings().HideAtStartup = 1;
        // Ending the session stops the server, asks to quit with 0, writes HideAtStartup as 1, and
        // logs that the server shuts down as it is not a service.
        window.OnSessionEnd();
        QCOMPARE(CServer::GetInstance().ServerStarted(), 0);
        QVERIFY(fixture.quit.IsRequested());
        QCOMPARE(fixture.quit.ExitCode(), 0);
        QVERIFY(ReadFileBytes(fixture.Home() / "registry.reg")
                    .find("\"HideAtStartup\"=dword:00000001") != std::string::npos);
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(QStringLiteral(
                                     "Not installed as a service. Shutting down the server.")),
                                 20000);
    }
};

VINTRELL_GUI_TEST_MAIN(MainWindowCommandsTest)
#include "MainWindowCommandsTest.moc"
