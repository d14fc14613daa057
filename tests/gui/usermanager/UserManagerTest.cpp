// The User Manager frame with the real engine and real clients: a user made in it downloads
// with curl, a permission ticked in it is kept however the frame closes, sessions keep their login
// counts through its edits, clones wait to be enabled, logins go on while its boxes are open,
// changes that cannot be written are refused with a box, and a host account logs in with the
// settings it stored.

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QListWidget>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UserManagerTesting.h"
#include "foundation/ExternalLib.h"
#include "foundation/RegistrySettings.h"
#include "foundation/Settings.h"
#include "foundation/Sha1.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/usermanager/ConfigUserDlg.h"
#include "gui/usermanager/ConfigUserDlg1.h"
#include "gui/usermanager/UserManager.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "tests/gui/support/Clients.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/LockChecks.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"
#include "tests/support/UsersChanges.h"

namespace fs = std::filesystem;

namespace {

// Logs in, says so with a file, waits for another file, checks the session still works and
// quits. Arguments: port, user, password, folder of the two files.
const char kHeldSession[] = R"(
import ftplib, os, sys, time
port, user, password, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
client = ftplib.FTP()
client.connect("127.0.0.1", port, timeout=30)
client.login(user, password)
open(os.path.join(folder, "logged-in"), "w").close()
deadline = time.time() + 60
while not os.path.exists(os.path.join(folder, "go")):
    if time.time() > deadline:
        sys.exit(2)
    time.sleep(0.05)
assert client.pwd() == "/"
client.quit()
)";

// True when another thread could take the users lock now; called from inside each box to show no
// box is open while the lock is held.
bool UsersLockIsFree() { return FreeForOthers(CProfiles::GetInstance().GetLock()); }

}  // namespace

class UserManagerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CEngineFixture> m_engine;
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<ScopedGuiServices> m_services;

    CServer& Server() { return CServer::GetInstance(); }
    // GetUserInformation's result is dropped, so for an unknown name this returns a default
    // record.
    CProfileRecord User(const std::string& name) {
        CProfileRecord user;
        Server().GetUserInformation(name, user);
        return user;
    }
    static void Click(QWidget* root, int id) {
        QTest::mouseClick(Find<QAbstractButton>(root, id), Qt::LeftButton);
    }

