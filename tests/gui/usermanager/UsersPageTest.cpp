// The "Users" page against the real engine: naming and renaming users, roots and their
// names, simple mode, permissions stored at the click, the property popups, the rule that new users
// wait for a password, and the context menu.

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QtTest>
#include <filesystem>
#include <map>
#include <memory>

#include "UserManagerTesting.h"
#include "foundation/Sha1.h"
#include "gui/framework/GuiServices.h"
#include "gui/usermanager/ConfigUserDlg.h"
#include "gui/usermanager/RootListModel.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "tests/gui/support/CellTips.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/LockChecks.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/UsersChanges.h"

namespace {

// Text of the "Rename Error" box for a root name that cannot name a folder; the root rename rows
// expect it.
const QString kInvalidName = QStringLiteral("Invalid directory name");
// Text of the "Rename Error" box for a root name already taken, letter case ignored.
const QString kSameName =
    QStringLiteral("Cannot have 2 directories with the same name in the root.");

}  // namespace

// Each test function gets a started engine, fake prompts, installed services and an open page from
// init, and cleanup destroys them again, so no test sees another's users.
class UsersPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CEngineFixture> m_engine;
    // Records each prompt the page shows (caption, text, buttons, icon, kind) and answers from
    // queued answers and paths, so boxes never block a test.
    std::unique_ptr<FakePrompts> m_prompts;
    // Routes the page's prompts to m_prompts; it must go before m_prompts, which cleanup ensures.
    std::unique_ptr<ScopedGuiServices> m_services;
    // Built by Reopen on the engine's users as they are then; replaced whenever a test changes
    // users behind it.
    std::unique_ptr<CConfigUserDlg> m_page;

    CServer& Server() { return CServer::GetInstance(); }
    // The four views are found by their control ids: the users tree, the roots tree, the property
    // list and the directory list.
    QTreeWidget* Users() { return Find<QTreeWidget>(m_page.get(), 230); }
    QTreeWidget* Roots() { return Find<QTreeWidget>(m_page.get(), 231); }
    CCustomListCtrl* Properties() { return Find<CCustomListCtrl>(m_page.get(), 1019); }
    CCustomListCtrl* Directories() { return Find<CCustomListCtrl>(m_page.get(), 1064); }
    void Click(int id) {
        QTest::mouseClick(Find<QAbstractButton>(m_page.get(), id), Qt::LeftButton);
    }
    // Making the item current is what makes the page show that user's properties and roots; a
    // missing name fails with the name in the message.
    void SelectUser(const QString& name) {
        QTreeWidgetItem* item = Child(Users(), name);
        QVERIFY2(item, qPrintable(name));
        Users()->setCurrentItem(item);
    }
    // "/" is the roots tree's top-level item, which shows all roots as a list; any other name is
    // looked up among its children.
    void SelectRoot(const QString& name) {
        QTreeWidgetItem* item =
            name == QStringLiteral("/") ? Roots()->topLevelItem(0) : Child(Roots(), name);
        QVERIFY2(item, qPrintable(name));
        Roots()->setCurrentItem(item);
    }
    // Reads the engine's current record, not the page's view of it, so checks see what was stored.
    CProfileRecord User(const std::string& name) {
        CProfileRecord user;
        Server().GetUserInformation(name, user);
        return user;
    }
    // GetUserInformation returns 1 when the user exists.
    bool HasUser(const std::string& name) {
        CProfileRecord user;
        return Server().GetUserInformation(name, user) == 1;
    }
    // 0xDEAD is returned when the user has no root by that name, so a compare against expected
    // bits fails instead of matching a zero.
    uint32_t Permissions(const std::string& user, const std::string& root) {
        CVirtualDirectory directory;
        if (!User(user).GetDirectory(root, directory)) return 0xDEAD;
        return directory.GetPermissions();
    }
    // Captions of every prompt shown so far, in order; an empty list means the page asked nothing.
    QStringList Captions() const {
        QStringList captions;
        for (const auto& call : m_prompts->calls) captions << call.caption;
        return captions;
    }
    // A fresh page on the engine's users as they are now.
    void Reopen() {
        // Assigning destroys the old page first, so only one page reads the engine at a time.
        m_page = std::make_unique<CConfigUserDlg>(Server());
        // Builds the page's controls before it is shown, so the lookups by id find them.
        m_page->EnsureInitialized();
        m_page->show();
        // Hands the page's models to the model watcher, so each change the page makes to them is
        // checked too.
        WatchModels(m_page.get());
    }
    // Every context menu of the page picks the command whose text choice holds then.
    void ChooseInMenus(const QString& choice) {
        // The runner replaces showing a menu: it returns the action whose text equals choice at
        // that moment, and null, as when a menu is dismissed, if none matches.
        m_page->SetMenuRunner([&choice](QMenu& menu, const QPoint&) -> QAction* {
            for (QAction* action : menu.actions())
                if (action->text() == choice) return action;
            return nullptr;
        });
    }
    // Starts the edit the way the page does from a view; Edit returns false when it refuses, which
    // fails the test.
    void StartUserRename(const QString& name) {
        QTreeWidgetItem* item = Child(Users(), name);
        QVERIFY(item);
        QVERIFY(m_page->UserLabels()->Edit(Users()->indexFromItem(item)));
    }
    void StartRootRename(const QString& name) {
        QTreeWidgetItem* item = Child(Roots(), name);
        QVERIFY(item);
        QVERIFY(m_page->DirectoryLabels()->Edit(Roots()->indexFromItem(item)));
    }

