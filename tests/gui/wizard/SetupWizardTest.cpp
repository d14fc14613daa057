// The getting-started wizard's frame and its "User Creation" page with the real engine: the
// user it makes logs in with curl, what it refuses is refused before anything is written,
// and Cancel writes nothing.

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "foundation/RegistrySettings.h"
#include "foundation/Settings.h"
#include "foundation/Sha1.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/framework/Pickers.h"
#include "gui/wizard/SetupWizard.h"
#include "gui/wizard/StartWizardDlg1.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/LockChecks.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/gui/usermanager/UserManagerTesting.h"
#include "tests/gui/wizard/WizardTesting.h"
#include "tests/support/FileText.h"
#include "tests/support/UsersChanges.h"

namespace fs = std::filesystem;

namespace {

using Page = CStartWizardDlg1;

// The umask can only be read by setting it, so it is set to 0 and the old mask put straight back;
// the mask that was in force is returned. With a mask of 022 the folder test expects 0755 & ~022 =
// 0755, with 027 it expects 0750.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A file's bytes, or nothing when it does not exist.
std::optional<std::string> Snapshot(const fs::path& path) {
    // A missing file gives nullopt rather than an empty string, so a before-and-after comparison
    // also catches a users file that did not exist and was then created, even with no bytes.
    if (!fs::exists(path)) return std::nullopt;
    return ReadFileBytes(path);
}

// Shorthands that find a page's controls by their numeric ids, as the page's constants name them.
QLineEdit* Edit(QWidget* root, int id) { return Find<QLineEdit>(root, id); }
QCheckBox* Check(QWidget* root, int id) { return Find<QCheckBox>(root, id); }
// The README's code block that fetches with curl in its section heading, without the indent;
// empty when there is none.
std::string ReadmeCurlBlock(const std::string& heading) {
    // The path is built from VINTRELL_SOURCE_DIR, so the test reads the README in the source tree
    // rather than a copy beside the binary.
    std::istringstream readme(ReadFileBytes(fs::path(VINTRELL_SOURCE_DIR) / "README.md"));
    std::string line, block;
    bool inSection = false;
    while (std::getline(readme, line)) {
        // Any heading ends the section, subheadings included. Only an exact match opens it, so a
        // heading with trailing spaces or another level of '#' is not found.
        if (line.starts_with("#")) {
            if (inSection) break;
            inSection = line == heading;
        } else if (inSection && line.starts_with("    ")) {
            block += line.substr(4) + "\n";
        } else if (inSection && !line.empty()) {
            // The first block with curl in it wins; a later block in the same section is never
            // read.
            if (block.find("curl") != std::string::npos) break;
            block.clear();
        }
    }
    // A section that reaches the end of the file, or the next heading, with no curl block gives an
    // empty string, which the README test rejects.
    return block.find("curl") != std::string::npos ? block : std::string();
}

// Each search resumes after the text just inserted, so a replacement that contains the searched
// text is not replaced again. Example: "a a" with "a" to "aa": a match at 0 gives "aa a", the next
// search starts at 2, a match at 3 gives "aa aa", then the search from 5 ends.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Finish from the "Security" entry of the page list, as the administrator may go there.
void Finish(QWidget* frame) {
    // Row 2 is the Security page, the last of the three, where the Next button reads "Finish";
    // clicking it there ends the wizard.
    Find<QListWidget>(frame, COptionsDlg::kPageListId)->setCurrentRow(2);
    Click(frame, COptionsDlg::kNextId);
}

}  // namespace

// init gives every test a new harness whose engine is started and listening, so prompts, users and
// settings never carry over from one test to the next.
class SetupWizardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WizardHarness> m_harness;

    CEngineFixture& Engine() { return m_harness->engine; }
    FakePrompts& Prompts() { return m_harness->prompts; }

    CServer& Server() { return CServer::GetInstance(); }
    // The users file is asked of the running server, so the tests read the same file the engine
    // writes.
    std::string UsersFile() { return Server().GetUsersPath(); }

    // Points the root at folder through the picker, as the administrator would.
    void PickFolder(QWidget* page, const fs::path& folder) {
        // The answer is queued before the click because FakePrompts hands out queued paths in
        // order when the page opens its folder picker.
        Prompts().paths.push_back(QString::fromStdString(folder.string()));
        Click(page, Page::kBrowse);
    }