private slots:
    // The engine must be listening before a test's clients connect; the prompts fake then takes
    // every box the frame or a page shows.
    void init() {
        m_engine = std::make_unique<CEngineFixture>();
        QVERIFY(m_engine->Start());
        QVERIFY(m_engine->WaitUntilListening(QStringLiteral("127.0.0.1")));
        m_prompts = std::make_unique<FakePrompts>();
        m_services = std::make_unique<ScopedGuiServices>(m_prompts.get(), nullptr, nullptr);
    }

    // Services first, as they point at the prompts fake, and the engine last.
    void cleanup() {
        m_services.reset();
        m_prompts.reset();
        m_engine.reset();
    }

    // End to end: a user made in the frame lands in the users file and can download through the
    // running server.
    void aUserMadeInTheFrameIsSavedAndDownloads() {
        const fs::path shared = m_engine->Home() / "shared";
        fs::create_directories(shared);
        WriteFileBytes(shared / "file", "hello from the root");
        // The act runs inside the frame's own modal loop; RunUserManager returns whether the frame
        // saved.
        const bool saved = WhileModal(
            [&](QWidget* frame) {
                WatchModels(frame);
                QCOMPARE(frame->windowTitle(), QStringLiteral("User Manager - Users"));
                // Cancel is hidden and Ok reads Close, since each edit is stored as it is made.
                QVERIFY(!Find<QAbstractButton>(frame, COptionsDlg::kCancelId)->isVisible());
                QCOMPARE(Find<QAbstractButton>(frame, COptionsDlg::kOkId)->text(),
                         QStringLiteral("Close"));
                auto* page = frame->findChild<CConfigUserDlg*>();
                QVERIFY(page);
                // 1021 adds a user and opens its label editor; ending the edit with "alice" names
                // it.
                Click(page, 1021);
                EndLabelEdit(page->UserLabels(), QStringLiteral("alice"));
                const QString password = QStringLiteral("pw1");
                // Set up before the double-click that opens the popup, with the password given
                // twice.
                AnswerPropertyPopup(&password, &password, 0);
                DoubleClickRow(Find<CCustomListCtrl>(page, 1019),
                               CUserPropertiesModel::kPasswordRow);
                Find<QLineEdit>(page, 1020)->setText(QString::fromStdString(shared.string()));
                // 1061 adds the folder in 1020 as a root; row 0 of 1064 is its Download
                // permission.
                Click(page, 1061);
                ClickCheckBox(Find<CCustomListCtrl>(page, 1064), 0);  // Download
                SaveScreenshot(frame, QStringLiteral("user-manager"));
                auto* pages = Find<QListWidget>(frame, COptionsDlg::kPageListId);
                // Users and NT Users are the frame's two pages.
                QCOMPARE(pages->count(), 2);
                QCOMPARE(pages->item(1)->text(), QStringLiteral("NT Users"));
                Click(frame, COptionsDlg::kOkId);
            },
            [&] { return RunUserManager(nullptr, Server()); });
        QVERIFY(saved);
        QVERIFY(m_prompts->calls.empty());

        // A fresh CProfiles reads the users file from disk, so the checks do not depend on the
        // server's memory.
        CProfiles fresh;
        QCOMPARE(fresh.Load(Server().GetUsersPath()), CProfiles::kSuccess);
        CProfileRecord alice;
        QVERIFY(fresh.GetUser("alice", alice));
        // The loaded record holds the SHA-1 of "pw1".
        QVERIFY(alice.GetPasswordDigest() == *ComputeSha1("pw1"));
        QVERIFY(!alice.IsDisabled());
        CVirtualDirectory root;
        QVERIFY(alice.GetDirectory("shared", root));
        QCOMPARE(root.GetPath(), shared.string());
        QCOMPARE(root.GetPermissions(), DirectoryPermission::Download);

        const fs::path out = m_engine->Home() / "downloaded";
        // A download by the new user shows the running server took the change without a restart.
        QCOMPARE(
            Curl({"-u", "alice:pw1", Url(m_engine->Port(), "/shared/file"), "-o", out.string()}),
            0);
        QCOMPARE(ReadFileBytes(out), std::string("hello from the root"));
    }

    void enterAndEscapeEndALabelEditNotTheFrame() {
        const bool saved = WhileModal(
            [&](QWidget* frame) {
                auto* page = frame->findChild<CConfigUserDlg*>();
                Click(page, 1021);
                // 1021 leaves an editor open on the new user.
                QVERIFY(page->UserLabels()->Editor());
                // Each ending of the edit must close only the editor, which the frame still being
                // visible shows.
                EndLabelEdit(page->UserLabels(), nullptr);
                QVERIFY(frame->isVisible());
                auto* users = Find<QTreeWidget>(page, 230);
                // Edit reopens the editor on the current user, which the second ending renames to
                // carol.
                QVERIFY(page->UserLabels()->Edit(users->currentIndex()));
                EndLabelEdit(page->UserLabels(), QStringLiteral("carol"));
                QVERIFY(frame->isVisible());
                QTest::keyClick(frame, Qt::Key_Escape);
            },
            [&] { return RunUserManager(nullptr, Server()); });
        QVERIFY(saved);  // Escape runs the pages' OnCancel and still saves
        CProfiles fresh;
        QCOMPARE(fresh.Load(Server().GetUsersPath()), CProfiles::kSuccess);
        CProfileRecord carol;
        QVERIFY(fresh.GetUser("carol", carol));
    }

    // A name being typed is taken by whatever follows it at once, with no turn of the event
    // loop between: the selection of another user, a quick click on "Close".
    void aNameBeingTypedIsTakenByWhatFollowsAtOnce_data() {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("then");
        QTest::newRow("a root, then another user") << true << "select";
        QTest::newRow("a user, then another user") << false << "select";
        QTest::newRow("a root, then a click on another user") << true << "click";
        QTest::newRow("a user, then a click on another user") << false << "click";
        QTest::newRow("a root, then Close") << true << "close";
        QTest::newRow("a user, then Close") << false << "close";
    }
    void aNameBeingTypedIsTakenByWhatFollowsAtOnce() {
        QFETCH(bool, root);
        QFETCH(QString, then);
        // A second user gives the selection something to move to.
        CProfileRecord second;
        second.SetName("other");
        QVERIFY(CreateUser(Server(), second).IsWritten());
        const QString typed = root ? QStringLiteral("renamed") : QStringLiteral("robert");
        WhileModal(
            [&](QWidget* frame) {
                auto* page = frame->findChild<CConfigUserDlg*>();
                auto* users = Find<QTreeWidget>(page, 230);
                auto* roots = Find<QTreeWidget>(page, 231);
                // Selecting tester first fills the root tree with tester's roots, among them
                // "files".
                users->setCurrentItem(Child(users, QStringLiteral("tester")));
                CLabelEditDelegate* labels = root ? page->DirectoryLabels() : page->UserLabels();
                QTreeWidget* tree = root ? roots : users;
                const QString name = root ? QStringLiteral("files") : QStringLiteral("tester");
                tree->setFocus();
                tree->setCurrentItem(Child(tree, name));
                // F2 opens the editor; the typed text is set without committing it.
                QTest::keyClick(tree, Qt::Key_F2);
                QVERIFY(labels->Editor());
                labels->Editor()->setText(typed);
                QTreeWidgetItem* other = Child(users, QStringLiteral("other"));
                if (then == QStringLiteral("close")) {
                    QTest::mouseClick(Find<QAbstractButton>(frame, COptionsDlg::kOkId),
                                      Qt::LeftButton);
                    // Close must take the name itself; the file checks after the frame see it.
                    return;
                }
                if (then == QStringLiteral("click"))
                    QTest::mouseClick(users->viewport(), Qt::LeftButton, {},
                                      users->visualItemRect(other).center());
                else
                    users->setCurrentItem(other);
                // The editor is gone and the typed name taken, with the new selection kept.
                QVERIFY(!labels->Editor());
                QCOMPARE(Child(users, QStringLiteral("other")), users->currentItem());
                if (!root) QVERIFY(Child(users, QStringLiteral("robert")));
                Click(frame, COptionsDlg::kOkId);
            },
            [&] { return RunUserManager(nullptr, Server()); });
        QVERIFY(m_prompts->calls.empty());
        CProfiles fresh;
        QCOMPARE(fresh.Load(Server().GetUsersPath()), CProfiles::kSuccess);
        CProfileRecord user;
        // For a root edit tester keeps its name and its root is "renamed"; for a user edit
        // "robert" holds "files" and tester is gone.
        QVERIFY(fresh.GetUser(root ? "tester" : "robert", user));
        CVirtualDirectory directory;
        QCOMPARE(user.GetDirectory(root ? "renamed" : "files", directory), true);
        QCOMPARE(fresh.GetUser("tester", user), root);
    }

    // A root whose folder has a long path: its row shows as much as fits.
    void aLongRootPathShows() {
        const std::string path =
            "/srv/ftp/departments/engineering/releases/2024/quarterly/builds/archive/shared";
        QVERIFY(AddRoot(Server(), CEngineFixture::kUser, "shared", path, DirectoryPermission::All));
        WhileModal(
            [&](QWidget* frame) {
                auto* page = frame->findChild<CConfigUserDlg*>();
                auto* users = Find<QTreeWidget>(page, 230);
                users->setCurrentItem(Child(users, QStringLiteral("tester")));
                auto* list = Find<CCustomListCtrl>(page, 1064);
                int row = 0;
                // Finds the "shared" row among tester's roots.
                while (row < list->GetItemCount() &&
                       list->GetItemText(row, 0) != QStringLiteral("shared"))
                    ++row;
                // Column 1 holds the full path, however long.
                QCOMPARE(list->GetItemText(row, 1), QString::fromStdString(path));
                Find<QLineEdit>(page, 1020)->setText(QString::fromStdString(path));
                SaveScreenshot(frame, QStringLiteral("user-manager-long-root"));
                Click(frame, COptionsDlg::kOkId);
            },
            [&] { return RunUserManager(nullptr, Server()); });
    }

    // A permission box is stored at its click, as every edit of the frame is: Escape, the
    // title bar's close and Close all keep it, in the users file and for a client.
    void aPermissionTickIsKeptByEveryWayOfClosing_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("title bar close") << "close event";
        QTest::newRow("Close") << "close button";
    }
    void aPermissionTickIsKeptByEveryWayOfClosing() {
        QFETCH(QString, ending);
        const fs::path folder = m_engine->Home() / "pub";
        fs::create_directories(folder);
        WriteFileBytes(folder / "file", "ticked");
        // The root starts with no permissions, so the first download fails.
        QVERIFY(AddRoot(Server(), CEngineFixture::kUser, "pub", folder.string(), 0));
        const fs::path out = m_engine->Home() / "downloaded";
        const std::vector<std::string> download{
            "-u", std::string(CEngineFixture::kUser) + ":" + CEngineFixture::kPassword,
            Url(m_engine->Port(), "/pub/file"), "-o", out.string()};
        QVERIFY(Curl(download) != 0);  // no Download permission yet

        WhileModal(
            [&](QWidget* frame) {
                auto* page = frame->findChild<CConfigUserDlg*>();
                auto* users = Find<QTreeWidget>(page, 230);
                users->setCurrentItem(Child(users, QStringLiteral("tester")));
                auto* roots = Find<QTreeWidget>(page, 231);
                roots->setCurrentItem(Child(roots, QStringLiteral("pub")));
                auto* permissions = Find<CCustomListCtrl>(page, 1064);
                ClickCheckBox(permissions, 0);  // Download on
                // The tick shows TRUE at once, before any way of closing.
                QCOMPARE(permissions->GetItemText(0, 1), QStringLiteral("TRUE"));
                if (ending == QStringLiteral("escape"))
                    QTest::keyClick(frame, Qt::Key_Escape);
                else if (ending == QStringLiteral("close event"))
                    frame->close();
                else
                    Click(frame, COptionsDlg::kOkId);
            },
            [&] { return RunUserManager(nullptr, Server()); });
        QVERIFY(m_prompts->calls.empty());
        CProfiles fresh;
        QCOMPARE(fresh.Load(Server().GetUsersPath()), CProfiles::kSuccess);
        CProfileRecord tester;
        QVERIFY(fresh.GetUser(CEngineFixture::kUser, tester));
        CVirtualDirectory pub;
        QVERIFY(tester.GetDirectory("pub", pub));
        // Download alone is stored, and the client can now fetch the file.
        QCOMPARE(pub.GetPermissions(), DirectoryPermission::Download);
        QCOMPARE(Curl(download), 0);
        QCOMPARE(ReadFileBytes(out), std::string("ticked"));
    }

    void aSessionKeepsItsLoginCountThroughEditsAndRenames_data() {
        QTest::addColumn<QString>("renameTo");
        QTest::newRow("edits") << "";
        QTest::newRow("edits and a rename") << "alicia";
    }
    void aSessionKeepsItsLoginCountThroughEditsAndRenames() {
        QFETCH(QString, renameTo);
        // The name the user is looked up by after the edits.
        const std::string now = renameTo.isEmpty() ? "alice" : renameTo.toStdString();
        QVERIFY(AddUser(Server(), "alice", "pw1", 0, -1, 0, 0));
        QVERIFY(AddRoot(Server(), "alice", "files", (m_engine->Home() / "files").string(),
                        DirectoryPermission::All));
        TempDir handshake;
        // -3 marks a client still running; it becomes the script's exit status.
        std::atomic<int> status{-3};
        // The client holds one login open until the go file appears, so the edits below are made
        // to a user with a live session.
        std::thread session([&] {
            status = RunPythonClient(kHeldSession, {std::to_string(m_engine->Port()), "alice",
                                                    "pw1", handshake.Path().string()});
        });
        const bool loggedIn =
            QTest::qWaitFor([&] { return fs::exists(handshake.Path() / "logged-in"); }, 30000);
        // On failure the go file is written and the thread joined first, since a joinable
        // std::thread destroyed when QFAIL returns would end the process.
        if (!loggedIn) {
            WriteFileBytes(handshake.Path() / "go", "");
            session.join();
            QFAIL("the FTP session did not log in");
        }
        QCOMPARE(User("alice").GetCurrentLogins(), 1);

        // A page built directly, not the modal frame, so the test drives it without WhileModal.
        CConfigUserDlg page(Server());
        page.EnsureInitialized();
        page.show();
        auto* users = Find<QTreeWidget>(&page, 230);
        users->setCurrentItem(Child(users, QStringLiteral("alice")));
        const QString limit = QStringLiteral("1");
        // Sets max logins to 1 through the logins row.
        AnswerPropertyPopup(&limit, nullptr, 235);
        DoubleClickRow(Find<CCustomListCtrl>(&page, 1019), CUserPropertiesModel::kLoginsRow);
        const QString password = QStringLiteral("pw2");
        AnswerPropertyPopup(&password, &password, 0);
        DoubleClickRow(Find<CCustomListCtrl>(&page, 1019), CUserPropertiesModel::kPasswordRow);
        fs::create_directory(m_engine->Home() / "elsewhere");
        Find<QLineEdit>(&page, 1020)
            ->setText(QString::fromStdString((m_engine->Home() / "elsewhere").string()));
        // A second root, giving the two directories checked below.
        Click(&page, 1061);
        if (!renameTo.isEmpty()) {
            QVERIFY(page.UserLabels()->Edit(users->indexFromItem(Child(users, "alice"))));
            EndLabelEdit(page.UserLabels(), renameTo);
        }
        QVERIFY(m_prompts->calls.empty());

        const CProfileRecord edited = User(now);
        // The edits, and the rename when given, keep the live session's count of 1.
        QCOMPARE(edited.GetCurrentLogins(), 1);
        QCOMPARE(edited.GetMaxLogins(), 1);
        QCOMPARE(edited.GetDirectories().size(), 2u);
        // At its limit: no second login.
        QVERIFY(Curl({"-u", now + ":pw2", Url(m_engine->Port())}) != 0);

        // The go file releases the client, which checks its session still works and quits.
        WriteFileBytes(handshake.Path() / "go", "");
        QVERIFY(QTest::qWaitFor([&] { return status != -3; }, 60000));
        session.join();
        QCOMPARE(status.load(), 0);
        // Once the session quits its login is counted off, and a new login with pw2 lists the
        // root.
        QTRY_COMPARE_WITH_TIMEOUT(User(now).GetCurrentLogins(), 0, 10000);
        const fs::path out = m_engine->Home() / "listing";
        QCOMPARE(Curl({"-u", now + ":pw2", Url(m_engine->Port()), "-o", out.string()}), 0);
        QVERIFY(ReadFileBytes(out).find("files") != std::string::npos);
    }

    void aCloneOfAnAnonymousUserLogsInOnlyOnceEnabled() {
        QVERIFY(AddUser(Server(), "anon", "", 1, -1, 0, 0));
        QVERIFY(AddRoot(Server(), "anon", "files", (m_engine->Home() / "files").string(),
                        DirectoryPermission::Download));
        CConfigUserDlg page(Server());
        page.EnsureInitialized();
        page.show();
        auto* users = Find<QTreeWidget>(&page, 230);
        users->setCurrentItem(Child(users, QStringLiteral("anon")));
        // 1023 clones the selected user; ending the edit keeps the name NewUser1.
        Click(&page, 1023);
        EndLabelEdit(page.UserLabels(), nullptr);
        QCOMPARE(users->currentItem()->text(0), QStringLiteral("NewUser1"));
        // The clone starts disabled, so its login fails.
        QVERIFY(Curl({"-u", "NewUser1:x", Url(m_engine->Port())}) != 0);
        // Unticking Disabled is stored at once and the clone's login works.
        ClickCheckBox(Find<CCustomListCtrl>(&page, 1019), CUserPropertiesModel::kDisabledRow);
        QVERIFY(!User("NewUser1").IsDisabled());
        QCOMPARE(Curl({"-u", "NewUser1:x", Url(m_engine->Port()), "-o",
                       (m_engine->Home() / "listing").string()}),
                 0);
    }

    // Walks bob through five changes that each end in a box, so each box can be checked for the
    // users lock and one can run a login while open.
    void loginsGoOnWhileBoxesAreOpenAndNoBoxHoldsTheUsersLock() {
        QVERIFY(AddUser(Server(), "bob", "pw", 0, -1, 0, 0));
        int boxes = 0;
        bool lockFree = true;
        int loginStatus = -5;
        // Each box counts itself and checks the users lock; the delete confirmation also runs a
        // login while it is open.
        m_prompts->onPrompt = [&](const FakePrompts::Call& call) {
            ++boxes;
            lockFree = lockFree && UsersLockIsFree();
            if (call.caption == QStringLiteral("Delete User Confirmation"))
                loginStatus = Curl(
                    {"-u", std::string(CEngineFixture::kUser) + ":" + CEngineFixture::kPassword,
                     Url(m_engine->Port()), "-o", (m_engine->Home() / "listing").string()});
        };
        CConfigUserDlg page(Server());
        page.EnsureInitialized();
        page.show();
        auto* users = Find<QTreeWidget>(&page, 230);
        auto* properties = Find<CCustomListCtrl>(&page, 1019);
        users->setCurrentItem(Child(users, QStringLiteral("bob")));
        // Answers are queued before the step that shows their box.
        m_prompts->answers = {PromptAnswer::Yes};
        ClickCheckBox(properties, CUserPropertiesModel::kSimpleRow);  // Change to Simple mode?
        for (const char* folder : {"one", "two"}) {
            fs::create_directory(m_engine->Home() / folder);
            Find<QLineEdit>(&page, 1020)
                ->setText(QString::fromStdString((m_engine->Home() / folder).string()));
            // The first folder adds a root; the second is refused with a box.
            Click(&page, 1061);  // the second: Cannot add root
        }
        const QString word = QStringLiteral("x");
        AnswerPropertyPopup(&word, nullptr, 235);
        DoubleClickRow(properties, CUserPropertiesModel::kLoginsRow);  // Invalid Value
        Click(&page, 1021);
        EndLabelEdit(page.UserLabels(), nullptr);
        ClickCheckBox(properties, CUserPropertiesModel::kDisabledRow);  // Password Required
        users->setCurrentItem(Child(users, QStringLiteral("bob")));
        m_prompts->answers = {PromptAnswer::Ok};
        Click(&page, 1022);  // Delete User Confirmation, with a login meanwhile
        // Five boxes: Simple mode, Cannot add root, Invalid Value, Password Required and the
        // delete confirmation.
        QCOMPARE(boxes, 5);
        QVERIFY(lockFree);
        QCOMPARE(loginStatus, 0);
        CProfileRecord bob;
        // The Ok answer deleted bob.
        QVERIFY(!Server().GetUserInformation("bob", bob));
    }

    // A change that cannot be written is not made: the box names the users file and the
    // reason and says so, and the page shows the user as the file keeps it.
    void aChangeThatCannotBeWrittenIsRefusedAndTheUserShowsAsKept_data() {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("a full disk") << true;
        QTest::newRow("a users file that failed to load") << false;
    }
    void aChangeThatCannotBeWrittenIsRefusedAndTheUserShowsAsKept() {
        QFETCH(bool, fullDisk);
        const std::string path = Server().GetUsersPath();
        if (!fullDisk) {
            // Garbage in the users file and a reload leave the server with a users file that
            // failed to load.
            WriteFileBytes(path, "not a users file");
            Server().LoadProfiles();
        }
        const std::string before = ReadFileBytes(path);
        const bool saved = WhileModal(
            [&](QWidget* frame) {
                auto* page = frame->findChild<CConfigUserDlg*>();
                auto* users = Find<QTreeWidget>(page, 230);
                users->setCurrentItem(Child(users, QStringLiteral("tester")));
                auto* properties = Find<CCustomListCtrl>(page, 1019);
                {
                    // No file of the process may grow as far as the users file is long.
                    std::optional<ScopedFileSizeLimit> full;
                    // One byte short of the file, so rewriting it fails with File too large; the
                    // limit ends with the block, before the screenshot and Close.
                    if (fullDisk) full.emplace(before.size() - 1);
                    ClickCheckBox(properties, CUserPropertiesModel::kAnonymousRow);
                }
                // The page shows the value the file keeps, not the tick.
                QCOMPARE(properties->GetItemText(CUserPropertiesModel::kAnonymousRow, 1),
                         QStringLiteral("FALSE"));
                SaveScreenshot(frame, fullDisk ? QStringLiteral("user-manager-disk-full")
                                               : QStringLiteral("user-manager-file-not-loaded"));
                Click(frame, COptionsDlg::kOkId);
            },
            [&] { return RunUserManager(nullptr, Server()); });
        QVERIFY(saved);
        QCOMPARE(m_prompts->calls.size(), 1u);
        const FakePrompts::Call& box = m_prompts->calls[0];
        QCOMPARE(box.caption, QStringLiteral("Unable to change user"));
        QVERIFY2(box.text.contains(QString::fromStdString(path)), qPrintable(box.text));
        QVERIFY2(box.text.contains(fullDisk ? QStringLiteral("File too large")
                                            : QStringLiteral("could not be loaded")),
                 qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("The change was not made")),
                 qPrintable(box.text));
        // Neither the server nor the file took the change; the file is unchanged byte for byte.
        QVERIFY(!User("tester").IsAnonymous());
        QCOMPARE(ReadFileBytes(path), before);
    }

    void aSettingsFileThatCannotBeSavedIsShownAndTheUsersAreStillSaved() {
        // A folder where the registry file goes: no file can replace it. The engine's other
        // threads may write the file between the removal and the folder: then again.
        const fs::path registry = m_engine->Home() / "registry.reg";
        // Up to 20 attempts; the error codes are ignored, as only the is_directory check
        // afterwards counts.
        for (int attempt = 0; attempt < 20 && !fs::is_directory(registry); ++attempt) {
            std::error_code ignored;
            fs::remove(registry, ignored);
            fs::create_directories(registry / "in-the-way", ignored);
        }
        QVERIFY(fs::is_directory(registry));
        // A live value not yet in the file: the frame's save has something to write.
        {
            // Set under SettingsLock, as the engine's threads use the same settings.
            std::lock_guard lock(SettingsLock());
            CRegistrySettings::GetInstance().Set(NumberSetting::Timeout, 97000);
        }
        const bool saved = WhileModal(
            [&](QWidget* frame) {
                auto* page = frame->findChild<CConfigUserDlg*>();
                Click(page, 1021);
                EndLabelEdit(page->UserLabels(), QStringLiteral("dave"));
                Click(frame, COptionsDlg::kOkId);
            },
            [&] { return RunUserManager(nullptr, Server()); });
        // The settings save fails and the frame reports not saved, yet the users file already
        // holds dave.
        QVERIFY(!saved);
        QCOMPARE(m_prompts->calls.size(), 1u);
        QCOMPARE(m_prompts->calls[0].caption, QStringLiteral("Settings Save Error"));
        QCOMPARE(m_prompts->calls[0].text,
                 QStringLiteral("Unable to save the settings to the registry file"));
        CProfiles fresh;
        QCOMPARE(fresh.Load(Server().GetUsersPath()), CProfiles::kSuccess);
        CProfileRecord dave;
        QVERIFY(fresh.GetUser("dave", dave));
        fs::remove_all(registry);
    }

    void aHostAccountLogsInWithTheSettingsTheFrameStored() {
        if (geteuid() != 0 || !fs::exists("/etc/pam.d/vintrell"))
            QSKIP("Host accounts need root and the PAM service file (scripts/setup)");
        const auto guest = CExternalLib::GetGuestAccountState();
        // Integration is refused while the guest account is enabled, so only a missing or disabled
        // one lets the test run.
        if (guest != CExternalLib::GuestState::Missing &&
            guest != CExternalLib::GuestState::Disabled)
            QSKIP("This host has an enabled guest account: integration is refused");
        TestAccount account;
        QVERIFY(account.Made());
        TempDir global;
        ::chmod(global.Path().c_str(), 0755);
        WriteFileBytes(global.Path() / "hello.txt", "hi");
        ::chmod((global.Path() / "hello.txt").c_str(), 0644);
        {
            // The account's own home until the frame changes it.
            std::lock_guard lock(SettingsLock());
            // Mode 2 shows as radio 287 being checked in the frame.
            CRegistrySettings::GetInstance().Set(NumberSetting::NTUserDirectoryMappingMode, 2);
        }

        const bool saved = WhileModal(
            [&](QWidget* frame) {
                // Row 1 of the page list is NT Users.
                Find<QListWidget>(frame, COptionsDlg::kPageListId)->setCurrentRow(1);
                auto* page = frame->findChild<CConfigUserDlg1*>();
                QVERIFY(page && page->isVisible());
                Click(page, 239);
                QTRY_VERIFY_WITH_TIMEOUT(!page->IsRefreshing(), 20000);
                Click(page, 278);  // its shell is nologin: shown with the disabled
                QTRY_VERIFY_WITH_TIMEOUT(!page->IsRefreshing(), 20000);
                auto* list = Find<CCustomListCtrl>(page, 215);
                // row stays -1 when the account is not listed, failing the check below.
                int row = -1;
                for (int i = 0; i < list->GetItemCount(); ++i)
                    if (list->GetItemText(i, 0).toStdString() == account.User()) row = i;
                QVERIFY(row >= 0);
                QCOMPARE(page->Accounts()->ImageAt(row), CAccountListModel::kDisabledImage);
                SaveScreenshot(frame, QStringLiteral("nt-users-host"));
                QVERIFY(Find<QRadioButton>(page, 287)->isChecked());
                // 222 stores mapping mode 0 with 223 as the global home, as the registry file
                // shows after Close.
                Find<QRadioButton>(page, 222)->click();
                Find<QLineEdit>(page, 223)->setText(QString::fromStdString(global.Path().string()));
                Click(frame, COptionsDlg::kOkId);
            },
            [&] { return RunUserManager(nullptr, Server()); });
        QVERIFY(saved);
        const std::string registry = ReadFileBytes(m_engine->Home() / "registry.reg");
        // The file holds each value as a quoted name, then = and a quoted string or a dword.
        QVERIFY(registry.find("\"NTRootDirectory\"=\"" + global.Path().string() + "\"") !=
                std::string::npos);
        QVERIFY(registry.find("\"EnableNTAuthentication\"=dword:00000001") != std::string::npos);
        QVERIFY(registry.find("\"NTUserDirectoryMappingMode\"=dword:00000000") !=
                std::string::npos);

        const fs::path out = m_engine->Home() / "listing";
        QCOMPARE(Curl({"-u", account.User() + ":" + TestAccount::Password(), Url(m_engine->Port()),
                       "-o", out.string()}),
                 0);
        // The listing shows the global home's file, so the host account's root came from the
        // stored settings.
        QVERIFY(ReadFileBytes(out).find("hello.txt") != std::string::npos);
    }
};

VINTRELL_GUI_TEST_MAIN(UserManagerTest)
#include "UserManagerTest.moc"