private slots:
    // The engine is started before the page is built, since the page reads its users from the
    // server when it opens.
    void init() {
        m_engine = std::make_unique<CEngineFixture>();
        QVERIFY(m_engine->Start());
        m_prompts = std::make_unique<FakePrompts>();
        // Only the prompts are given to the services; the two null arguments leave the others
        // unset.
        m_services = std::make_unique<ScopedGuiServices>(m_prompts.get(), nullptr, nullptr);
        Reopen();
    }

    // Destroys in the reverse order of init: the page goes while the services and engine it uses
    // still exist.
    void cleanup() {
        m_page.reset();
        m_services.reset();
        m_prompts.reset();
        m_engine.reset();
    }

    // Names are the engine's bytes whatever their encoding: a user and a root named in
    // Latin-1 (no UTF-8) are shown, found and deleted by their own names.
    void namesInAnotherEncodingAreFoundByTheirOwnBytes() {
        // Both names hold bytes that are not valid UTF-8; the page must keep them as bytes so that
        // what it shows finds the same engine record again.
        const std::string name = "j\xF6rg";
        const std::string root = "gr\xFC\xDF";
        QVERIFY(AddUser(Server(), name, "pw", 0, -1, 0, 0));
        QVERIFY(AddRoot(Server(), name, root, "/srv/x", DirectoryPermission::Download));
        Reopen();
        SelectUser(QString::fromStdString(name));
        // Five property rows show that selecting the Latin-1 user loaded its record.
        QCOMPARE(Properties()->GetItemCount(), 5);
        QCOMPARE(m_page->findChild<QGroupBox*>(QStringLiteral("c1068"))->title(),
                 QStringLiteral("Virtual Root Directory for : ") + QString::fromStdString(name));
        // With "/" selected the directory list has one row for this user's only root.
        QCOMPARE(Directories()->GetItemCount(), 1);
        SelectRoot(QString::fromStdString(root));
        // Selecting the root switches the list to its six permission rows.
        QCOMPARE(Directories()->GetItemCount(), 6);
        QCOMPARE(Directories()->GetCellValue(0, 0), 1);  // Download
        // The click on Upload is stored at once; returning to "/" and reading the engine then
        // shows Download and Upload.
        ClickCheckBox(Directories(), 1);                 // Upload
        SelectRoot(QStringLiteral("/"));
        QCOMPARE(Permissions(name, root),
                 DirectoryPermission::Download | DirectoryPermission::Upload);

        // One Ok for the root's deletion question and one for the user's.
        m_prompts->answers = {PromptAnswer::Ok, PromptAnswer::Ok};
        // Called with the tree items directly, so deletion is checked apart from selection and
        // buttons.
        m_page->DeleteDirectory(Child(Roots(), QString::fromStdString(root)));
        QVERIFY(User(name).GetDirectories().empty());
        m_page->DeleteUser(Child(Users(), QString::fromStdString(name)));
        QVERIFY(!HasUser(name));
        QVERIFY(!Child(Users(), QString::fromStdString(name)));
    }

    void theUsersTreeListsTheUsersSorted() {
        for (const char* name : {"zed", "Bob", "alice"})
            QVERIFY(AddUser(Server(), name, "pw", 0, -1, 0, 0));
        Reopen();
        // The users hang below one top-level item captioned "Users".
        QCOMPARE(Users()->topLevelItem(0)->text(0), QStringLiteral("Users"));
        // Sorted ignoring letter case: "Bob" falls between "alice" and "tester", and tester is the
        // engine fixture's own user.
        QCOMPARE(ChildTexts(Users()), (QStringList{"alice", "Bob", "tester", "zed"}));
        SelectUser(QStringLiteral("tester"));
        QCOMPARE(Properties()->GetItemCount(), 5);
        const QStringList rows{"Is Anonymous", "Password", "Simultaneous Logins",
                               "Simple Directories", "Account is Disabled"};
        // The password row shows seven stars whatever the password is.
        const QStringList values{"FALSE", "*******", "Unlimited", "FALSE", "FALSE"};
        for (int row = 0; row < 5; ++row) {
            QCOMPARE(Properties()->GetItemText(row, 0), rows[row]);
            QCOMPARE(Properties()->GetItemText(row, 1), values[row]);
        }
        QCOMPARE(Find<QGroupBox>(m_page.get(), 1068)->title(),
                 QStringLiteral("Virtual Root Directory for : tester"));
        // The button caption reads "Add to Root" while the user is not in simple mode.
        QCOMPARE(Find<QAbstractButton>(m_page.get(), 1061)->text(), QStringLiteral("Add &to Root"));
        // "/" is selected: the directories mode.
        QCOMPARE(Directories()->GetColumnCount(), 3);
        // The fixture's root "files" holds every permission, so all six letters show.
        QCOMPARE(Directories()->GetItemText(0, 0), QStringLiteral("files"));
        QCOMPARE(Directories()->GetItemText(0, 2), QStringLiteral("DURXCS"));
        // Label 228 names the selected root, "/" here.
        QCOMPARE(Find<QLabel>(m_page.get(), 228)->text(), QStringLiteral("/"));
    }

    void newUsersTakeTheFirstFreeNumberInAnyLetterCase() {
        // A lowercase "newuser2" already exists, so NewUser2 counts as taken although the letter
        // case differs.
        QVERIFY(AddUser(Server(), "newuser2", "pw", 0, -1, 0, 0));
        Reopen();
        // Traced: NewUser1 is free; NewUser2 is taken, so NewUser3; then NewUser4, which is
        // renamed to alice and so freed; the fourth click gives NewUser4 again.
        const struct {
            const char* expected;
            const char* renameTo;
        } steps[] = {{"NewUser1", nullptr},
                     {"NewUser3", nullptr},
                     {"NewUser4", "alice"},
                     {"NewUser4", nullptr}};
        for (const auto& step : steps) {
            Click(1021);
            // Each new user is made current and opened for a label edit at once; Escape keeps the
            // generated name.
            QCOMPARE(Users()->currentItem()->text(0), QString::fromLatin1(step.expected));
            QVERIFY(m_page->UserLabels()->Editor());
            if (step.renameTo)
                EndLabelEdit(m_page->UserLabels(), QString::fromLatin1(step.renameTo));
            else
                EndLabelEdit(m_page->UserLabels(), nullptr);
        }
        // The rename to alice reached both the engine and the tree.
        QVERIFY(HasUser("alice"));
        QVERIFY(Child(Users(), QStringLiteral("alice")));
        // Stored at once, without a password and so disabled, with no login counted.
        const CProfileRecord user = User("NewUser1");
        // A new user is stored disabled because it has no password yet.
        QVERIFY(user.IsDisabled());
        // The stored digest equals that of empty text, meaning no password was given.
        QVERIFY(user.GetPasswordDigest() == *ComputeSha1(""));
        QCOMPARE(user.GetMaxLogins(), -1);
        QVERIFY(user.GetDirectories().empty());
        // Making and naming new users asks nothing.
        QVERIFY(m_prompts->calls.empty());
        // With NewUser1 renamed, the next new user is NewUser1 again.
        StartUserRename(QStringLiteral("NewUser1"));
        // Renaming NewUser1 frees its number, so the next click reuses 1 before any higher free
        // number.
        EndLabelEdit(m_page->UserLabels(), QStringLiteral("carol"));
        Click(1021);
        QCOMPARE(Users()->currentItem()->text(0), QStringLiteral("NewUser1"));
    }

    void f2OrASlowSecondClickStartsALabelEditButNotTheRoot() {
        // The tree needs the focus for F2 to reach it.
        Users()->setFocus();
        SelectUser(QStringLiteral("tester"));
        QTest::keyClick(Users(), Qt::Key_F2);
        QVERIFY(m_page->UserLabels()->Editor());
        // The editor opens holding the current name.
        QCOMPARE(m_page->UserLabels()->Editor()->text(), QStringLiteral("tester"));
        EndLabelEdit(m_page->UserLabels(), nullptr);
        // A click that follows at once would only end the edit; a person's comes later.
        QCoreApplication::processEvents();

        // The centre of tester's row, where the slow second click lands on the item already
        // current.
        const QPoint onTester = Users()->visualItemRect(Child(Users(), "tester")).center();
        QTest::mouseClick(Users()->viewport(), Qt::LeftButton, Qt::NoModifier, onTester);
        // The edit starts only after a delay, so it is waited for with a timeout instead of
        // checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(m_page->UserLabels()->Editor(), 20000);
        EndLabelEdit(m_page->UserLabels(), nullptr);
        // A double click is no slow click.
        QTest::mouseClick(Users()->viewport(), Qt::LeftButton, Qt::NoModifier, onTester);
        // A click followed by a double click on the same item must not open an edit.
        QTest::mouseDClick(Users()->viewport(), Qt::LeftButton, Qt::NoModifier, onTester);
        // Waiting past the double-click interval lets any delayed edit start if one had been
        // scheduled.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QVERIFY(!m_page->UserLabels()->Editor());

        // The "Users" item is not a user, so F2 on it opens nothing.
        Users()->setCurrentItem(Users()->topLevelItem(0));
        QTest::keyClick(Users(), Qt::Key_F2);
        QVERIFY(!m_page->UserLabels()->Editor());
        SelectUser(QStringLiteral("tester"));
        Roots()->setCurrentItem(Roots()->topLevelItem(0));
        // The "/" root cannot be renamed; Edit refuses it.
        QVERIFY(!m_page->DirectoryLabels()->Edit(Roots()->currentIndex()));
        // None of these refusals shows a box.
        QVERIFY(m_prompts->calls.empty());
    }

    // Each row: the new name, whether Escape ends the edit, whether the user ends up renamed, and
    // the caption of the box expected, empty for none.
    void userRenames_data() {
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QString>("box");
        // A change of letter case alone, or a name another user holds in any case, is dropped
        // without a box and the user keeps "bob".
        QTest::newRow("letter case only") << "Bob" << false << false << "";
        QTest::newRow("onto another user") << "tester" << false << false << "";
        QTest::newRow("onto another user in another case") << "TESTER" << false << false << "";
        QTest::newRow("empty") << "" << false << false << "";
        QTest::newRow("escape") << "robert" << true << false << "";
        // 128 bytes is refused with a box while 127 bytes is accepted, so 127 is the longest name
        // taken.
        QTest::newRow("128 bytes") << QString(128, 'x') << false << false << "Rename Error";
        // Tab and line feed are refused with a box.
        QTest::newRow("a tab") << "rob\tert" << false << false << "Rename Error";
        QTest::newRow("a line feed") << "rob\nert" << false << false << "Rename Error";
        QTest::newRow("127 bytes") << QString(127, 'x') << false << true << "";
        QTest::newRow("a new name") << "robert" << false << true << "";
    }
    void userRenames() {
        QFETCH(QString, to);
        QFETCH(bool, escape);
        QFETCH(bool, renamed);
        QFETCH(QString, box);
        QVERIFY(AddUser(Server(), "bob", "pw", 0, -1, 0, 0));
        Reopen();
        SelectUser(QStringLiteral("bob"));
        StartUserRename(QStringLiteral("bob"));
        // Null makes EndLabelEdit press Escape.
        EndLabelEdit(m_page->UserLabels(), escape ? nullptr : &to);
        // The name the user should have now: the new one only when renamed, otherwise "bob".
        const QString now = renamed ? to : QStringLiteral("bob");
        // The engine holds the user under that name.
        QCOMPARE(QString::fromStdString(User(now.toStdString()).GetName()), now);
        QCOMPARE(HasUser("bob"), !renamed);
        QVERIFY(Child(Users(), now));
        QCOMPARE(Child(Users(), QStringLiteral("bob")) == nullptr, renamed);
        // Either no box or exactly one box with the expected caption.
        QCOMPARE(Captions(), box.isEmpty() ? QStringList() : QStringList{box});
        // The roots group box's title follows the rename.
        if (renamed)
            QCOMPARE(Find<QGroupBox>(m_page.get(), 1068)->title(),
                     QStringLiteral("Virtual Root Directory for : ") + to);
    }

    // Each row: the path typed, the root name expected (empty when nothing is added), the path
    // stored, and the caption of the box expected.
    void rootsAreNamedByTheLastElementOfAnAbsolutePath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("box");
        QTest::newRow("plain") << "/srv/ftp/pub"
                               << "pub"
                               << "/srv/ftp/pub"
                               << "";
        QTest::newRow("trailing slash") << "/srv/ftp/pub/"
                                        << "pub"
                                        << "/srv/ftp/pub"
                                        << "";
        // "." and ".." are resolved before naming: /srv/ftp/./x/../pub/. becomes /srv/ftp/pub and
        // the root is named pub.
        QTest::newRow("dot elements") << "/srv/ftp/./x/../pub/."
                                      << "pub"
                                      << "/srv/ftp/pub"
                                      << "";
        // The root path itself and an empty path add nothing and ask nothing.
        QTest::newRow("the root") << "/"
                                  << ""
                                  << ""
                                  << "";
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "";
        QTest::newRow("relative") << "srv/ftp"
                                  << ""
                                  << ""
                                  << "Path Error";
        // "/" and 257 letters, 258 bytes in all, is accepted; one byte more is refused with "Path
        // Size Error".
        QTest::newRow("258 bytes")
            << "/" + QString(257, 'a') << QString(257, 'a') << "/" + QString(257, 'a') << "";
        QTest::newRow("259 bytes") << "/" + QString(258, 'a') << ""
                                   << ""
                                   << "Path Size Error";
        // The last element FILES matches the root "files" that tester already has when case is
        // ignored, so it is refused as a rename error.
        QTest::newRow("a name taken in another case") << "/srv/FILES"
                                                      << ""
                                                      << ""
                                                      << "Rename Error";
        // A NUL byte inside the path is refused with "Cannot add root".
        QTest::newRow("a NUL byte")
            << QStringLiteral("/srv/a") + QChar(0) + QStringLiteral("b") << ""
            << ""
            << "Cannot add root";
    }
    void rootsAreNamedByTheLastElementOfAnAbsolutePath() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFETCH(QString, box);
        SelectUser(QStringLiteral("tester"));
        Find<QLineEdit>(m_page.get(), 1020)->setText(path);
        // These folders do not exist: added all the same when asked.
        m_prompts->answers = {PromptAnswer::Yes};
        Click(1061);
        QStringList captions = box.isEmpty() ? QStringList() : QStringList{box};
        // That question is expected, after any error box, only when a root would be added and its
        // stored path is not a folder on this machine.
        if (!name.isEmpty() && !QFileInfo(stored).isDir()) captions << "Folder not found";
        QCOMPARE(Captions(), captions);
        // tester starts with one root, "files", so an added root makes two.
        QCOMPARE(User("tester").GetDirectories().size(), name.isEmpty() ? 1u : 2u);
        if (name.isEmpty()) return;
        CVirtualDirectory root;
        QVERIFY(User("tester").GetDirectory(name.toStdString(), root));
        QCOMPARE(QString::fromStdString(root.GetPath()), stored);
        // A new root allows nothing, and it is selected: the permissions mode.
        QCOMPARE(root.GetPermissions(), 0u);
        QCOMPARE(Roots()->currentItem()->text(0), name);
        // Two columns and six rows show that the list switched to the new root's permissions.
        QCOMPARE(Directories()->GetColumnCount(), 2);
        QCOMPARE(Directories()->GetItemCount(), 6);
        for (int row = 0; row < 6; ++row) QCOMPARE(Directories()->GetCellValue(row, 0), 0);
        // Back at "/", the new root's row shows blanks in the permissions column.
        SelectRoot(QStringLiteral("/"));
        for (int row = 0; row < Directories()->GetItemCount(); ++row)
            if (Directories()->GetItemText(row, 0) == name)
                QCOMPARE(Directories()->GetItemText(row, 2), QString(12, ' '));
    }

    // A folder that is not there, or a file, is said for what it is before it becomes a root;
    // the root is added when the administrator wants it all the same (a disk may be mounted
    // there later, a folder may take the file's place).
    void aRootWhoseFolderIsMissingIsAskedFor_data() {
        // Each row: the folder below the engine's home, the answer given, the question's caption,
        // the start of its text, and whether the root ends up added.
        QTest::addColumn<QString>("folder");  // below the engine's home
        QTest::addColumn<PromptAnswer>("answer");
        QTest::addColumn<QString>("caption");  // of the question; empty when none is asked
        QTest::addColumn<QString>("says");     // what the question begins with (@: the path)
        QTest::addColumn<bool>("added");
        const QString missing = QStringLiteral("The folder @ does not exist.");
        const QString file = QStringLiteral("@ is a file, not a folder.");
        // An existing folder is added without asking, so the No queued is never used.
        QTest::newRow("an existing folder") << "pub" << PromptAnswer::No << ""
                                            << "" << true;
        QTest::newRow("missing, added all the same")
            << "later" << PromptAnswer::Yes << "Folder not found" << missing << true;
        QTest::newRow("missing, not added")
            << "later" << PromptAnswer::No << "Folder not found" << missing << false;
        QTest::newRow("a file, not added")
            << "file" << PromptAnswer::No << "Not a folder" << file << false;
        QTest::newRow("a file, added all the same")
            << "file" << PromptAnswer::Yes << "Not a folder" << file << true;
    }
    void aRootWhoseFolderIsMissingIsAskedFor() {
        QFETCH(QString, folder);
        QFETCH(PromptAnswer, answer);
        QFETCH(QString, caption);
        QFETCH(QString, says);
        QFETCH(bool, added);
        // A question is expected exactly when a caption is given.
        const bool asked = !caption.isEmpty();
        const std::filesystem::path home = m_engine->Home();
        // The home gets a real folder "pub" and a regular file "file", so both existing cases are
        // on disk.
        std::filesystem::create_directory(home / "pub");
        WriteFileBytes(home / "file", "not a folder");
        const QString path = QString::fromStdString((home / folder.toStdString()).string());
        SelectUser(QStringLiteral("tester"));
        Find<QLineEdit>(m_page.get(), 1020)->setText(path);
        m_prompts->answers = {answer};
        // Runs while a question is shown: the profiles' lock must be free for others then, so a
        // question left open blocks no other user of the profiles.
        m_prompts->onPrompt = [&](const FakePrompts::Call& call) {
            QVERIFY(FreeForOthers(CProfiles::GetInstance().GetLock()));
            // The question as the administrator sees it, over the page.
            if (answer == PromptAnswer::No)
                SavePromptScreenshot(m_page.get(), call, QStringLiteral("root-question-") + folder,
                                     Qt::Key_Escape);
        };
        Click(1061);
        // One question or none, never more.
        QCOMPARE(m_prompts->calls.size(), size_t{asked ? 1u : 0u});
        if (asked) {
            const FakePrompts::Call& question = m_prompts->calls[0];
            QCOMPARE(question.caption, caption);
            QCOMPARE(question.icon, PromptIcon::Warning);
            // Enter keeps a file out of the roots: a folder's absence may be a disk not
            // mounted yet, a file is a slip.
            QCOMPARE(question.buttons, caption == QStringLiteral("Not a folder")
                                           ? PromptButtons::YesNoDefaultNo
                                           : PromptButtons::YesNo);
            // The question starts with its sentence, the full path in place of @, then a line
            // break.
            QVERIFY2(question.text.startsWith(QString(says).replace('@', path) + '\n'),
                     qPrintable(question.text));
            QVERIFY2(question.text.endsWith(QStringLiteral("Add it to the root all the same?")),
                     qPrintable(question.text));
        }
        CVirtualDirectory root;
        // The root's presence in the engine and in the tree follows the answer.
        QCOMPARE(User("tester").GetDirectory(folder.toStdString(), root), added);
        QCOMPARE(Child(Roots(), folder) != nullptr, added);
        // An added root keeps the full path typed.
        if (added) QCOMPARE(QString::fromStdString(root.GetPath()), path);
    }

    // Names cut off at the tree's edge and paths cut off in the root list show whole in
    // their tips; a name that fits shows none.
    void cutOffNamesAndPathsShowWholeInTheirTips() {
        // A name and a path long enough to be cut off in their views.
        const QString longName = QStringLiteral("a_user_whose_name_is_longer_than_the_tree");
        const QString longPath =
            QStringLiteral("/srv/a folder whose path is far longer than its column/pub");
        QVERIFY(AddUser(Server(), longName.toStdString(), "pw", 0, -1, 0, 0));
        QVERIFY(AddRoot(Server(), longName.toStdString(), "pub", longPath.toStdString(),
                        DirectoryPermission::Download));
        Reopen();
        QTreeWidgetItem* user = Child(Users(), longName);
        QVERIFY(user);
        // TipOfCell gives the tip the view shows for a cell, empty when the text fits and so no
        // tip shows.
        QCOMPARE(TipOfCell(*Users(), Users()->indexFromItem(user)), longName);
        QCOMPARE(TipOfCell(*Users(), Users()->indexFromItem(Child(Users(), "tester"))), QString());
        SelectUser(longName);
        SelectRoot(QStringLiteral("/"));
        // The root list holds the whole path even where it draws it cut.
        QCOMPARE(Directories()->GetItemText(0, 1), longPath);
        QCOMPARE(TipOfCell(*Directories(), Directories()->model()->index(0, 1)), longPath);
        // The name column's cell fits and shows no tip.
        QCOMPARE(TipOfCell(*Directories(), Directories()->model()->index(0, 0)), QString());
        // The tip follows a rename of the user while it shows.
        QCOMPARE(TipOfCell(*Users(), Users()->indexFromItem(user)), longName);
        // The tip still on screen must change its text when the item's text changes.
        user->setText(0, longName + QStringLiteral("_2"));
        QCOMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(),
                 longName + QStringLiteral("_2"));
        // Hides the tip so it does not stay up into the next test.
        QToolTip::hideText();
    }

    // The root list gives "Path" the room "Permissions" does not need: a path that fits the
    // list shows whole (no tip, nothing cut), and "Permissions" is as wide as its letters.
    void theRootListShowsAPathWholeBesideNarrowPermissions() {
        // A path short enough to fit the list whole once "Permissions" takes only the width its
        // letters need.
        const QString path = QStringLiteral("/srv/ftp/office/shared/pub");
        QVERIFY(AddUser(Server(), "carol", "pw", 0, -1, 0, 0));
        QVERIFY(
            AddRoot(Server(), "carol", "pub", path.toStdString(), DirectoryPermission::Download));
        Reopen();
        SelectUser(QStringLiteral("carol"));
        SelectRoot(QStringLiteral("/"));
        CCustomListCtrl* list = Directories();
        QCOMPARE(list->GetItemText(0, CRootListModel::kPath), path);
        const QFontMetrics metrics = list->fontMetrics();
        // The path column is wider than the path's text, so nothing is cut.
        QVERIFY2(list->columnWidth(CRootListModel::kPath) > metrics.horizontalAdvance(path),
                 qPrintable(QString::number(list->columnWidth(CRootListModel::kPath))));
        QCOMPARE(TipOfCell(*list, list->model()->index(0, CRootListModel::kPath)), QString());
        const int permissions = list->columnWidth(CRootListModel::kPermissions);
        // The permissions column fits all six letters and stays narrower than the path column.
        QVERIFY(permissions >= metrics.horizontalAdvance(
                                   CRootListModel::PermissionLetters(DirectoryPermission::All)));
        QVERIFY(permissions < list->columnWidth(CRootListModel::kPath));
        SaveScreenshot(m_page.get(), QStringLiteral("users-page-root-list-path-whole"));
    }

    // A keyboard user sees where the focus is: the current row of the view that has it looks
    // otherwise than the same row with the focus elsewhere, selected or not.
    void theFocusedRowShowsAMark_data() {
        // Each view by control id, with its current row selected and not selected.
        QTest::addColumn<int>("view");
        QTest::addColumn<bool>("selected");
        for (const int id : {230, 231, 1019, 1064}) {
            QTest::addRow("%d, selected", id) << id << true;
            QTest::addRow("%d, not selected", id) << id << false;
        }
    }
    void theFocusedRowShowsAMark() {
        QFETCH(int, view);
        QFETCH(bool, selected);
        SelectUser(QStringLiteral("tester"));
        // Selecting "files" puts the directory list into permission rows, so view 1064 has rows to
        // mark.
        SelectRoot(QStringLiteral("files"));  // the permissions mode
        m_page->activateWindow();
        // Focus marks are drawn only in an active window, so the test waits for activation.
        QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
        auto* list = Find<QAbstractItemView>(m_page.get(), view);
        // The trees use their first row and the lists row 1, column 1; the trees' index is then
        // replaced by the tester or files item, which their first row is not.
        QModelIndex current = list->model()->index(view == 230 || view == 231 ? 0 : 1, 1);
        if (view == 230) current = Users()->indexFromItem(Child(Users(), "tester"));
        if (view == 231) current = Roots()->indexFromItem(Child(Roots(), "files"));
        // Selected: the whole row is selected and current; not selected: only current.
        const auto flags = selected
                               ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                               : QItemSelectionModel::Clear;
        list->selectionModel()->setCurrentIndex(current, flags);
        // The row's strip across the whole viewport width, so a mark drawn anywhere in the row is
        // caught.
        const QRect row = QRect(0, list->visualRect(current).y(), list->viewport()->width(),
                                list->visualRect(current).height());
        // The focus is moved to the path edit first, so the grab before it shows the row without
        // focus.
        QLineEdit* elsewhere = Find<QLineEdit>(m_page.get(), 1020);
        elsewhere->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(elsewhere->hasFocus(), 20000);
        const QImage without = list->viewport()->grab(row).toImage();
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), 20000);
        // The same strip grabbed once the list has the focus again.
        const QImage with = list->viewport()->grab(row).toImage();
        // Seen at a glance: pixels that differ strongly, not a shade of the selection.
        QCOMPARE(with.size(), without.size());
        // Counts pixels where any one colour channel differs by more than 100 out of 255; at least
        // 40 such pixels must exist.
        int marked = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x) {
                const QColor a = with.pixelColor(x, y);
                const QColor b = without.pixelColor(x, y);
                if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                              std::abs(a.blue() - b.blue())}) > 100)
                    ++marked;
            }
        QVERIFY2(marked >= 40, qPrintable(QString::number(marked)));
        // Screenshots are saved for two of the rows only.
        if (view == 1019 && !selected)
            SaveScreenshot(m_page.get(), QStringLiteral("users-page-focus"));
        if (view == 230 && selected)
            SaveScreenshot(m_page.get(), QStringLiteral("users-page-focus-in-tree"));
    }

    void theFolderPickerFillsThePath() {
        SelectUser(QStringLiteral("tester"));
        // The first folder pick returns a path, the second returns nothing, as when the picker is
        // cancelled.
        m_prompts->paths = {QStringLiteral("/srv/picked"), std::nullopt};
        Click(1060);
        // The first prompt is the folder picker, not a box.
        QCOMPARE(m_prompts->calls[0].kind, FakePrompts::Kind::Folder);
        QCOMPARE(m_prompts->calls[0].caption, QStringLiteral("Select the user's root directory"));
        QCOMPARE(Find<QLineEdit>(m_page.get(), 1020)->text(), QStringLiteral("/srv/picked"));
        Click(1060);  // cancelled: the path stays
        QCOMPARE(Find<QLineEdit>(m_page.get(), 1020)->text(), QStringLiteral("/srv/picked"));
    }

    void simpleModeIsAskedForAndAllowsOneRoot() {
        SelectUser(QStringLiteral("tester"));
        // No to the question leaves simple mode off both in the engine and in the box.
        m_prompts->answers = {PromptAnswer::No};
        ClickCheckBox(Properties(), CUserPropertiesModel::kSimpleRow);
        QCOMPARE(Captions(), QStringList{"Change to Simple mode?"});
        QCOMPARE(m_prompts->calls[0].buttons, PromptButtons::YesNo);
        QVERIFY(!User("tester").HasSimpleDirectories());
        QCOMPARE(Properties()->GetCellValue(CUserPropertiesModel::kSimpleRow, 0), 0);

        // Yes stores simple mode and the row shows TRUE.
        m_prompts->answers = {PromptAnswer::Yes};
        ClickCheckBox(Properties(), CUserPropertiesModel::kSimpleRow);
        QVERIFY(User("tester").HasSimpleDirectories());
        QCOMPARE(Properties()->GetItemText(CUserPropertiesModel::kSimpleRow, 1),
                 QStringLiteral("TRUE"));
        // The button and caption follow at the next selection of the user.
        SelectUser(QStringLiteral("tester"));
        // Moving to the "Users" item and back makes the page load tester again, which is when the
        // button and title change.
        Users()->setCurrentItem(Users()->topLevelItem(0));
        SelectUser(QStringLiteral("tester"));
        // In simple mode the button reads "Assign Root" and the title drops "Virtual".
        QCOMPARE(Find<QAbstractButton>(m_page.get(), 1061)->text(), QStringLiteral("Assign R&oot"));
        QCOMPARE(Find<QGroupBox>(m_page.get(), 1068)->title(),
                 QStringLiteral("Root Directory for : tester"));
        Find<QLineEdit>(m_page.get(), 1020)->setText(QStringLiteral("/srv/second"));
        // tester already has one root, so a second is refused with a box and the roots stay one.
        Click(1061);
        QCOMPARE(Captions().last(), QStringLiteral("Cannot add root"));
        QCOMPARE(m_prompts->calls.back().text,
                 QStringLiteral("You cannot have more than one directory assigned\nwhen in Simple "
                                "mode. If you wish to change the root\ndirectory, please remove "
                                "the current one."));
        QCOMPARE(User("tester").GetDirectories().size(), 1u);
    }

    // Each row: the new name, whether Escape ends the edit, and the text of the "Rename Error"
    // box, empty when the rename succeeds.
    void rootRenamesRefuseInvalidAndTakenNames_data() {
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("box");
        QTest::newRow("dot") << "." << false << kInvalidName;
        QTest::newRow("dot dot") << ".." << false << kInvalidName;
        QTest::newRow("slash") << "a/b" << false << kInvalidName;
        QTest::newRow("backslash") << "a\\b" << false << kInvalidName;
        QTest::newRow("empty") << "" << false << kInvalidName;
        QTest::newRow("a tab") << "fi\tles" << false << kInvalidName;
        // As the row expects, ending with Escape brings the same invalid-name box as an empty
        // name.
        QTest::newRow("escape") << "whatever" << true << kInvalidName;
        // A change of letter case alone counts as taking a name the root already has.
        QTest::newRow("itself in another case") << "FILES" << false << kSameName;
        QTest::newRow("another root") << "Other" << false << kSameName;
        // 260 bytes is refused with a box naming the 259-byte limit.
        QTest::newRow("260 bytes")
            << QString(260, 'n') << false << "Virtual directory name is longer than 259 bytes";
        QTest::newRow("a new name") << "renamed" << false << "";
    }
    void rootRenamesRefuseInvalidAndTakenNames() {
        QFETCH(QString, to);
        QFETCH(bool, escape);
        QFETCH(QString, box);
        // A second root "other" gives a name that is already taken.
        QVERIFY(AddRoot(Server(), CEngineFixture::kUser, "other", "/srv/other", 1));
        Reopen();
        SelectUser(QStringLiteral("tester"));
        SelectRoot(QStringLiteral("files"));
        StartRootRename(QStringLiteral("files"));
        EndLabelEdit(m_page->DirectoryLabels(), escape ? nullptr : &to);
        // The rename succeeds exactly when no box is expected.
        const bool renamed = box.isEmpty();
        // A successful rename asks nothing; a refused one shows at least one box, whose first is
        // checked.
        QCOMPARE(m_prompts->calls.empty(), renamed);
        if (!renamed) {
            QCOMPARE(m_prompts->calls[0].text, box);
            QCOMPARE(m_prompts->calls[0].caption, QStringLiteral("Rename Error"));
        }
        CVirtualDirectory root;
        // The old name is gone from the engine only after a successful rename.
        QCOMPARE(User("tester").GetDirectory("files", root), !renamed);
        if (!renamed) return;
        QVERIFY(User("tester").GetDirectory("renamed", root));
        // The renamed root keeps its folder below the engine's home and all its permissions.
        QCOMPARE(QString::fromStdString(root.GetPath()),
                 QString::fromStdString((m_engine->Home() / "files").string()));
        QCOMPARE(root.GetPermissions(), DirectoryPermission::All);
        QVERIFY(Child(Roots(), QStringLiteral("renamed")));
        // Label 228 shows the renamed root, which stays selected.
        QCOMPARE(Find<QLabel>(m_page.get(), 228)->text(), QStringLiteral("renamed"));
    }

    void theDirectoryListRenamesSortsAndSelectsRoots() {
        // Roots named "b", "C" and "a" beside the fixture's "files" show the two sort orders.
        for (const char* name : {"b", "C", "a"})
            QVERIFY(AddRoot(Server(), CEngineFixture::kUser, name, "/srv/x", 0));
        Reopen();
        SelectUser(QStringLiteral("tester"));
        QStringList rows;
        for (int row = 0; row < Directories()->GetItemCount(); ++row)
            rows << Directories()->GetItemText(row, 0);
        // The list sorts by bytes, capitals first; the tree below ignores letter case.
        QCOMPARE(rows, (QStringList{"C", "a", "b", "files"}));  // byte-wise
        QCOMPARE(ChildTexts(Roots()), (QStringList{"a", "b", "C", "files"}));
        SaveScreenshot(m_page.get(), QStringLiteral("users-page-directories"));

        // Row 1 is "a"; renaming it through the list keeps the row in place and renames the tree's
        // item and the engine's root too.
        QVERIFY(m_page->ListLabels()->Edit(Directories()->model()->index(1, 0)));
        EndLabelEdit(m_page->ListLabels(), QStringLiteral("d"));
        QCOMPARE(Directories()->GetItemText(1, 0), QStringLiteral("d"));
        QVERIFY(Child(Roots(), QStringLiteral("d")));
        CVirtualDirectory root;
        QVERIFY(User("tester").GetDirectory("d", root));
        // The list rename asks nothing.
        QVERIFY(m_prompts->calls.empty());

        // Row 3 is "files"; a double click on it opens that root in the tree and the list switches
        // to its two permission columns.
        DoubleClickRow(Directories(), 3, 0);
        QCOMPARE(Roots()->currentItem()->text(0), QStringLiteral("files"));
        QCOMPARE(Directories()->GetColumnCount(), 2);
        // Not in the permissions mode.
        QVERIFY(!m_page->ListLabels()->Edit(Directories()->model()->index(0, 0)));
        SaveScreenshot(m_page.get(), QStringLiteral("users-page-permissions"));
    }

    // Each box is stored at its click, with only its own bit: the others, one no row names
    // among them, stay as the file holds them, and Escape takes nothing back.
    void aPermissionBoxIsStoredAtItsClickWithItsBitAlone() {
        // The root has a bit no row names beside Upload, so the test sees that a click leaves such
        // bits alone.
        QVERIFY(AddRoot(Server(), CEngineFixture::kUser, "other", "/srv/other",
                        0x100 | DirectoryPermission::Upload));
        Reopen();
        SelectUser(QStringLiteral("tester"));
        SelectRoot(QStringLiteral("other"));
        QCOMPARE(Directories()->GetItemText(1, 0), QStringLiteral("Upload"));
        QCOMPARE(Directories()->GetCellValue(1, 0), 1);
        // The click stores Download at once and its text turns TRUE; the stored value keeps the
        // bits set before.
        ClickCheckBox(Directories(), 0);  // Download on
        QCOMPARE(Directories()->GetItemText(0, 1), QStringLiteral("TRUE"));
        QCOMPARE(Permissions("tester", "other"), 0x102u | DirectoryPermission::Download);
        ClickCheckBox(Directories(), 4);  // Create Directory on
        ClickCheckBox(Directories(), 1);  // Upload off
        const uint32_t stored =
            0x100u | DirectoryPermission::Download | DirectoryPermission::CreateDirectory;
        // Each click changed only its own bit: the unnamed bit stays, Upload is gone, Download and
        // Create Directory are on.
        QCOMPARE(Permissions("tester", "other"), stored);
        QCOMPARE(Directories()->GetItemText(1, 1), QStringLiteral("FALSE"));
        // The frame's Cancel command does not undo what the clicks stored.
        m_page->SendCommand(CEmbeddedDlg::kFrameCancel);
        QCOMPARE(Permissions("tester", "other"), stored);
        QVERIFY(m_prompts->calls.empty());
    }

    // Each row: the text typed, the radio checked (233 as the unlimited row shows, 235 otherwise),
    // the limit stored and the text shown.
    void loginLimitsAreNumbersUpToTheFilesLimitOrUnlimited_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("radio");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("5") << "5" << 235 << 5 << "5";
        QTest::newRow("0") << "0" << 235 << 0 << "0";
        // 32767 is the largest limit taken; 40000 is refused and the limit stays 3.
        QTest::newRow("the largest") << "32767" << 235 << 32767 << "32767";
        // Blanks around a number are dropped; trailing letters, a minus sign or empty text are
        // refused.
        QTest::newRow("blanks around") << " 7 " << 235 << 7 << "7";
        QTest::newRow("too large") << "40000" << 235 << 3 << "3";
        QTest::newRow("trailing letters") << "5abc" << 235 << 3 << "3";
        QTest::newRow("negative") << "-1" << 235 << 3 << "3";
        QTest::newRow("empty") << "" << 235 << 3 << "3";
        // With radio 233 the typed number is ignored and -1 is stored, shown as "Unlimited".
        QTest::newRow("unlimited") << "12" << 233 << -1 << "Unlimited";
    }
    void loginLimitsAreNumbersUpToTheFilesLimitOrUnlimited() {
        QFETCH(QString, typed);
        QFETCH(int, radio);
        QFETCH(int, stored);
        QFETCH(QString, shown);
        // A starting limit of 3 makes a refused value visible as an unchanged 3.
        QVERIFY(UpdateUser(Server(), CEngineFixture::kUser, [](CProfileRecord& user) {
                    user.SetMaxLogins(3);
                }).IsWritten());
        Reopen();
        SelectUser(QStringLiteral("tester"));
        QString oldValue;
        // Rows expecting 3 are exactly the refused ones, since no accepted row types 3.
        const bool refused = stored == 3;
        // Runs when the popup opens: edit 232 holds the current limit, the value is typed into
        // edit 225, the radio is set and OK clicked.
        WhenModalShown([&](QWidget* popup) {
            oldValue = Find<QLineEdit>(popup, 232)->text();
            Find<QLineEdit>(popup, 225)->setText(typed);
            Find<QRadioButton>(popup, radio)->setChecked(true);
            QTest::mouseClick(Find<QAbstractButton>(popup, 1), Qt::LeftButton);
            // A value refused keeps the popup open with what was typed, as a password
            // mismatch does.
            QCOMPARE(popup->isVisible(), refused);
            if (!refused) return;
            QCOMPARE(Captions(), QStringList{"Invalid Value"});
            QCOMPARE(Find<QLineEdit>(popup, 225)->text(), typed);
            QVERIFY(Find<QRadioButton>(popup, 235)->isChecked());
            // After a refusal the popup is closed with Cancel.
            QTest::mouseClick(Find<QAbstractButton>(popup, 2), Qt::LeftButton);
        });
        // The double click on the logins row opens the popup, which the handler answers.
        DoubleClickRow(Properties(), CUserPropertiesModel::kLoginsRow);
        // The popup opened with the current limit of 3.
        QCOMPARE(oldValue, QStringLiteral("3"));
        QCOMPARE(User("tester").GetMaxLogins(), stored);
        QCOMPARE(Properties()->GetItemText(CUserPropertiesModel::kLoginsRow, 1), shown);
        QCOMPARE(Captions(), refused ? QStringList{"Invalid Value"} : QStringList());
    }

    // The popup of an unlimited user opens on "Unlimited" with the cursor in the number:
    // a number typed there and Enter is the new limit.
    void aNumberTypedOverUnlimitedBecomesTheLimit() {
        SelectUser(QStringLiteral("tester"));
        // The fixture's user starts with no login limit.
        QCOMPARE(User("tester").GetMaxLogins(), CProfileRecord::kNoLoginLimit);
        bool unlimitedFirst = false;
        WhenModalShown([&](QWidget* popup) {
            // Waited for so the focus widget is set when it is checked.
            QVERIFY(QTest::qWaitForWindowActive(popup));
            unlimitedFirst = Find<QRadioButton>(popup, 233)->isChecked();
            // The focus is in edit 225, so typing goes to the number at once.
            QCOMPARE(popup->focusWidget(), Find<QLineEdit>(popup, 225));
            // Typing 3 and Enter, with no click on a radio, is expected to store 3.
            QTest::keyClicks(popup->focusWidget(), QStringLiteral("3"));
            QTest::keyClick(popup->focusWidget(), Qt::Key_Return);
        });
        DoubleClickRow(Properties(), CUserPropertiesModel::kLoginsRow);
        QVERIFY(unlimitedFirst);
        QCOMPARE(User("tester").GetMaxLogins(), 3);
        QCOMPARE(Properties()->GetItemText(CUserPropertiesModel::kLoginsRow, 1),
                 QStringLiteral("3"));
        // No box was shown.
        QVERIFY(m_prompts->calls.empty());
    }

    // Every check cell and popup of the two lists can be reached from the keyboard: Space
    // toggles the focused row's check box, Enter or F2 opens its popup, as clicks do.
    void propertiesAndPermissionsChangeFromTheKeyboard() {
        SelectUser(QStringLiteral("tester"));
        CCustomListCtrl* properties = Properties();
        properties->setFocus();
        // Space acts on the current row whichever column is current.
        properties->setCurrentIndex(
            properties->model()->index(CUserPropertiesModel::kAnonymousRow, 1));
        QVERIFY(!User("tester").IsAnonymous());
        // Space stores the change at once and the row shows TRUE.
        QTest::keyClick(properties, Qt::Key_Space);
        QVERIFY(User("tester").IsAnonymous());
        QCOMPARE(properties->GetItemText(CUserPropertiesModel::kAnonymousRow, 1),
                 QStringLiteral("TRUE"));
        // A second Space stores it off again.
        QTest::keyClick(properties, Qt::Key_Space);
        QVERIFY(!User("tester").IsAnonymous());

        properties->setCurrentIndex(
            properties->model()->index(CUserPropertiesModel::kLoginsRow, 0));
        // Enter stores 4 and F2 stores 6, each through the popup that the key opens.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_F2}) {
            const QString limit = key == Qt::Key_Return ? QStringLiteral("4") : QStringLiteral("6");
            // The popup's answer is registered before the key, since the popup is modal and opens
            // within the key press.
            AnswerPropertyPopup(&limit, nullptr, 235);
            QTest::keyClick(properties, key);
            QCOMPARE(User("tester").GetMaxLogins(), limit.toInt());
        }

        SelectRoot(QStringLiteral("files"));
        CCustomListCtrl* permissions = Directories();
        const uint32_t before = Permissions("tester", "files");
        permissions->setFocus();
        // Row 4 is Create Directory; its text must become the opposite of the bit the root held
        // before.
        permissions->setCurrentIndex(permissions->model()->index(4, 1));  // Create Directory
        QTest::keyClick(permissions, Qt::Key_Space);
        QCOMPARE(permissions->GetItemText(4, 1),
                 (before & 0x10) ? QStringLiteral("FALSE") : QStringLiteral("TRUE"));
        SelectRoot(QStringLiteral("/"));
        // Only the Create Directory bit changed from what the root held.
        QCOMPARE(Permissions("tester", "files"), before ^ DirectoryPermission::CreateDirectory);
        // Enter on a folder's row opens it, as a double click does.
        Directories()->setFocus();
        // Row 0 is "files"; Enter opens it as a double click does.
        Directories()->setCurrentIndex(Directories()->model()->index(0, 0));
        QTest::keyClick(Directories(), Qt::Key_Return);
        QCOMPARE(Roots()->currentItem()->text(0), QStringLiteral("files"));
        // None of the keyboard changes showed a box.
        QVERIFY(m_prompts->calls.empty());
    }

    void thePasswordIsSetThroughThePopupAndAlwaysShownAsSevenStars() {
        SelectUser(QStringLiteral("tester"));
        // Two different texts keep the popup open; Cancel then changes nothing.
        WhenModalShown([&](QWidget* popup) {
            Find<QLineEdit>(popup, 232)->setText(QStringLiteral("one"));
            Find<QLineEdit>(popup, 225)->setText(QStringLiteral("two"));
            QTest::mouseClick(Find<QAbstractButton>(popup, 1), Qt::LeftButton);
            QVERIFY(popup->isVisible());
            QTest::mouseClick(Find<QAbstractButton>(popup, 2), Qt::LeftButton);
        });
        DoubleClickRow(Properties(), CUserPropertiesModel::kPasswordRow);
        // The mismatch shows one box captioned "Passwords do not match".
        QCOMPARE(Captions(), QStringList{"Passwords do not match"});
        // The fixture's password is still stored.
        QVERIFY(User("tester").GetPasswordDigest() == *ComputeSha1(CEngineFixture::kPassword));

        const QString password = QStringLiteral("a much longer password");
        // The same text in both edits and radio 0 (leave as is) sets the password.
        AnswerPropertyPopup(&password, &password, 0);
        DoubleClickRow(Properties(), CUserPropertiesModel::kPasswordRow);
        QVERIFY(User("tester").GetPasswordDigest() == *ComputeSha1(password.toStdString()));
        // The row still shows seven stars, whatever the password's length.
        QCOMPARE(Properties()->GetItemText(CUserPropertiesModel::kPasswordRow, 1),
                 QStringLiteral("*******"));
    }

    void newAndClonedUsersStayDisabledUntilTheyHaveAPassword() {
        // "anon" has an empty password and a root; as the clone's checks below show, it is
        // anonymous with a login limit of 4.
        QVERIFY(AddUser(Server(), "anon", "", 1, 4, 0, 0));
        QVERIFY(AddRoot(Server(), "anon", "pub", "/srv/pub", DirectoryPermission::Download));
        Reopen();
        // The new user, NewUser1, is selected after the edit is ended with Escape.
        Click(1021);
        EndLabelEdit(m_page->UserLabels(), nullptr);
        QCOMPARE(Properties()->GetCellValue(CUserPropertiesModel::kDisabledRow, 0), 1);
        // Enabling a user with no password is refused with a box and the row stays checked.
        ClickCheckBox(Properties(), CUserPropertiesModel::kDisabledRow);
        QCOMPARE(Captions(), QStringList{"Password Required"});
        QVERIFY(User("NewUser1").IsDisabled());
        QCOMPARE(Properties()->GetCellValue(CUserPropertiesModel::kDisabledRow, 0), 1);
        const QString password = QStringLiteral("pw1");
        // Setting the password through the popup also enables the user.
        AnswerPropertyPopup(&password, &password, 0);
        DoubleClickRow(Properties(), CUserPropertiesModel::kPasswordRow);
        QVERIFY(!User("NewUser1").IsDisabled());
        QCOMPARE(Properties()->GetItemText(CUserPropertiesModel::kDisabledRow, 1),
                 QStringLiteral("FALSE"));

        // A clone keeps everything but the password and starts disabled; an anonymous clone
        // may be enabled at once.
        SelectUser(QStringLiteral("anon"));
        // With anon selected, clone makes NewUser2, since NewUser1 is taken.
        Click(1023);
        QCOMPARE(Users()->currentItem()->text(0), QStringLiteral("NewUser2"));
        EndLabelEdit(m_page->UserLabels(), nullptr);
        const CProfileRecord clone = User("NewUser2");
        // The clone keeps anonymity, the limit and the root, but starts with no logins counted and
        // disabled.
        QVERIFY(clone.IsAnonymous());
        QVERIFY(clone.IsDisabled());
        QCOMPARE(clone.GetMaxLogins(), 4);
        QCOMPARE(clone.GetDirectories().size(), 1u);
        QCOMPARE(clone.GetCurrentLogins(), 0);
        // An anonymous clone is enabled with no box; the count stays at the one box from before.
        ClickCheckBox(Properties(), CUserPropertiesModel::kDisabledRow);
        QVERIFY(!User("NewUser2").IsDisabled());
        QCOMPARE(Captions().size(), 1);

        // Clone without a selected user: a new user.
        Users()->setCurrentItem(Users()->topLevelItem(0));
        Click(1023);
        EndLabelEdit(m_page->UserLabels(), nullptr);
        QVERIFY(User("NewUser3").GetDirectories().empty());
        QVERIFY(!User("NewUser3").IsAnonymous());
    }

    void deletingAUserAsksFirst() {
        QVERIFY(AddUser(Server(), "bob", "pw", 0, -1, 0, 0));
        Reopen();
        SelectUser(QStringLiteral("bob"));
        // Cancel at the question leaves bob in place.
        m_prompts->answers = {PromptAnswer::Cancel};
        // Saves a screenshot of the question over the page, then closes it with Escape.
        m_prompts->onPrompt = [&](const FakePrompts::Call& call) {
            SavePromptScreenshot(m_page.get(), call, QStringLiteral("delete-user-question"),
                                 Qt::Key_Escape);
        };
        Click(1022);
        // Cleared so later prompts take no screenshot.
        m_prompts->onPrompt = nullptr;
        QCOMPARE(Captions(), QStringList{"Delete User Confirmation"});
        QCOMPARE(m_prompts->calls[0].text,
                 QStringLiteral("Are you sure you want to delete the user \"bob\"?"));
        // The question offers OK and Cancel, not Yes and No.
        QCOMPARE(m_prompts->calls[0].buttons, PromptButtons::OkCancel);
        QVERIFY(HasUser("bob"));
        m_prompts->answers = {PromptAnswer::Ok};
        // OK deletes bob from the engine and from the tree.
        Click(1022);
        QVERIFY(!HasUser("bob"));
        QVERIFY(!Child(Users(), QStringLiteral("bob")));
        // With no user selected, the property list is empty.
        QCOMPARE(Properties()->GetItemCount(), 0);

        // A root goes the same way.
        SelectUser(QStringLiteral("tester"));
        SelectRoot(QStringLiteral("files"));
        m_prompts->answers = {PromptAnswer::Ok};
        // Button 1063 deletes the selected root after its question; tester then has no roots, "/"
        // becomes current and the list is empty.
        Click(1063);
        QCOMPARE(Captions().last(), QStringLiteral("Delete Virtual Directory Confirmation"));
        QVERIFY(User("tester").GetDirectories().empty());
        QCOMPARE(Roots()->currentItem(), Roots()->topLevelItem(0));
        QCOMPARE(Directories()->GetItemCount(), 0);
    }

    // On a full disk no edit is made: each says so in a box that names the users file, and
    // the page shows the users as the file keeps them.
    void editsThatCannotBeWrittenAreNotMade_data() {
        // Each row: which edit to make, and the caption of the box expected when the users file
        // cannot be written.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("caption");
        QTest::newRow("new user") << "new"
                                  << "Unable to add new user";
        QTest::newRow("delete user") << "delete"
                                     << "Error deleting user";
        QTest::newRow("rename user") << "rename"
                                     << "Error renaming user";
        QTest::newRow("add root") << "root"
                                  << "Unable to change user";
        QTest::newRow("delete root") << "unroot"
                                     << "Unable to change user";
        QTest::newRow("rename root") << "reroot"
                                     << "Unable to change user";
        QTest::newRow("a property") << "anonymous"
                                    << "Unable to change user";
    }
    void editsThatCannotBeWrittenAreNotMade() {
        QFETCH(QString, action);
        QFETCH(QString, caption);
        QVERIFY(AddUser(Server(), "bob", "pw", 0, -1, 0, 0));
        // bob gets a root "pub" so root deletion and renaming have something to act on.
        QVERIFY(AddRoot(Server(), "bob", "pub", m_engine->Home().string(), 1));
        Reopen();
        SelectUser(QStringLiteral("bob"));
        // The users file's bytes before the edit, to check afterwards that nothing was written.
        const std::string path = Server().GetUsersPath();
        const std::string before = ReadFileBytes(path);
        {
            // Not even the version of a users file would fit.
            ScopedFileSizeLimit full(2);
            // OK answers the delete question, when one is asked, so the write is attempted.
            m_prompts->answers = {PromptAnswer::Ok};
            if (action == QStringLiteral("new")) {
                Click(1021);
            } else if (action == QStringLiteral("delete")) {
                Click(1022);
            } else if (action == QStringLiteral("rename")) {
                StartUserRename(QStringLiteral("bob"));
                EndLabelEdit(m_page->UserLabels(), QStringLiteral("robert"));
            } else if (action == QStringLiteral("root")) {
                Find<QLineEdit>(m_page.get(), 1020)
                    ->setText(QString::fromStdString((m_engine->Home() / "files").string()));
                Click(1061);
            } else if (action == QStringLiteral("unroot")) {
                SelectRoot(QStringLiteral("pub"));
                Click(1063);
            } else if (action == QStringLiteral("reroot")) {
                StartRootRename(QStringLiteral("pub"));
                EndLabelEdit(m_page->DirectoryLabels(), QStringLiteral("public"));
            } else {
                ClickCheckBox(Properties(), CUserPropertiesModel::kAnonymousRow);
            }
        }
        // The last box is the error with this row's caption.
        QCOMPARE(Captions().last(), caption);
        const QString text = m_prompts->calls.back().text;
        // The box names the users file, the error and that the change was not made.
        QVERIFY2(text.contains(QString::fromStdString(path)) &&
                     text.contains(QStringLiteral("File too large")) &&
                     text.contains(QStringLiteral("The change was not made")),
                 qPrintable(text));
        // The file holds the same bytes as before.
        QCOMPARE(ReadFileBytes(path), before);
        // As the file keeps them, here and in the engine.
        QVERIFY(!Child(Users(), QStringLiteral("NewUser1")));
        QVERIFY(Child(Users(), QStringLiteral("bob")));
        QVERIFY(!Child(Users(), QStringLiteral("robert")));
        QVERIFY(HasUser("bob"));
        SelectUser(QStringLiteral("bob"));
        QVERIFY(Child(Roots(), QStringLiteral("pub")));
        QVERIFY(!Child(Roots(), QStringLiteral("files")));
        QVERIFY(!Child(Roots(), QStringLiteral("public")));
        QCOMPARE(User("bob").GetDirectories().size(), 1u);
        QCOMPARE(Properties()->GetItemText(CUserPropertiesModel::kAnonymousRow, 1),
                 QStringLiteral("FALSE"));
        QVERIFY(!User("bob").IsAnonymous());
    }

    // The page shows what the users were when it last looked; another administrator (the
    // remote one) may have changed them since.
    void editsOfUsersChangedElsewhereAreRefusedWithABox_data() {
        // Each row: the edit, and the text and caption of the box expected when the engine changed
        // behind the page.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::newRow("new, its name taken meanwhile") << "new"
                                                       << "The specified user already exists"
                                                       << "Unable to add new user";
        QTest::newRow("clone of a user deleted meanwhile") << "clone"
                                                           << "Unable to find user profile"
                                                           << "Unable to clone user";
        QTest::newRow("root for a user deleted meanwhile")
            << "root"
            << "Unable to find listed user in the user database"
            << "Cannot find user";
        QTest::newRow("property of a user deleted meanwhile")
            << "anonymous"
            << "Unable to find listed user in the user database"
            << "Cannot find user";
        QTest::newRow("password of a user deleted meanwhile")
            << "password"
            << "Unable to find listed user in the user database"
            << "Cannot find user";
    }
    void editsOfUsersChangedElsewhereAreRefusedWithABox() {
        QFETCH(QString, action);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QVERIFY(AddUser(Server(), "bob", "pw", 0, -1, 0, 0));
        Reopen();
        SelectUser(QStringLiteral("bob"));
        // Behind the page's back: "new" adds a lowercase newuser1, the name the page would pick
        // next, and the other rows delete bob.
        if (action == QStringLiteral("new"))
            QVERIFY(AddUser(Server(), "newuser1", "other", 0, 3, 0, 0));
        else
            QVERIFY(DeleteUser(Server(), "bob"));
        if (action == QStringLiteral("new")) {
            Click(1021);
        } else if (action == QStringLiteral("clone")) {
            Click(1023);
        } else if (action == QStringLiteral("root")) {
            Find<QLineEdit>(m_page.get(), 1020)->setText(QStringLiteral("/srv/pub"));
            Click(1061);
        } else if (action == QStringLiteral("anonymous")) {
            ClickCheckBox(Properties(), CUserPropertiesModel::kAnonymousRow);
        } else {
            const QString password = QStringLiteral("pw2");
            AnswerPropertyPopup(&password, &password, 0);
            DoubleClickRow(Properties(), CUserPropertiesModel::kPasswordRow);
        }
        // Exactly one box, with the expected caption and text.
        QCOMPARE(Captions(), QStringList{caption});
        QCOMPARE(m_prompts->calls[0].text, text);
        // No label edit is left open after the refusal.
        QVERIFY(!m_page->UserLabels()->Editor());
        // Nothing was made or brought back, and what was there elsewhere is untouched.
        QCOMPARE(HasUser("bob"), action == QStringLiteral("new"));
        QVERIFY(!HasUser("NewUser2"));
        if (action == QStringLiteral("new")) {
            // The user added elsewhere keeps its own limit and password.
            QCOMPARE(User("newuser1").GetMaxLogins(), 3);
            QVERIFY(User("newuser1").GetPasswordDigest() == *ComputeSha1("other"));
        }
    }

    // Each row: a view, and the commands its menu enables; the menu always holds the same six
    // commands.
    void theContextMenuGraysByWindow_data() {
        QTest::addColumn<int>("control");
        QTest::addColumn<QStringList>("enabled");
        QTest::newRow("users tree")
            << 230 << QStringList{"New", "&Clone", "&Rename", "Delete", "&Sort"};
        QTest::newRow("directory tree") << 231 << QStringList{"&Rename", "Delete", "&Sort"};
        QTest::newRow("property list") << 1019 << QStringList{"&Properties"};
        QTest::newRow("directory list") << 1064 << QStringList{"&Rename", "Delete", "&Sort"};
    }
    void theContextMenuGraysByWindow() {
        QFETCH(int, control);
        QFETCH(QStringList, enabled);
        SelectUser(QStringLiteral("tester"));
        int menus = 0;
        QStringList shown;
        QStringList on;
        // Records each command shown and those enabled, then picks none, so no command runs.
        m_page->SetMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
            ++menus;
            for (QAction* action : menu.actions()) {
                if (action->isSeparator()) continue;
                shown << action->text();
                if (action->isEnabled()) on << action->text();
            }
            return nullptr;
        });
        QAbstractScrollArea* area = Find<QAbstractScrollArea>(m_page.get(), control);
        QPoint onItem;
        // In a tree the first child of the top item; in a list the first cell.
        if (auto* tree = qobject_cast<QTreeWidget*>(area)) {
            onItem = tree->visualItemRect(tree->topLevelItem(0)->child(0)).center();
        } else {
            QRect cell;
            QVERIFY(static_cast<CCustomListCtrl*>(area)->GetCellRect(0, 0, &cell));
            onItem = cell.center();
        }
        // Sends the event to the viewport directly, as a right click there would.
        const auto rightClick = [&](const QPoint& pos) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, pos,
                                    area->viewport()->mapToGlobal(pos));
            QApplication::sendEvent(area->viewport(), &event);
        };
        // A point near the corner below the rows has no item, so no menu opens.
        rightClick(QPoint(area->viewport()->width() - 2, area->viewport()->height() - 2));
        QCOMPARE(menus, 0);  // no item there
        rightClick(onItem);
        QCOMPARE(menus, 1);
        // The menu lists all six commands, in this order, whichever view it opens over.
        QCOMPARE(shown,
                 (QStringList{"New", "&Clone", "&Rename", "Delete", "&Sort", "&Properties"}));
        QCOMPARE(on, enabled);
    }

    // The roots' commands from both of their menus act on the root under the pointer.
    void theRootMenusRenameSortAndDeleteTheRootUnderThePointer_data() {
        // The same root commands from the roots tree and from the directory list.
        QTest::addColumn<int>("control");
        QTest::newRow("directory tree") << 231;
        QTest::newRow("directory list") << 1064;
    }
    void theRootMenusRenameSortAndDeleteTheRootUnderThePointer() {
        QFETCH(int, control);
        for (const char* name : {"b", "a"})
            QVERIFY(AddRoot(Server(), CEngineFixture::kUser, name, "/srv/x", 0));
        Reopen();
        SelectUser(QStringLiteral("tester"));
        QString choice;
        // The runner reads choice at each menu, so setting choice below picks the next command.
        ChooseInMenus(choice);
        // Where the root named name shows in the control.
        const auto at = [&](const QString& name) {
            if (control == 231) return Roots()->visualItemRect(Child(Roots(), name)).center();
            QRect cell;
            for (int row = 0; row < Directories()->GetItemCount(); ++row)
                if (Directories()->GetItemText(row, 0) == name)
                    Directories()->GetCellRect(row, 0, &cell);
            return cell.center();
        };
        CVirtualDirectory root;

        choice = QStringLiteral("&Rename");
        // Rename on "b" opens the edit for that root in the control the menu came from.
        m_page->OnContextMenu(control, at(QStringLiteral("b")));
        // The tree edits through its directory labels and the list through its list labels.
        EndLabelEdit(control == 231 ? m_page->DirectoryLabels() : m_page->ListLabels(),
                     QStringLiteral("c"));
        QVERIFY(User("tester").GetDirectory("c", root));
        QVERIFY(!User("tester").GetDirectory("b", root));
        QVERIFY(Child(Roots(), QStringLiteral("c")));

        // "/" is selected first so the list shows the roots and the menu over it acts on a root
        // row.
        SelectRoot(QStringLiteral("/"));
        choice = QStringLiteral("&Sort");
        m_page->OnContextMenu(control, at(QStringLiteral("c")));
        // Sorting leaves "/" current.
        QCOMPARE(Roots()->currentItem(), Roots()->topLevelItem(0));
        // After sorting, the tree and list both read a, c, files.
        QCOMPARE(ChildTexts(Roots()), (QStringList{"a", "c", "files"}));
        QStringList rows;
        for (int row = 0; row < Directories()->GetItemCount(); ++row)
            rows << Directories()->GetItemText(row, 0);
        QCOMPARE(rows, (QStringList{"a", "c", "files"}));

        choice = QStringLiteral("Delete");
        // OK answers the delete question.
        m_prompts->answers = {PromptAnswer::Ok};
        m_page->OnContextMenu(control, at(QStringLiteral("a")));
        QVERIFY(!User("tester").GetDirectory("a", root));
        QVERIFY(!Child(Roots(), QStringLiteral("a")));
        // Only the root under the pointer was deleted.
        QVERIFY(User("tester").GetDirectory("c", root));
    }

    void theContextMenuRunsItsCommands() {
        QVERIFY(AddUser(Server(), "bob", "pw", 0, -1, 0, 0));
        Reopen();
        SelectUser(QStringLiteral("tester"));
        QString choice;
        ChooseInMenus(choice);
        QTreeWidgetItem* bob = Child(Users(), QStringLiteral("bob"));
        choice = QStringLiteral("&Rename");
        // Rename from the users tree makes bob current before opening the edit.
        m_page->OnContextMenu(230, Users()->visualItemRect(bob).center());
        QCOMPARE(Users()->currentItem(), bob);
        EndLabelEdit(m_page->UserLabels(), QStringLiteral("robert"));
        QVERIFY(HasUser("robert"));

        choice = QStringLiteral("New");
        // "New" over bob makes a new user, not a copy of bob.
        m_page->OnContextMenu(230, Users()->visualItemRect(bob).center());
        EndLabelEdit(m_page->UserLabels(), nullptr);
        QVERIFY(HasUser("NewUser1"));

        SelectUser(QStringLiteral("tester"));
        choice = QStringLiteral("&Properties");
        const QString limit = QStringLiteral("9");
        // The popup's answer is registered before the menu runs, since the Properties command
        // opens it.
        AnswerPropertyPopup(&limit, nullptr, 235);
        QRect cell;
        QVERIFY(Properties()->GetCellRect(CUserPropertiesModel::kLoginsRow, 0, &cell));
        // The menu over the logins row opens that row's popup, which stores 9.
        m_page->OnContextMenu(1019, cell.center());
        QCOMPARE(User("tester").GetMaxLogins(), 9);

        choice = QStringLiteral("Delete");
        m_prompts->answers = {PromptAnswer::Ok};
        QVERIFY(Directories()->GetCellRect(0, 0, &cell));
        // Delete over row 0 of the directory list removes "files", tester's only root.
        m_page->OnContextMenu(1064, cell.center());
        QVERIFY(User("tester").GetDirectories().empty());
    }
};

// Builds the test program's main around this class.
VINTRELL_GUI_TEST_MAIN(UsersPageTest)
#include "UsersPageTest.moc"