private slots:
    void init() {
        m_harness = std::make_unique<WizardHarness>();
        QVERIFY(Engine().Start());
        QVERIFY(Engine().WaitUntilListening(QStringLiteral("127.0.0.1")));
    }
    // Dropping the harness destroys its engine and prompts before the next init builds new ones.
    void cleanup() { m_harness.reset(); }

    // The page is built over the running server but outside the frame, so only its own defaults
    // and enabling rules are checked.
    void thePageStartsWithAnAnonymousUserAndItsBoxesEnableTheRest() {
        Page page(Server());
        page.EnsureInitialized();
        for (int id :
             {Page::kCreateUser, Page::kAnonymous, Page::kAllowDownload, Page::kAllowUpload})
            QVERIFY2(Check(&page, id)->isChecked(), qPrintable(QString::number(id)));
        QCOMPARE(Edit(&page, Page::kUserName)->text(), QStringLiteral("Anonymous"));
        QCOMPARE(Edit(&page, Page::kRootName)->text(), QStringLiteral("ftproot"));
        QCOMPARE(Edit(&page, Page::kRootPath)->text(), QStringLiteral("/srv/ftp"));
        QVERIFY(Edit(&page, Page::kRootPath)->isReadOnly());
        QCOMPARE(Edit(&page, Page::kPassword)->echoMode(), QLineEdit::Password);
        SaveScreenshot(&page, QStringLiteral("user-creation-page"));

        const int userControls[] = {Page::kUserName,   Page::kRootName,  Page::kRootPath,
                                    Page::kBrowse,     Page::kAnonymous, Page::kAllowDownload,
                                    Page::kAllowUpload};
        // The page's Control lookup covers every id, the browse button included, not only edits
        // and check boxes.
        const auto enabled = [&](int id) { return page.Control(id)->isEnabled(); };
        // An anonymous user takes any password: the edit waits for the box to be cleared.
        QVERIFY(!enabled(Page::kPassword));
        // Clearing "anonymous" enables the password edit, while "create user" is still checked.
        Check(&page, Page::kAnonymous)->click();
        QVERIFY(enabled(Page::kPassword));
        // Clearing "create user" disables every user control, and the password edit with them,
        // whatever the anonymous box says.
        Check(&page, Page::kCreateUser)->click();
        for (int id : userControls) QVERIFY2(!enabled(id), qPrintable(QString::number(id)));
        QVERIFY(!enabled(Page::kPassword));
        // Checking it again brings them all back; the password edit is enabled too, because
        // "anonymous" is still cleared.
        Check(&page, Page::kCreateUser)->click();
        for (int id : userControls) QVERIFY2(enabled(id), qPrintable(QString::number(id)));
        QVERIFY(enabled(Page::kPassword));
        // Checking "anonymous" again disables the password edit once more, ending where the page
        // started.
        Check(&page, Page::kAnonymous)->click();
        QVERIFY(!enabled(Page::kPassword));
    }

    // Down in the page list goes on from page to page with the keyboard left there, past the
    // Network Setup page's question too: a second Down must not land on Cancel.
    void downInThePageListKeepsTheFocusTherePastTheQuestion() {
        // Escape ends it: no first use, so nothing is asked about next time.
        const bool ended = RunWizard([this](QWidget* frame) {
            auto* pages = Find<QListWidget>(frame, COptionsDlg::kPageListId);
            // Focus is given with a tab reason, as the keyboard would, and waited for, because the
            // window system may grant it later.
            pages->setFocus(Qt::TabFocusReason);
            QVERIFY(QTest::qWaitFor([&] { return pages->hasFocus(); }));
            // Each Down must move the frame to the next page, 1 then 2, and leave the focus on the
            // list. The message names whichever widget took the focus instead.
            for (int expected : {1, 2}) {
                QTest::keyClick(pages, Qt::Key_Down);
                QCOMPARE(static_cast<COptionsDlg*>(frame)->CurrentPage(), expected);
                QVERIFY2(QApplication::focusWidget() == pages,
                         qPrintable(QApplication::focusWidget()->objectName()));
            }
            // The Network Setup page asked once, and its No was taken.
            QCOMPARE(Prompts().calls.size(), size_t{1});
            QCOMPARE(Prompts().calls[0].caption,
                     QStringLiteral("Continue with WAN IP auto-detection"));
            SaveScreenshot(frame, QStringLiteral("wizard-page-list-focused"));
            QTest::keyClick(frame, Qt::Key_Escape);
        });
        QVERIFY(ended);
    }

    // Expected name and path for each picked folder. "/srv/data/" loses its trailing slash and
    // gives "data"; "/srv/a/../pub/." is normalised to "/srv/pub"; "/" has no last element, so the
    // defaults stay; an empty answer is a cancelled picker and also keeps them.
    void thePickedFolderGivesTheRootItsNameAndPath_data() {
        QTest::addColumn<std::optional<QString>>("picked");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("a folder") << std::optional<QString>("/srv/data/") << "data"
                                  << "/srv/data";
        QTest::newRow("dot elements") << std::optional<QString>("/srv/a/../pub/.") << "pub"
                                      << "/srv/pub";
        QTest::newRow("the file system's root") << std::optional<QString>("/") << "ftproot"
                                                << "/srv/ftp";
        QTest::newRow("cancelled") << std::optional<QString>() << "ftproot"
                                   << "/srv/ftp";
    }
    void thePickedFolderGivesTheRootItsNameAndPath() {
        QFETCH(std::optional<QString>, picked);
        QFETCH(QString, name);
        QFETCH(QString, path);
        Page page(Server());
        page.EnsureInitialized();
        Prompts().paths.push_back(picked);
        Click(&page, Page::kBrowse);
        // Exactly one call, and it is the folder picker: a pick never brings up a message of its
        // own.
        QCOMPARE(Prompts().calls.size(), size_t{1});
        QCOMPARE(Prompts().calls[0].kind, FakePrompts::Kind::Folder);
        QCOMPARE(Prompts().calls[0].caption, QStringLiteral("Select the user's root directory"));
        QCOMPARE(Edit(&page, Page::kRootName)->text(), name);
        QCOMPARE(Edit(&page, Page::kRootPath)->text(), path);
    }

    // The picker opens where the root is proposed (or the nearest folder there is), never
    // in the server's own folder among its logs.
    void thePickerOpensAtTheProposedFolder_data() {
        QTest::addColumn<QString>("proposed");  // below the home; "" keeps the page's own
        QTest::addColumn<QString>("opened");    // below the home; "" for the page's own
        QTest::newRow("an existing folder") << "pub"
                                            << "pub";
        // "pub/new/ftp" does not exist yet, so the picker is expected to open at "pub", the
        // nearest folder that does.
        QTest::newRow("a folder still to be made") << "pub/new/ftp"
                                                   << "pub";
        QTest::newRow("the page's proposal") << ""
                                             << "";
    }
    void thePickerOpensAtTheProposedFolder() {
        QFETCH(QString, proposed);
        QFETCH(QString, opened);
        const fs::path home = Engine().Home();
        // "pub" is made before the page exists, so the first two rows have a real folder to open
        // at.
        fs::create_directories(home / "pub");
        Page page(Server());
        page.EnsureInitialized();
        if (!proposed.isEmpty())
            Edit(&page, Page::kRootPath)
                ->setText(QString::fromStdString((home / proposed.toStdString()).string()));
        Click(&page, Page::kBrowse);
        QCOMPARE(Prompts().calls.size(), size_t{1});
        const QString start = Prompts().calls[0].startFolder;
        if (opened.isEmpty()) {
            // With the default "/srv/ftp" left in place, the start folder must equal what
            // NearestExistingFolder gives for it, and it must not be empty.
            QCOMPARE(start, QString::fromStdString(NearestExistingFolder("/srv/ftp")));
            QVERIFY(!start.isEmpty());
        } else {
            QCOMPARE(start, QString::fromStdString((home / opened.toStdString()).string()));
        }
        // Neither the home's "Log" folder nor the home itself may be offered.
        QVERIFY(!start.startsWith(QString::fromStdString(home.string()) + "/Log"));
        QVERIFY(start != QString::fromStdString(home.string()));
    }

    void aPickerThatFailsIsSaidAndChangesNothing() {
        Page page(Server());
        page.EnsureInitialized();
        // The hook throws for folder calls only, so the picker's call is still recorded, then
        // fails, and the error box that follows is recorded as the second call.
        Prompts().onPrompt = [](const FakePrompts::Call& call) {
            if (call.kind == FakePrompts::Kind::Folder) throw std::runtime_error("no portal");
        };
        Click(&page, Page::kBrowse);
        QCOMPARE(Prompts().calls.size(), size_t{2});
        const FakePrompts::Call& box = Prompts().calls[1];
        QCOMPARE(box.text,
                 QStringLiteral("An error occured while attempting to browse for a directory"));
        QCOMPARE(box.caption, QStringLiteral("Error browsing"));
        QCOMPARE(box.icon, PromptIcon::Error);
        // A failed picker leaves the root's name and path at their defaults.
        QCOMPARE(Edit(&page, Page::kRootName)->text(), QStringLiteral("ftproot"));
        QCOMPARE(Edit(&page, Page::kRootPath)->text(), QStringLiteral("/srv/ftp"));
    }

    // "Network Setup" and "Security" fill the page area with the "User Creation" page's
    // margins, and the read-only folder edit looks read-only.
    void thePagesShareTheUserCreationPagesMargins() {
        RunWizard([&](QWidget* frame) {
            auto* pages = Find<QListWidget>(frame, COptionsDlg::kPageListId);
            auto* users = frame->findChild<Page*>();
            const QRect usersGroup = users->findChild<QGroupBox*>()->geometry();
            QLineEdit* folder = Edit(users, Page::kRootPath);
            // The read-only folder edit's base colour must equal the window colour and differ from
            // an editable edit's base, so it looks read-only.
            QVERIFY(folder->isReadOnly());
            QCOMPARE(folder->palette().color(QPalette::Base),
                     folder->palette().color(QPalette::Window));
            QVERIFY(folder->palette().color(QPalette::Base) !=
                    Edit(users, Page::kUserName)->palette().color(QPalette::Base));
            SaveScreenshot(frame, QStringLiteral("wizard-user-creation"));
            const char* const shots[] = {"wizard-network-setup", "wizard-security"};
            // For rows 1 and 2 the page shown is found among the frame's embedded pages by
            // visibility; the last visible one found is used and must not be the user page.
            for (int row : {1, 2}) {
                pages->setCurrentRow(row);
                QWidget* page = nullptr;
                for (auto* candidate : frame->findChildren<CEmbeddedDlg*>())
                    if (candidate->isVisible()) page = candidate;
                QVERIFY(page && page != users);
                // Same position and width as the user page, group boxes lined up left and right,
                // and the first child exactly one margin from the top, computed from the page's
                // own font.
                QCOMPARE(page->pos(), users->pos());
                QCOMPARE(page->width(), users->width());
                const QRect group = page->findChild<QGroupBox*>()->geometry();
                QCOMPARE(group.left(), usersGroup.left());
                QCOMPARE(group.right(), usersGroup.right());
                QCOMPARE(page->childrenRect().top(), CStartWizardDlg1::MarginPixels(page->font()));
                SaveScreenshot(frame, QLatin1String(shots[row - 1]));
            }
            QTest::keyClick(frame, Qt::Key_Escape);
        });
    }

    // The three rows are download with upload, download alone, and neither; the expected root
    // permissions are built from the two flags.
    void finishMakesTheFolderAndAUserWhoseRootFollowsTheBoxes_data() {
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("upload");
        QTest::newRow("download and upload") << true << true;
        QTest::newRow("download only") << true << false;
        QTest::newRow("neither") << false << false;
    }
    void finishMakesTheFolderAndAUserWhoseRootFollowsTheBoxes() {
        QFETCH(bool, download);
        QFETCH(bool, upload);
        // The root folder lies under the engine's home and must not exist until Finish makes it.
        const fs::path folder = Engine().Home() / "ftproot";
        const bool finished = RunWizard([&](QWidget* frame) {
            QCOMPARE(frame->windowTitle(),
                     QStringLiteral("Getting Started Wizard - User Creation"));
            auto* page = frame->findChild<Page*>();
            QVERIFY(page && page->isVisible());
            PickFolder(page, folder);
            QCOMPARE(Edit(page, Page::kRootName)->text(), QStringLiteral("ftproot"));
            Check(page, Page::kAllowDownload)->setChecked(download);
            Check(page, Page::kAllowUpload)->setChecked(upload);
            // The frame's page list, buttons and titles are checked in the first row only.
            if (download && upload) {
                auto* pages = Find<QListWidget>(frame, COptionsDlg::kPageListId);
                QCOMPARE(pages->count(), 3);
                QCOMPARE(pages->item(0)->text(), QStringLiteral("User Creation"));
                QCOMPARE(pages->item(1)->text(), QStringLiteral("Network Setup"));
                QCOMPARE(pages->item(2)->text(), QStringLiteral("Security"));
                // On the first page Back is disabled and Next reads "Next >"; on the last page it
                // reads "Finish".
                QVERIFY(!Find<QPushButton>(frame, COptionsDlg::kBackId)->isEnabled());
                QCOMPARE(Find<QPushButton>(frame, COptionsDlg::kNextId)->text(),
                         QStringLiteral("Next >"));
                SaveScreenshot(frame, QStringLiteral("wizard-frame"));
                pages->setCurrentRow(2);
                QCOMPARE(frame->windowTitle(), QStringLiteral("Getting Started Wizard - Security"));
                QCOMPARE(Find<QPushButton>(frame, COptionsDlg::kNextId)->text(),
                         QStringLiteral("Finish"));
            }
            // The pick alone must not create the folder; only Finish does.
            QVERIFY(!fs::exists(folder));
            Finish(frame);
        });
        QVERIFY(finished);
        QVERIFY(Prompts().calls.size() == 1);  // the picker alone

        QVERIFY(fs::is_directory(folder));
        struct stat made {};
        QCOMPARE(stat(folder.c_str(), &made), 0);
        // The folder is expected to be made with 0755 less the umask, so the test holds on
        // machines with any umask.
        QCOMPARE(static_cast<unsigned>(made.st_mode & 07777),
                 static_cast<unsigned>(0755 & ~CurrentUmask()));

        // A new CProfiles loaded from the file shows that the user reached the disk, not only the
        // server's memory.
        CProfiles fresh;
        QCOMPARE(fresh.Load(UsersFile()), CProfiles::kSuccess);
        CProfileRecord user;
        QVERIFY(fresh.GetUser("Anonymous", user));
        QCOMPARE(user.GetName(), std::string("Anonymous"));
        QVERIFY(user.IsAnonymous());
        QVERIFY(!user.IsDisabled());
        QVERIFY(!user.HasSimpleDirectories());
        QCOMPARE(user.GetMaxLogins(), CProfileRecord::kNoLoginLimit);
        QCOMPARE(user.GetDirectories().size(), size_t{1});
        const CVirtualDirectory& root = user.GetDirectories()[0];
        QCOMPARE(root.GetName(), std::string("ftproot"));
        QCOMPARE(root.GetPath(), folder.string());
        // Download only gives Download; neither gives 0, a root the user can see but not read from
        // or write to.
        QCOMPARE(root.GetPermissions(), (download ? DirectoryPermission::Download : 0u) |
                                            (upload ? DirectoryPermission::Upload : 0u));

        // A file seeded after Finish must show in the listing the running server sends, proving
        // the root points at the folder that was made.
        WriteFileBytes(folder / "seed.txt", "seed");
        const fs::path listing = Engine().Home() / "listing";
        QCOMPARE(Curl({Url(Engine().Port(), "/ftproot/"), "-o", listing.string()}), 0);
        QVERIFY(ReadFileBytes(listing).find("seed.txt") != std::string::npos);
        const fs::path source = Engine().Home() / "upload-source";
        WriteFileBytes(source, "uploaded bytes");
        // Curl's exit code must be 0 exactly when upload was granted, and the file must exist only
        // then.
        const int uploaded = Curl({"-T", source.string(), Url(Engine().Port(), "/ftproot/up.txt")});
        QCOMPARE(uploaded == 0, upload);
        QCOMPARE(fs::exists(folder / "up.txt"), upload);
    }

    void aUserWhoIsNotAnonymousLogsInWithItsPasswordOnly() {
        const fs::path folder = Engine().Home() / "bob-files";
        const bool finished = RunWizard([&](QWidget* frame) {
            auto* page = frame->findChild<Page*>();
            PickFolder(page, folder);
            // Clearing "anonymous" makes the typed password the only one that logs the user in.
            Check(page, Page::kAnonymous)->setChecked(false);
            Edit(page, Page::kUserName)->setText(QStringLiteral("bob"));
            Edit(page, Page::kPassword)->setText(QStringLiteral("s3cret pass"));
            Finish(frame);
        });
        QVERIFY(finished);
        CProfiles fresh;
        QCOMPARE(fresh.Load(UsersFile()), CProfiles::kSuccess);
        CProfileRecord bob;
        QVERIFY(fresh.GetUser("bob", bob));
        QVERIFY(!bob.IsAnonymous());
        // The stored digest must be the SHA-1 of the exact text typed, space included.
        QVERIFY(bob.GetPasswordDigest() == *ComputeSha1("s3cret pass"));

        WriteFileBytes(folder / "seed.txt", "seed");
        const fs::path listing = Engine().Home() / "listing";
        const std::string url = Url(Engine().Port(), "/bob-files/");
        QCOMPARE(Curl({"-u", "bob:s3cret pass", url, "-o", listing.string()}), 0);
        QVERIFY(ReadFileBytes(listing).find("seed.txt") != std::string::npos);
        // A wrong password must make curl fail, so "bob" does not take any password as an
        // anonymous user does.
        QVERIFY(Curl({"-u", "bob:wrong", url, "-o", listing.string()}) != 0);
    }

    // The README's curl lines for the wizard's user, run as written (the test's port and
    // folder in place of port 21 and /srv/ftp) against the user the wizard proposes.
    void theReadmesCurlLinesServeTheWizardsProposedUser() {
        // The heading must match the README line exactly, and the block must be non-empty, so a
        // renamed section fails here.
        std::string script = ReadmeCurlBlock("### With a display");
        QVERIFY(!script.empty());
        const fs::path folder = Engine().Home() / "ftproot";
        QVERIFY(RunWizard([&](QWidget* frame) {
            PickFolder(frame->findChild<Page*>(), folder);
            Finish(frame);
        }));
        // The placeholder folder must be present, so that the replacement below is never a silent
        // no-op.
        QVERIFY(script.find("/srv/ftp") != std::string::npos);
        ReplaceAll(script, "/srv/ftp", folder.string());
        ReplaceAll(script, "ftp://127.0.0.1/", Url(Engine().Port()));

        const fs::path client = Engine().Home() / "client";
        fs::create_directory(client);
        WriteFileBytes(client / "recipe.sh", script);
        // The script runs from its own folder under "bash -euo pipefail", so any failing command,
        // an unset variable or a failing pipe stage fails the run; all its output goes to out.txt
        // for the checks and messages below.
        QCOMPARE(RunWhileSpinning({"bash", "-c",
                                   "cd '" + client.string() +
                                       "' && bash -euo pipefail recipe.sh > out.txt 2>&1"}),
                 0);
        const std::string out = ReadFileBytes(client / "out.txt");
        // The script must list "hello.txt", download it with "hello" on a line of its own, and
        // upload "note.txt" holding "from curl".
        QVERIFY2(out.find("hello.txt") != std::string::npos, out.c_str());  // the listing
        QVERIFY2(out.find("\nhello\n") != std::string::npos, out.c_str());  // the download
        QCOMPARE(ReadFileBytes(folder / "note.txt"), std::string("from curl\n"));
    }

    // An existing user named "anonymous" is saved first, so an empty name on the page must not
    // touch it.
    void anEmptyNameLeavesTheUsersAsTheyWere() {
        CProfileRecord existing;
        QVERIFY(existing.SetName("anonymous"));
        QVERIFY(existing.SetPassword("kept"));
        QVERIFY(CreateUser(Server(), existing).IsWritten());
        std::string error;
        QVERIFY(Server().SaveProfiles(error));
        const std::optional<std::string> before = Snapshot(UsersFile());
        const fs::path folder = Engine().Home() / "ftproot";

        const bool finished = RunWizard([&](QWidget* frame) {
            auto* page = frame->findChild<Page*>();
            PickFolder(page, folder);
            Edit(page, Page::kUserName)->setText(QString());
            Finish(frame);
        });
        QVERIFY(finished);
        QCOMPARE(Prompts().calls.size(), size_t{1});  // the picker alone: no message
        // The users file is unchanged byte for byte and the root folder was never made.
        QCOMPARE(Snapshot(UsersFile()), before);
        QVERIFY(!fs::exists(folder));
        CProfileRecord user;
        // The lookup in "Anonymous" finds the user saved as "anonymous", so names are matched
        // without regard to case, as the next test's "aNONYMOUS" row also shows.
        QVERIFY(Server().GetUserInformation("Anonymous", user));
        QVERIFY(user.GetPasswordDigest() == *ComputeSha1("kept"));
        QVERIFY(!user.IsAnonymous());
    }

    // A user whose name is taken would keep its password and root while the wizard said
    // nothing: Finish says so and stays on the page, and another name then goes through.
    void aTakenNameIsRefusedWithABoxAndThePageStays_data() {
        // Rows for an exact name, the same name in other letters, and the page's proposed
        // anonymous user, which is refused as well.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("anonymous");
        QTest::newRow("the same name") << "anonymous" << false;
        QTest::newRow("the same name in other letters") << "aNONYMOUS" << false;
        QTest::newRow("the proposed anonymous user") << "Anonymous" << true;
    }
    void aTakenNameIsRefusedWithABoxAndThePageStays() {
        QFETCH(QString, name);
        QFETCH(bool, anonymous);
        CProfileRecord existing;
        QVERIFY(existing.SetName("anonymous"));
        QVERIFY(existing.SetPassword("kept"));
        QVERIFY(CreateUser(Server(), existing).IsWritten());
        std::string error;
        QVERIFY(Server().SaveProfiles(error));
        const std::optional<std::string> before = Snapshot(UsersFile());
        const fs::path folder = Engine().Home() / "ftproot";
        // While the box is open, the profiles lock must be free for others, so the user can be
        // left looking at the box without blocking the engine.
        Prompts().onPrompt = [](const FakePrompts::Call&) {
            QVERIFY(FreeForOthers(CProfiles::GetInstance().GetLock()));
        };

        const bool finished = RunWizard([&](QWidget* frame) {
            auto* page = frame->findChild<Page*>();
            PickFolder(page, folder);
            // The picker's call is cleared, so the count below covers only what Finish says.
            Prompts().calls.clear();
            Check(page, Page::kAnonymous)->setChecked(anonymous);
            Edit(page, Page::kUserName)->setText(name);
            Edit(page, Page::kPassword)->setText(QStringLiteral("new password"));
            Finish(frame);
            // The frame stays open on page 0 with the user page shown, so the name can be
            // corrected in place.
            QVERIFY(frame->isVisible());
            QCOMPARE(qobject_cast<COptionsDlg*>(frame)->CurrentPage(), 0);
            QVERIFY(page->isVisible());
            QCOMPARE(Prompts().calls.size(), size_t{1});
            const FakePrompts::Call& box = Prompts().calls[0];
            QCOMPARE(box.caption, QStringLiteral("Unable to create user"));
            QCOMPARE(box.icon, PromptIcon::Error);
            QVERIFY2(box.text.contains(QStringLiteral("\"anonymous\" already exists")),
                     qPrintable(box.text));
            if (anonymous) SaveScreenshot(frame, QStringLiteral("wizard-taken-name"));
            QCOMPARE(Snapshot(UsersFile()), before);
            QVERIFY(!fs::exists(folder));

            // Another name then finishes without a new box; the single call counted afterwards is
            // still the refusal.
            Edit(page, Page::kUserName)->setText(QStringLiteral("carol"));
            Finish(frame);
        });
        QVERIFY(finished);
        QCOMPARE(Prompts().calls.size(), size_t{1});
        CProfileRecord user;
        // The old user keeps its password and stays non-anonymous; "carol" is anonymous as chosen,
        // and her password is checked only when she is not.
        QVERIFY(Server().GetUserInformation("anonymous", user));
        QVERIFY(user.GetPasswordDigest() == *ComputeSha1("kept"));
        QVERIFY(!user.IsAnonymous());
        CProfiles fresh;
        QCOMPARE(fresh.Load(UsersFile()), CProfiles::kSuccess);
        QVERIFY(fresh.GetUser("carol", user));
        QCOMPARE(user.IsAnonymous(), anonymous);
        if (!anonymous) QVERIFY(user.GetPasswordDigest() == *ComputeSha1("new password"));
        QVERIFY(fs::is_directory(folder));
    }

    // Each row changes one field, and "said" is a fragment the error box must contain. For
    // example, 128 'n' characters exceed the 127-byte name limit. "srv/ftp" is not absolute.
    // "missing/child" is made absolute under the home, where its parent does not exist, so the
    // folder box reports the system's error text.
    void finishRefusesWithABoxOnTheUserPageAndWritesNothing_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("said");
        const QString user = QStringLiteral("Unable to create user");
        QTest::newRow("not anonymous, no password") << "anonymous"
                                                    << "" << user << "password";
        QTest::newRow("a name over 127 bytes") << "name" << QString(128, 'n') << user << "127";
        QTest::newRow("a relative path") << "path"
                                         << "srv/ftp" << user << "absolute";
        QTest::newRow("root name ..") << "root"
                                      << ".." << user << "\"..\"";
        QTest::newRow("root name .") << "root"
                                     << "." << user << "\".\"";
        QTest::newRow("root name with /") << "root"
                                          << "a/b" << user << "'/'";
        QTest::newRow("empty root name") << "root"
                                         << "" << user << "name";
        QTest::newRow("a folder under a missing parent")
            << "path"
            << "missing/child" << QStringLiteral("Unable to create folder")
            << "No such file or directory";
    }
    void finishRefusesWithABoxOnTheUserPageAndWritesNothing() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, caption);
        QFETCH(QString, said);
        const fs::path folder = Engine().Home() / "ftproot";
        const std::optional<std::string> users = Snapshot(UsersFile());
        // The stored settings must not be empty, so the comparison at the end proves something.
        const std::string settings = StoredSettings(Engine().Home());
        QVERIFY(!settings.empty());
        // No engine lock may be held while a box is open.
        Prompts().onPrompt = [](const FakePrompts::Call&) {
            QVERIFY(FreeForOthers(CProfiles::GetInstance().GetLock()));
            QVERIFY(FreeForOthers(SettingsLock()));
        };
        QString path = QString::fromStdString(folder.string());

        const bool result = RunWizard([&](QWidget* frame) {
            auto* page = frame->findChild<Page*>();
            PickFolder(page, folder);
            Prompts().calls.clear();
            if (field == "anonymous") Check(page, Page::kAnonymous)->setChecked(false);
            if (field == "name") Edit(page, Page::kUserName)->setText(value);
            if (field == "root") Edit(page, Page::kRootName)->setText(value);
            if (field == "path") {
                // Only the "missing" row is made absolute under the home; other path values are
                // typed as given, such as the relative "srv/ftp".
                path =
                    value.startsWith("missing")
                        ? QString::fromStdString((Engine().Home() / value.toStdString()).string())
                        : value;
                Edit(page, Page::kRootPath)->setText(path);
            }
            Finish(frame);
            QVERIFY(frame->isVisible());
            QCOMPARE(qobject_cast<COptionsDlg*>(frame)->CurrentPage(), 0);
            QVERIFY(page->isVisible());
            QCOMPARE(Prompts().calls.size(), size_t{1});
            QCOMPARE(Prompts().calls[0].caption, caption);
            QCOMPARE(Prompts().calls[0].icon, PromptIcon::Error);
            QVERIFY2(Prompts().calls[0].text.contains(said), qPrintable(Prompts().calls[0].text));
            // A folder failure must also name the full path that could not be made.
            if (caption == "Unable to create folder")
                QVERIFY2(Prompts().calls[0].text.contains(path), qPrintable(path));
            if (field == "anonymous") SaveScreenshot(frame, QStringLiteral("refused-finish"));
            // Cancel after the refusal, so anything written could only have come from the refused
            // Finish.
            Click(frame, COptionsDlg::kCancelId);
        });
        QVERIFY(result);  // cancelled, not at the first use: nothing to ask
        QCOMPARE(Snapshot(UsersFile()), users);
        QCOMPARE(StoredSettings(Engine().Home()), settings);
        QVERIFY(!fs::exists(folder));
        // Neither the folder nor its missing parent may exist: a refused Finish creates no parent
        // folders on the way.
        QVERIFY(!fs::exists(Engine().Home() / "missing"));
        CProfileRecord user;
        // No "Anonymous" user in the server's memory either, not only on disk.
        QVERIFY(!Server().GetUserInformation("Anonymous", user));
    }

    // "how" is the way the wizard is closed; firstUse is passed to RunWizard; answer replies to
    // the "next time" question; result is what RunWizard must return. Worked rows: not the first
    // use gives no question and true; at the first use, Yes gives false and No gives true.
    void cancelWritesNothingAndAtTheFirstUseAsksAboutNextTime_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("firstUse");
        QTest::addColumn<PromptAnswer>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("Cancel") << "cancel" << false << PromptAnswer::Yes << true;
        QTest::newRow("Escape, first use, show again")
            << "escape" << true << PromptAnswer::Yes << false;
        QTest::newRow("close box, first use, not again")
            << "close" << true << PromptAnswer::No << true;
        QTest::newRow("Cancel, first use, not again")
            << "cancel" << true << PromptAnswer::No << true;
    }
    void cancelWritesNothingAndAtTheFirstUseAsksAboutNextTime() {
        QFETCH(QString, how);
        QFETCH(bool, firstUse);
        QFETCH(PromptAnswer, answer);
        QFETCH(bool, result);
        const fs::path home = Engine().Home();
        const fs::path folder = home / "ftproot";
        const std::optional<std::string> users = Snapshot(UsersFile());
        const std::string settings = StoredSettings(home);
        QVERIFY(!settings.empty());

        const bool returned = RunWizard(
            [&](QWidget* frame) {
                auto* page = frame->findChild<Page*>();
                PickFolder(page, folder);
                Check(page, Page::kAnonymous)->setChecked(false);
                Edit(page, Page::kUserName)->setText(QStringLiteral("bob"));
                Edit(page, Page::kPassword)->setText(QStringLiteral("pw"));
                // The queued answer is used only at the first use, by the question; in the first
                // row it stays unused.
                Prompts().answers.push_back(answer);
                if (how == "escape")
                    QTest::keyClick(frame, Qt::Key_Escape);
                else if (how == "close")
                    frame->close();
                else
                    Click(frame, COptionsDlg::kCancelId);
            },
            firstUse);
        QCOMPARE(returned, result);
        // The picker's call, plus the question at the first use only.
        QCOMPARE(Prompts().calls.size(), size_t{firstUse ? 2u : 1u});
        if (firstUse) {
            const FakePrompts::Call& question = Prompts().calls[1];
            QCOMPARE(question.text,
                     QStringLiteral("You have cancelled the Getting Started Wizard.\nWould you "
                                    "like to see it again the next time you start Vintrell FTP "
                                    "Server?"));
            QCOMPARE(question.caption, QStringLiteral("Show Getting Started Wizard next time?"));
            QCOMPARE(question.buttons, PromptButtons::YesNo);
        }
        // Users, stored settings, the root folder and any certificates folder must all be as
        // before, and "bob" must not be known to the server.
        QCOMPARE(Snapshot(UsersFile()), users);
        QCOMPARE(StoredSettings(home), settings);
        QVERIFY(!fs::exists(folder));
        QVERIFY(!fs::exists(home / "certificates"));
        CProfileRecord user;
        QVERIFY(!Server().GetUserInformation("bob", user));
    }
};

VINTRELL_GUI_TEST_MAIN(SetupWizardTest)
#include "SetupWizardTest.moc"
