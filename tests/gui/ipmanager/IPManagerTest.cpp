// The IP Manager driven through its real widgets against a real engine serving on 127.0.0.1:
// adds and deletes that take effect at once, the mode and the automatic-blocking values that
// "Close" stores and Escape drops, the saved block list, the watched addresses of real failed
// logins, and no engine lock held while a box is open.

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/Settings.h"
#include "gui/controls/CustomListCtrl.h"
#include "gui/controls/IpAddressEdit.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/ipmanager/IPBlockDlg1.h"
#include "gui/ipmanager/IPManager.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"
#include "tests/gui/support/Controls.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/LockChecks.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/TlsTestSupport.h"

namespace {

// Captions of the boxes the page raises when it refuses an add.
const QString kDuplicateCaption = QStringLiteral("Duplicate Address");
const QString kInvalidRangeCaption = QStringLiteral("Invalid Range");

// What curl saw of the server: its exit status and its verbose talk.
struct CurlResult {
    // The curl exit code, or -1 when curl did not finish within the wait.
    int status = -1;
    std::string talk;
    // curl -v prefixes each server line with "< ", and 220 is the FTP greeting. Its presence means
    // the server answered the connection instead of dropping it.
    bool GotWelcome() const { return talk.find("< 220") != std::string::npos; }
};

// curl on a worker thread, while the test thread (the server thread) spins Qt's loop.
CurlResult Curl(unsigned port, const std::string& credentials) {
    // launch::async starts curl at once on its own thread. The test thread must stay free to run
    // the server's event loop, or the greeting would never be sent. --max-time 20 bounds curl
    // itself.
    auto answer = std::async(std::launch::async, RunCommand,
                             "curl -sS -v --max-time 20 -u " + credentials +
                                 " ftp://127.0.0.1:" + std::to_string(port) + "/");
    // qWaitFor keeps processing Qt events while it polls the future with a zero wait, for up to 60
    // seconds.
    const bool finished = QTest::qWaitFor(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60000);
    // get() waits for the command to end in any case. A wait that timed out is then reported as
    // the default result, status -1 and empty talk, which GotWelcome reads as refused.
    CommandResult result = answer.get();
    if (!finished) return {};
    return {result.exitCode, std::move(result.output)};
}

// The fixture's user with its real password.
CurlResult CurlLogin(unsigned port) {
    return Curl(port, std::string(CEngineFixture::kUser) + ":" + CEngineFixture::kPassword);
}
// The same user with a wrong password, so the server answers 530.
CurlResult CurlFailedLogin(unsigned port) {
    return Curl(port, std::string(CEngineFixture::kUser) + ":wrong");
}

// True only when the block list's lock, the failed-login tracker's lock and the settings lock can
// each be taken by another thread at the moment of the call. The prompt hook uses it to catch a
// box shown while one of them is held.
bool EngineLocksFree() {
    return FreeForOthers(CIPBlockList::GetInstance().GetLock()) &&
           FreeForOthers(CFailedLoginTracker::GetInstance().GetLock()) &&
           FreeForOthers(SettingsLock());
}

CCustomListCtrl* BlockRows(QWidget* frame) { return Find<CCustomListCtrl>(frame, 1054); }
CCustomListCtrl* WatchedRows(QWidget* frame) { return Find<CCustomListCtrl>(frame, 268); }

// The displayed text of every column of one row of a list control.
QStringList Row(CCustomListCtrl* list, int row) {
    QStringList cells;
    for (int column = 0; column < list->GetColumnCount(); ++column)
        cells << list->GetItemText(row, column);
    return cells;
}

// Column titles as the list's model reports them for display.
QStringList Headers(CCustomListCtrl* list) {
    QStringList titles;
    for (int column = 0; column < list->GetColumnCount(); ++column)
        titles << list->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return titles;
}

// Switches the options frame to the page at index. The window titles checked in
// theFrameHasTwoPagesAndCloseOnly show that 0 is the general page and 1 is the auto-blocking page.
void ShowPage(QWidget* frame, int index) { static_cast<COptionsDlg*>(frame)->ShowPage(index); }

// Clearing first makes the typed text replace the field's contents instead of adding to them.
void Type(QWidget* frame, int id, const QString& text) {
    auto* edit = Find<QLineEdit>(frame, id);
    edit->clear();
    QTest::keyClicks(edit, text);
}

// Types the addresses (an empty to: a single address) and clicks "Add".
void Add(QWidget* frame, const QString& from, const QString& to = QString()) {
    auto* range = Find<QCheckBox>(frame, 1049);
    // Clicks the range box only when its state disagrees with the wanted kind. With to empty and
    // the box checked, one click unchecks it; with to given and the box unchecked, one click
    // checks it and enables the "To" field.
    if (range->isChecked() != !to.isEmpty()) Click(frame, 1049);
    Type(frame, 1047, from);
    // For a single address the "To" field is left as the range switch set it.
    if (!to.isEmpty()) Type(frame, 1048, to);
    Click(frame, 1021);
}

// Selects the row whose "From" and "To" read so and clicks "Delete".
void Delete(QWidget* frame, const QString& from, const QString& to = QString()) {
    CCustomListCtrl* list = BlockRows(frame);
    for (int row = 0; row < list->GetItemCount(); ++row) {
        if (list->GetItemText(row, 0) == from && list->GetItemText(row, 1) == to) {
            list->SelectItem(row);
            Click(frame, 1022);
            return;
        }
    }
    // QFAIL reports the missing row and returns from this helper, so the caller goes on without a
    // delete.
    QFAIL(qPrintable("no row " + from + " " + to));
}

// Types text a character at a time, any script (QTest's typing knows ASCII only).
void TypeText(QWidget* widget, const QString& text) {
    // Each character goes as a press and a release that carry it as event text under
    // Qt::Key_unknown. The field therefore gets it through its normal key handling, whatever its
    // script.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// The three ways Enter can put text into a field.
enum class Entry { Typed, Pasted, PastedFromMenu };

// text into edit, as the administrator puts it there: typed key by key, pasted with Ctrl+V,
// or pasted with the field's own menu.
void Enter(QLineEdit* edit, const QString& text, Entry entry) {
    if (entry == Entry::Typed) {
        QTest::keyClicks(edit, text);
        return;
    }
    // Both paste paths read the system clipboard, so it is set first.
    QGuiApplication::clipboard()->setText(text);
    if (entry == Entry::Pasted) {
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        return;
    }
    // A mouse context-menu event at the field's centre opens the field's own menu, which then
    // becomes the active popup.
    const QPoint inside = edit->rect().center();
    QContextMenuEvent opened(QContextMenuEvent::Mouse, inside, edit->mapToGlobal(inside));
    QApplication::sendEvent(edit, &opened);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    const QList<QAction*> actions = menu->actions();
    // The action is found by a prefix of its label, since the label may carry more after "&Paste".
    const auto paste = std::find_if(actions.begin(), actions.end(), [](const QAction* action) {
        return action->text().startsWith(QStringLiteral("&Paste"));
    });
    // A disabled paste action would mean the clipboard text never reached the field's menu.
    QVERIFY(paste != actions.end() && (*paste)->isEnabled());
    // The click lands at the centre of the action's own rectangle, in menu coordinates.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(*paste).center());
    // Waiting until the menu has closed lets the paste, and any box it raises, finish before the
    // caller checks.
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

// Runs the IP Manager with act on its frame; true when it ended with "Close".
bool RunFrame(const std::function<void(QWidget*)>& act) {
    // WhileModal runs the IP Manager as a modal window and passes its frame to the first callback
    // while the window runs. The frame is handed to WatchModels before act touches anything, and
    // RunFrame returns what RunIPManager returned.
    return WhileModal(
        [&](QWidget* frame) {
            WatchModels(frame);
            act(frame);
        },
        [] { return RunIPManager(nullptr, CServer::GetInstance()); });
}

// The frame's OK button, which this window labels "Close".
void Close(QWidget* frame) { Click(frame, COptionsDlg::kOkId); }
// Escape ends the frame without Close, so RunFrame returns false.
void Escape(QWidget* frame) { QTest::keyClick(frame, Qt::Key_Escape); }

// The blockList.xml of home, read back by a list of its own.
CIPBlockListCopy SavedBlockList(const CEngineFixture& engine) {
    // A separate list loads the file, so the check sees what is on disk and not the live list in
    // memory.
    CIPBlockList reread;
    reread.Load((engine.Home() / "blockList.xml").string());
    return reread.Copy();
}

// True when any entry's From address reads as the given text. To addresses are not compared.
bool Lists(const CIPBlockListCopy& list, const char* address) {
    for (const CIPBlockEntry& entry : list.entries)
        if (entry.GetAddress().ToString() == address) return true;
    return false;
}

// The automatic-blocking values' lines of home's registry.reg (the server writes other keys
// there in its own time).
std::string AutoBlockingValues(const CEngineFixture& engine) {
    // Each kept line ends with a newline, so counting newlines counts the values found.
    std::istringstream lines(ReadFileBytes(engine.Home() / "registry.reg"));
    std::string found;
    for (std::string line; std::getline(lines, line);)
        for (const char* name : {"\"AllowAutoBlocking\"=", "\"FailedAttempLimit\"=",
                                 "\"TimeBeforeReset\"=", "\"BlockTime\"="})
            if (line.rfind(name, 0) == 0) found += line + '\n';
    return found;
}

// The failures counted for 127.0.0.1.
int WatchedCount(CServer& server) {
    for (const CFailedLoginEntry& entry : server.GetFailedLogins().entries)
        if (entry.address.ToString() == "127.0.0.1") return entry.count;
    return 0;
}

// 14:00 UTC tomorrow, so the timer does not expire an entry made for it.
int64_t TomorrowAtTwoPm() {
    const int64_t day = int64_t{24} * 60 * 60;
    // Whole days since the epoch, plus one, back in seconds, plus 14 hours. At time 100000 that is
    // (1 + 1) × 86400 + 50400 = 223200, which is 14:00 of the next UTC day.
    return (std::time(nullptr) / day + 1) * day + int64_t{14} * 60 * 60;
}

}  // namespace

class IPManagerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Expected times such as "14:30:00" are written in UTC, so the process zone is fixed to
        // UTC before any window formats a time.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void init() {
        m_prompts = std::make_unique<FakePrompts>();
        // Runs for every box shown. It notes the caption when an engine lock is held at that
        // moment, and it screenshots the box when a name is waiting.
        m_prompts->onPrompt = [this](const FakePrompts::Call& call) {
            if (!EngineLocksFree()) m_lockedInBox = call.caption;
            // std::exchange empties the name, so only the first box after a name is set gets shot.
            if (!m_shotName.isEmpty()) ShowAndShoot(call, std::exchange(m_shotName, QString()));
        };
        // Prompts go to the fake, and the two other services are left null.
        m_services = std::make_unique<ScopedGuiServices>(m_prompts.get(), nullptr, nullptr);
        m_engine = std::make_unique<CEngineFixture>();
        QVERIFY(m_engine->Start());
        // The engine must be listening before any curl run.
        QVERIFY(m_engine->WaitUntilListening(QStringLiteral("127.0.0.1")));
    }

    void cleanup() {
        // The engine is stopped while the fake prompts are still installed, so a box raised during
        // the stop is still recorded and lock-checked. Only then is the lock record read and
        // cleared for the next slot.
        m_engine.reset();
        m_services.reset();
        const QString lockedInBox = std::exchange(m_lockedInBox, QString());
        QVERIFY2(lockedInBox.isEmpty(), qPrintable("a lock was held in " + lockedInBox));
    }

    // Each page sets the title "IP Manager - <page>". OK reads "Close" and Cancel is hidden, so
    // Close is the only ending button.
    void theFrameHasTwoPagesAndCloseOnly() {
        const bool closed = RunFrame([](QWidget* frame) {
            QCOMPARE(frame->windowTitle(), QStringLiteral("IP Manager - General"));
            QCOMPARE(Find<QPushButton>(frame, COptionsDlg::kOkId)->text(), QStringLiteral("Close"));
            QVERIFY(!Find<QPushButton>(frame, COptionsDlg::kCancelId)->isVisible());
            QVERIFY(Find<QWidget>(frame, 151)->isVisible());
            ShowPage(frame, 1);
            QCOMPARE(frame->windowTitle(), QStringLiteral("IP Manager - Auto-Blocking"));
            QVERIFY(Find<QWidget>(frame, 272)->isVisible());
            Close(frame);
        });
        QVERIFY(closed);
    }

    void aDeniedAddressIsRefusedAtOnceAndSavedOnClose() {
        const unsigned port = m_engine->Port();
        // Before any block the login is greeted.
        QVERIFY(CurlLogin(port).GotWelcome());
        const bool closed = RunFrame([&](QWidget* frame) {
            // Deny-listed is the starting mode, so the address added next is blocked.
            QVERIFY(Find<QRadioButton>(frame, 1053)->isChecked());
            Add(frame, QStringLiteral("127.0.0.1"));
            QCOMPARE(Row(BlockRows(frame), 0),
                     QStringList({"127.0.0.1", "", QStringLiteral("Forever")}));
            // Live before the frame ends: the listener closes the connection unanswered.
            const CurlResult refused = CurlLogin(port);
            QVERIFY2(!refused.GotWelcome(), refused.talk.c_str());
            // A nonzero curl status means the connection failed.
            QVERIFY(refused.status != 0);
            Close(frame);
        });
        QVERIFY(closed);
        // Close saved the list with its mode and the new address.
        const CIPBlockListCopy saved = SavedBlockList(*m_engine);
        QCOMPARE(saved.mode, CIPBlockList::kDenyListed);
        QVERIFY(Lists(saved, "127.0.0.1"));

        // The delete takes effect without Close: the login is greeted while the frame is still
        // open.
        RunFrame([&](QWidget* frame) {
            Delete(frame, QStringLiteral("127.0.0.1"));
            QCOMPARE(BlockRows(frame)->GetItemCount(), 0);
            const CurlResult admitted = CurlLogin(port);
            QVERIFY2(admitted.GotWelcome(), admitted.talk.c_str());
            QCOMPARE(admitted.status, 0);
            Close(frame);
        });
        QVERIFY(!Lists(SavedBlockList(*m_engine), "127.0.0.1"));
    }

    // In allow-list mode only listed addresses get in, and the mode change comes into force on
    // Close.
    void anAllowListAdmitsOnlyItsAddressesAfterClose() {
        const unsigned port = m_engine->Port();
        QVERIFY(RunFrame([](QWidget* frame) {
            Add(frame, QStringLiteral("127.0.0.1"));
            Click(frame, 1052);
            Close(frame);
        }));
        QCOMPARE(CServer::GetInstance().GetBlockList().mode, CIPBlockList::kAllowListed);
        QVERIFY(CurlLogin(port).GotWelcome());
        QCOMPARE(SavedBlockList(*m_engine).mode, CIPBlockList::kAllowListed);

        QVERIFY(RunFrame([](QWidget* frame) {
            QVERIFY(Find<QRadioButton>(frame, 1052)->isChecked());
            Add(frame, QStringLiteral("10.0.0.1"));
            Delete(frame, QStringLiteral("127.0.0.1"));
            Close(frame);
        }));
        const CurlResult refused = CurlLogin(port);
        QVERIFY2(!refused.GotWelcome(), refused.talk.c_str());
    }

    void escapeDropsTheModeAndValuesButKeepsAddsAndDeletes() {
        CServer& server = CServer::GetInstance();
        QCOMPARE(server.AddBlockEntry(CIPBlockEntry::kSingle, "10.0.0.2", ""),
                 AddBlockResult::Added);
        QVERIFY(server.SetAutoBlocking(false, 5, 120, 180));
        const CFailedLoginsCopy trackerBefore = server.GetFailedLogins();
        const std::string registryBefore = AutoBlockingValues(*m_engine);
        // Four lines confirm the values are in the file, so the unchanged comparison after Escape
        // means something.
        QCOMPARE(int(std::count(registryBefore.begin(), registryBefore.end(), '\n')), 4);
        const bool closed = RunFrame([](QWidget* frame) {
            Add(frame, QStringLiteral("10.0.0.1"));
            Delete(frame, QStringLiteral("10.0.0.2"));
            Click(frame, 1052);
            ShowPage(frame, 1);
            // Turns auto-blocking on, changes two values and picks the other block-time choice.
            // Escape must drop all of these, as well as the mode clicked above.
            Click(frame, 270);
            Type(frame, 271, QStringLiteral("9"));
            Type(frame, 225, QStringLiteral("9"));
            Click(frame, 273);
            Escape(frame);
        });
        QVERIFY(!closed);
        const CIPBlockListCopy live = server.GetBlockList();
        QCOMPARE(live.mode, CIPBlockList::kDenyListed);
        QVERIFY(Lists(live, "10.0.0.1"));
        QVERIFY(!Lists(live, "10.0.0.2"));
        const CFailedLoginsCopy tracker = server.GetFailedLogins();
        QCOMPARE(tracker.allowAutoBlocking, trackerBefore.allowAutoBlocking);
        QCOMPARE(tracker.failedAttempLimit, trackerBefore.failedAttempLimit);
        QCOMPARE(tracker.timeBeforeResetMinutes, trackerBefore.timeBeforeResetMinutes);
        QCOMPARE(tracker.blockTimeMinutes, trackerBefore.blockTimeMinutes);
        QCOMPARE(AutoBlockingValues(*m_engine), registryBefore);
        // Saved on every ending, so the adds and deletes outlive a crash.
        const CIPBlockListCopy saved = SavedBlockList(*m_engine);
        QCOMPARE(saved.mode, CIPBlockList::kDenyListed);
        QVERIFY(Lists(saved, "10.0.0.1"));
        QVERIFY(!Lists(saved, "10.0.0.2"));
    }

    // Every case is one Add on the same frame, so each duplicate is checked against rows added by
    // earlier cases.
    void addsAreCheckedAndBothAddressControlsCleared() {
        struct Case {
            const char* from;
            const char* to;
            const char* box;  // caption, or null when a row is added
            // True when typing the input already raised a box, so Add brings a second one.
            bool boxWhileTyped = false;
        };
        const Case cases[] = {
            {"10.0.0.1", "", nullptr},
            {"10.0.0.1", "", "Duplicate Address"},
            {"10.0.0.1", "10.0.0.1", nullptr},
            {"10.0.0.1", "10.0.0.1", "Duplicate Address"},
            {"10.0.0.9", "10.0.0.1", "Invalid Range"},
            // Blank or short: a missing number would read as 0, an address never shown. The
            // box is the one typing brings.
            {"", "", "Invalid Entry"},
            {"10.1", "", "Invalid Entry"},
            {"10.0.0.1", "10.0.0", "Invalid Entry"},
            {"10.20.0.1", "10.20.0.99999", "Invalid Entry", true},
        };
        RunFrame([&](QWidget* frame) {
            CCustomListCtrl* rows = BlockRows(frame);
            for (const Case& c : cases) {
                const QString from = QString::fromLatin1(c.from);
                const QString to = QString::fromLatin1(c.to);
                const QString name = from + '-' + to;
                // Counts taken before the add, to tell what it changed.
                const size_t boxes = m_prompts->calls.size();
                const int rowCount = rows->GetItemCount();
                Add(frame, from, to);
                // Only a refused address leaves the fields filled; a duplicate or a bad range
                // clears them.
                const bool refusedAddress = c.box && QLatin1String(c.box) == "Invalid Entry";
                if (c.box) {
                    // One new box, or two for the case whose typing already complained.
                    QVERIFY2(m_prompts->calls.size() == boxes + (c.boxWhileTyped ? 2 : 1),
                             qPrintable(name));
                    QCOMPARE(m_prompts->calls.back().caption, QString::fromLatin1(c.box));
                    // A refused address brings a warning; a duplicate or an invalid range brings
                    // an error.
                    QCOMPARE(m_prompts->calls.back().icon,
                             refusedAddress ? PromptIcon::Warning : PromptIcon::Error);
                    QCOMPARE(rows->GetItemCount(), rowCount);
                } else {
                    QVERIFY2(m_prompts->calls.size() == boxes, qPrintable(name));
                    QCOMPARE(rows->GetItemCount(), rowCount + 1);
                    QCOMPARE(Row(rows, rowCount),
                             QStringList({from, to, QStringLiteral("Forever")}));
                }
                // A refused address stays as typed, to be mended (the unused "IP To" reads
                // 0.0.0.0, as the range switch left it); otherwise both are cleared.
                QCOMPARE(Find<IpAddressEdit>(frame, 1047)->text(),
                         refusedAddress ? from : QString());
                QCOMPARE(Find<IpAddressEdit>(frame, 1048)->text(), !refusedAddress ? QString()
                                                                   : to.isEmpty()
                                                                       ? QStringLiteral("0.0.0.0")
                                                                       : to);
            }
            Close(frame);
        });
        // Box indices follow the case order. The first duplicate is box 0, the second box 1, and
        // the invalid range box 2. Then come the blank (3), the short single address (4) and the
        // short To (5). The oversized To raises box 6 while typed, at the third 9, when 999 passes
        // 255. It raises box 7 at Add, naming the whole 99999 as it stayed.
        QCOMPARE(m_prompts->calls[0].text,
                 QStringLiteral("This address listing already appears in the Address box."));
        QCOMPARE(m_prompts->calls[2].text,
                 QStringLiteral("When entering a range of IP Addresses, the 'From' address\nhas "
                                "to be less than or equal to the 'To' address."));
        QVERIFY(m_prompts->calls.size() > 3);
        QCOMPARE(m_prompts->calls[3].text,
                 QStringLiteral("IP Address: Please enter all four numbers of the address, each "
                                "between 0 and 255."));
        QCOMPARE(m_prompts->calls[5].text,
                 QStringLiteral("IP To: Please enter all four numbers of the address, each "
                                "between 0 and 255."));
        // The To of a range that is too large is named, with its fault, as typing named it.
        QCOMPARE(m_prompts->calls[6].text,
                 QStringLiteral("IP To: 999 is too large for an address: each of its four "
                                "numbers is between 0 and 255."));
        QCOMPARE(m_prompts->calls[7].text,
                 QStringLiteral("IP To: 99999 is too large for an address: each of its four "
                                "numbers is between 0 and 255."));
        const CIPBlockListCopy live = CServer::GetInstance().GetBlockList();
        QCOMPARE(int(live.entries.size()), 2);
        QVERIFY(!Lists(live, "0.0.0.0"));
        QVERIFY(!Lists(live, "10.1.0.0"));
    }

    // The duplicate check covers an entry the server added after the page loaded its rows.
    void anAddressBlockedMeanwhileIsADuplicate() {
        RunFrame([](QWidget* frame) {
            // The server blocks it after the page opened: the page does not show it.
            CServer::GetInstance().BlockAddress("10.0.0.8");
            Add(frame, QStringLiteral("10.0.0.8"));
            QCOMPARE(BlockRows(frame)->GetItemCount(), 0);
            Close(frame);
        });
        QCOMPARE(int(m_prompts->calls.size()), 1);
        QCOMPARE(m_prompts->calls[0].caption, kDuplicateCaption);
        // Still one entry, so the add did not list the address a second time.
        QCOMPARE(int(CServer::GetInstance().GetBlockList().entries.size()), 1);
    }

    void theRangeSwitchAndASelectedRowFillTheAddressControls() {
        CServer& server = CServer::GetInstance();
        server.AddBlockEntry(CIPBlockEntry::kRange, "10.0.0.1", "10.0.0.9");
        server.AddBlockEntry(CIPBlockEntry::kSingle, "10.0.0.5", "");
        RunFrame([](QWidget* frame) {
            auto* range = Find<QCheckBox>(frame, 1049);
            auto* fromLabel = Find<QLabel>(frame, 1050);
            auto* to = Find<IpAddressEdit>(frame, 1048);
            QVERIFY(!range->isChecked());
            QCOMPARE(fromLabel->text(), QStringLiteral("IP Address"));
            QVERIFY(!to->isEnabled());
            QVERIFY(!Find<QLabel>(frame, 1051)->isEnabled());
            // With the range off, the To field is disabled and shows 0.0.0.0.
            QCOMPARE(to->text(), QStringLiteral("0.0.0.0"));

            Click(frame, 1049);
            QCOMPARE(fromLabel->text(), QStringLiteral("IP From"));
            QVERIFY(to->isEnabled());
            QVERIFY(Find<QLabel>(frame, 1051)->isEnabled());

            // Selecting a row copies its addresses into the fields and sets the range box to match
            // the row's kind.
            BlockRows(frame)->SelectItem(1);
            QCOMPARE(Find<IpAddressEdit>(frame, 1047)->text(), QStringLiteral("10.0.0.5"));
            QVERIFY(!range->isChecked());
            QCOMPARE(to->text(), QStringLiteral("0.0.0.0"));
            QVERIFY(!to->isEnabled());

            BlockRows(frame)->SelectItem(0);
            QCOMPARE(Find<IpAddressEdit>(frame, 1047)->text(), QStringLiteral("10.0.0.1"));
            QVERIFY(range->isChecked());
            QCOMPARE(to->text(), QStringLiteral("10.0.0.9"));
            QCOMPARE(fromLabel->text(), QStringLiteral("IP From"));
            Close(frame);
        });
    }

    void theListShowsEachEntryAndItsEnd() {
        CServer& server = CServer::GetInstance();
        const int64_t twoPm = TomorrowAtTwoPm();
        {
            // AddBlockEntry takes no start time, so the timed entry goes straight into the shared
            // list under its lock.
            CIPBlockList& blockList = CIPBlockList::GetInstance();
            std::lock_guard lock(blockList.GetLock());
            CIPBlockEntry timed(CIPAddress("192.168.1.20"), twoPm);
            timed.SetBlockFor(30);
            blockList.AddEntry(timed);
        }
        server.AddBlockEntry(CIPBlockEntry::kRange, "10.0.0.1", "10.0.0.99");
        server.AddBlockEntry(CIPBlockEntry::kSingle, "172.16.5.4", "");
        // Addresses the tracker watches, for the other page.
        server.SetAutoBlocking(true, 5, 120, 180);
        CFailedLoginTracker& tracker = CFailedLoginTracker::GetInstance();
        for (const char* address : {"10.0.0.200", "10.0.0.201", "10.0.0.200", "10.0.0.200"})
            tracker.RecordLoginResult(address, false, CIPBlockList::GetInstance());
        // A copy taken before the frame opens supplies the recorded failure times.
        const CFailedLoginsCopy watched = server.GetFailedLogins();

        RunFrame([&](QWidget* frame) {
            CCustomListCtrl* rows = BlockRows(frame);
            QCOMPARE(rows->GetItemCount(), 3);
            std::tm date{};
            // Starting at 14:00 and lasting 30 minutes, the entry ends at 14:30:00 of that date.
            // It is shown month/day/year with two spaces before the time.
            const time_t until = twoPm + time_t{30} * 60;
            gmtime_r(&until, &date);
            char expected[64];
            std::snprintf(expected, sizeof expected, "%02d/%02d/%04d  14:30:00", date.tm_mon + 1,
                          date.tm_mday, date.tm_year + 1900);
            QCOMPARE(Row(rows, 0),
                     QStringList({"192.168.1.20", "", QString::fromLatin1(expected)}));
            QCOMPARE(Row(rows, 1), QStringList({"10.0.0.1", "10.0.0.99", "Forever"}));
            QCOMPARE(Row(rows, 2), QStringList({"172.16.5.4", "", "Forever"}));
            QCOMPARE(Headers(rows), QStringList({"From", "To", "Until"}));
            rows->SelectItem(1);
            SaveScreenshot(frame, QStringLiteral("general-page"));

            ShowPage(frame, 1);
            CCustomListCtrl* watchedRows = WatchedRows(frame);
            QCOMPARE(watchedRows->GetItemCount(), 2);
            QCOMPARE(
                Row(watchedRows, 0),
                QStringList({"10.0.0.200", "3", FormatIPManagerTime(watched.entries[0].time)}));
            QCOMPARE(
                Row(watchedRows, 1),
                QStringList({"10.0.0.201", "1", FormatIPManagerTime(watched.entries[1].time)}));
            QCOMPARE(Headers(watchedRows), QStringList({"Address", "# Failed", "Last Failure"}));
            SaveScreenshot(frame, QStringLiteral("auto-blocking-page"));
            Close(frame);
        });
    }

    void timesAreMonthDayYearAndASpacePaddedHour() {
        // 2024-03-05 07:08:09 UTC.
        QCOMPARE(FormatIPManagerTime(1709622489), QStringLiteral("03/05/2024   7:08:09"));
    }

    // Each row pairs a text with the number the reader makes of it. The last text is 64
    // characters: dropping the 64th leaves 62 zeros and "1", which reads as 1.
    void numbersReadAsDecimalAndClamped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "120" << 120;
        QTest::newRow("above the limit") << "2000001" << 2000000;
        QTest::newRow("negative") << "-5" << 0;
        QTest::newRow("no number") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("digits then text") << "12abc" << 12;
        QTest::newRow("overflowing") << "99999999999999999999999" << 2000000;
        // Only the first 63 characters are read.
        QTest::newRow("past 63 characters") << QString(62, '0') + "12" << 1;
    }
    void numbersReadAsDecimalAndClamped() {
        QFETCH(QString, text);
        QFETCH(int, value);
        // ReadNumber is static, so it is checked without a window.
        QCOMPARE(CIPBlockDlg1::ReadNumber(text), value);
    }

    void closeStoresTheClampedValuesAndForeverShowsEmpty() {
        CServer& server = CServer::GetInstance();
        QVERIFY(RunFrame([](QWidget* frame) {
            ShowPage(frame, 1);
            // A click toggles the box, so it is clicked only when auto-blocking is off.
            if (!Find<QCheckBox>(frame, 270)->isChecked()) Click(frame, 270);
            Type(frame, 271, QStringLiteral("2000001"));
            Type(frame, 225, QStringLiteral("-5"));
            // Choosing radio 261 makes the typed block time the one Close stores.
            Click(frame, 261);
            Type(frame, 226, QStringLiteral("abc"));
            Close(frame);
        }));
        CFailedLoginsCopy tracker = server.GetFailedLogins();
        QVERIFY(tracker.allowAutoBlocking);
        // 2000001 is clamped down to 2000000, while -5 and "abc" both read as 0.
        QCOMPARE(tracker.failedAttempLimit, 2000000);
        QCOMPARE(tracker.timeBeforeResetMinutes, 0);
        QCOMPARE(tracker.blockTimeMinutes, 0);

        QVERIFY(RunFrame([](QWidget* frame) {
            ShowPage(frame, 1);
            QCOMPARE(Find<QLineEdit>(frame, 271)->text(), QStringLiteral("2000000"));
            QCOMPARE(Find<QLineEdit>(frame, 226)->text(), QStringLiteral("0"));
            // Radio 273 overrides the typed 15. The stored block time is -1, written to the
            // registry as dword ffffffff, its 32-bit pattern.
            Type(frame, 226, QStringLiteral("15"));
            Click(frame, 273);
            Close(frame);
        }));
        QCOMPARE(server.GetFailedLogins().blockTimeMinutes, -1);
        QVERIFY(
            ReadFileBytes(m_engine->Home() / "registry.reg").find("\"BlockTime\"=dword:ffffffff") !=
            std::string::npos);

        RunFrame([](QWidget* frame) {
            ShowPage(frame, 1);
            // With -1 stored, the block-time field shows empty and radio 273 is checked again.
            QCOMPARE(Find<QLineEdit>(frame, 226)->text(), QString());
            QVERIFY(Find<QRadioButton>(frame, 273)->isChecked());
            QVERIFY(!Find<QRadioButton>(frame, 261)->isChecked());
            Close(frame);
        });
    }

    void theEnableBoxEnablesTheListAndTheValues() {
        CServer::GetInstance().SetAutoBlocking(false, 5, 120, 180);
        // The controls the enable box turns on and off together: the watched list plus the value
        // fields and radios.
        const int controls[] = {268, 271, 225, 226, 261, 273};
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, 1);
            // It starts off because of the SetAutoBlocking(false, ...) above.
            QVERIFY(!Find<QCheckBox>(frame, 270)->isChecked());
            for (int id : controls)
                QVERIFY2(!Find<QWidget>(frame, id)->isEnabled(), qPrintable(QString::number(id)));
            SaveScreenshot(frame, QStringLiteral("auto-blocking-off"));
            Click(frame, 270);
            for (int id : controls)
                QVERIFY2(Find<QWidget>(frame, id)->isEnabled(), qPrintable(QString::number(id)));
            Click(frame, 270);
            for (int id : controls) QVERIFY(!Find<QWidget>(frame, id)->isEnabled());
            // Escape, so the toggles are not stored.
            Escape(frame);
        });
    }

    void failedLoginsAreWatchedDeletedAndBlockPastTheLimit() {
        const unsigned port = m_engine->Port();
        CServer& server = CServer::GetInstance();
        QVERIFY(RunFrame([](QWidget* frame) {
            ShowPage(frame, 1);
            Click(frame, 270);
            Type(frame, 271, QStringLiteral("5"));
            Close(frame);
        }));
        // 530 is the FTP reply refusing the login.
        for (int i = 0; i < 2; ++i) {
            const CurlResult failed = CurlFailedLogin(port);
            QVERIFY2(failed.talk.find("< 530") != std::string::npos, failed.talk.c_str());
        }
        // The session counts the failure right after its reply.
        QVERIFY(QTest::qWaitFor([&] { return WatchedCount(server) == 2; }, 10000));
        const CFailedLoginsCopy watched = server.GetFailedLogins();
        // One entry, because both failures came from 127.0.0.1.
        QCOMPARE(int(watched.entries.size()), 1);
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, 1);
            CCustomListCtrl* rows = WatchedRows(frame);
            QCOMPARE(rows->GetItemCount(), 1);
            QCOMPARE(Row(rows, 0),
                     QStringList({"127.0.0.1", "2", FormatIPManagerTime(watched.entries[0].time)}));
            rows->SelectItem(0);
            // Deleting the watched row clears the tracker's entry at once, before Close.
            Click(frame, 274);
            QCOMPARE(rows->GetItemCount(), 0);
            QVERIFY(server.GetFailedLogins().entries.empty());
            // With a limit of 1, the second failure blocks.
            Type(frame, 271, QStringLiteral("1"));
            Close(frame);
        });

        // The first failure after the delete starts a fresh count of 1.
        CurlFailedLogin(port);
        QVERIFY(QTest::qWaitFor([&] { return WatchedCount(server) == 1; }, 10000));
        CurlFailedLogin(port);  // the second failure passes the limit of 1
        QVERIFY(QTest::qWaitFor([&] { return Lists(server.GetBlockList(), "127.0.0.1"); }, 10000));
        // Blocking the address removes it from the watched entries.
        QCOMPARE(WatchedCount(server), 0);
        const CurlResult refused = CurlLogin(port);
        QVERIFY2(!refused.GotWelcome(), refused.talk.c_str());
    }

    // Two clicks on "Delete" in a row delete one entry: after a delete no row is selected and
    // the address controls are empty, on both pages.
    void twoDeleteClicksInARowDeleteOneEntry() {
        CServer& server = CServer::GetInstance();
        {
            // Three watched entries are seeded under the tracker lock, so the auto-blocking page
            // has rows to delete.
            CFailedLoginTracker& tracker = CFailedLoginTracker::GetInstance();
            std::lock_guard lock(tracker.GetLock());
            for (const char* address : {"192.0.2.10", "192.0.2.11", "192.0.2.12"}) {
                CFailedLoginEntry entry(CIPAddress(address), std::time(nullptr));
                entry.count = 1;
                tracker.SetEntry(entry);
            }
        }
        RunFrame([&](QWidget* frame) {
            for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
                Add(frame, QLatin1String(address));
            CCustomListCtrl* rows = BlockRows(frame);
            rows->SelectItem(0);
            QVERIFY(!Find<IpAddressEdit>(frame, 1047)->IsBlank());
            Click(frame, 1022);
            // The second click finds no selection and deletes nothing.
            Click(frame, 1022);
            QCOMPARE(rows->GetItemCount(), 2);
            QCOMPARE(rows->GetSelectedIndex(), -1);
            QVERIFY(Find<IpAddressEdit>(frame, 1047)->IsBlank());
            QVERIFY(Find<IpAddressEdit>(frame, 1048)->IsBlank());
            const CIPBlockListCopy blocked = server.GetBlockList();
            QVERIFY(!Lists(blocked, "10.0.0.1"));
            QVERIFY(Lists(blocked, "10.0.0.2"));
            QVERIFY(Lists(blocked, "10.0.0.3"));
            SaveScreenshot(frame, QStringLiteral("general-page-after-delete"));

            ShowPage(frame, 1);
            // The watched list is enabled only while auto-blocking is on.
            if (!Find<QCheckBox>(frame, 270)->isChecked()) Click(frame, 270);
            CCustomListCtrl* watched = WatchedRows(frame);
            QCOMPARE(watched->GetItemCount(), 3);
            watched->SelectItem(1);
            Click(frame, 274);
            Click(frame, 274);
            QCOMPARE(watched->GetItemCount(), 2);
            QCOMPARE(watched->GetSelectedIndex(), -1);
            QCOMPARE(server.GetFailedLogins().entries.size(), size_t{2});
            SaveScreenshot(frame, QStringLiteral("auto-blocking-page-after-delete"));
            Close(frame);
        });
    }

    // The address controls take ASCII digits only: digits of other scripts, typed or pasted,
    // are refused as they come, so "Add" never reads a text the control showed as 0.0.0.0.
    void theAddressControlsTakeOnlyAsciiDigits_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Arabic-Indic")
            << QStringLiteral("\u0661\u0660.0.0.7") << QStringLiteral(".0.0.7");
        QTest::newRow("full-width")
            << QStringLiteral("\uFF11\uFF10.0.0.7") << QStringLiteral(".0.0.7");
        QTest::newRow("Devanagari") << QStringLiteral("1\u0966.0.0.7") << QStringLiteral("1.0.0.7");
        QTest::newRow("ASCII") << QStringLiteral("10.0.0.7") << QStringLiteral("10.0.0.7");
    }
    void theAddressControlsTakeOnlyAsciiDigits() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        uint32_t parsed = 0;
        // ParseAddress accepts the text only for the ASCII row, the one row where the typed text
        // equals the shown one.
        QCOMPARE(IpAddressEdit::ParseAddress(typed, &parsed), typed == shown);
        RunFrame([&](QWidget* frame) {
            auto* from = Find<IpAddressEdit>(frame, 1047);
            // insert() offers the whole string at once. The field takes it whole or, when any
            // character is refused, not at all.
            from->insert(typed);
            QCOMPARE(from->text(), typed == shown ? shown : QString());
            from->clear();
            from->setFocus();
            TypeText(from, typed);
            QCOMPARE(from->text(), shown);
            // An address with a number missing is refused, not read with a 0 in its place.
            const bool whole = !from->text().split(QLatin1Char('.')).contains(QString());
            Click(frame, 1021);
            QCOMPARE(BlockRows(frame)->GetItemCount(), whole ? 1 : 0);
            if (whole) QCOMPARE(Row(BlockRows(frame), 0).value(0), shown);
            if (!whole) QCOMPARE(m_prompts->calls.back().caption, QStringLiteral("Invalid Entry"));
            Close(frame);
        });
        QVERIFY(!Lists(CServer::GetInstance().GetBlockList(), "0.0.0.0"));
        QVERIFY(!Lists(CServer::GetInstance().GetBlockList(), "0.0.0.7"));
        // Nor is a sign a digit.
        QVERIFY(!IpAddressEdit::ParseAddress(QStringLiteral("+1.2.3.4"), &parsed));
    }

    // Whatever is typed or pasted into an address field stays as it came, never cut, but for
    // the blanks and line breaks around it (a copy from a terminal or a log brings them): the
    // moment it can no longer be an address a box names the field and says why, and "Add"
    // refuses it in the same box, naming the field and what is wrong with what it shows. Only
    // a whole address is added, in the single field and at either end of a range, and the
    // file holds exactly what was added.
    void onlyAWholeAddressTypedOrPastedIsAddedAnyOtherIsRefusedWithABox() {
        // Fragments of the boxes' texts. Each box puts the field's label and ": " before them.
        const QString tooLarge = QStringLiteral(
            " is too large for an address: each of its four numbers is between 0 "
            "and 255.");
        const QString notAnAddress = QStringLiteral(
            "\" is not an address: an address is four numbers from 0 to 255, "
            "separated by dots.");
        const QString missing =
            QStringLiteral("Please enter all four numbers of the address, each between 0 and 255.");
        const struct Case {
            const char* name;
            QString input;
            Entry entry;
            QString refusal;  // the box the input brings; empty when none
            QString shown;    // the field's text after the input
            QString atAdd;    // the box "Add" brings; empty when it adds
        } cases[] = {
            {"16 characters", "203.113.145.1234", Entry::Typed, "1234" + tooLarge,
             "203.113.145.1234", "1234" + tooLarge},
            {"a long number pasted", "192.168.100.2000000", Entry::Pasted, "2000000" + tooLarge,
             "192.168.100.2000000", "2000000" + tooLarge},
            {"a number above 255", "10.256.0.1", Entry::Typed, "256" + tooLarge, "10.256.0.1",
             "256" + tooLarge},
            {"a fifth number", "10.0.0.1.5", Entry::Typed, "\"10.0.0.1." + notAnAddress,
             "10.0.0.1.5", "\"10.0.0.1.5" + notAnAddress},
            {"five numbers pasted", "192.168.100.200.1", Entry::Pasted,
             "\"192.168.100.200.1" + notAnAddress, "192.168.100.200.1",
             "\"192.168.100.200.1" + notAnAddress},
            {"from the menu", "10.0.0.1000", Entry::PastedFromMenu, "1000" + tooLarge,
             "10.0.0.1000", "1000" + tooLarge},
            // Other characters are refused whole: no part of them is taken.
            {"a name pasted", "ftp.example.com", Entry::Pasted, "\"ftp.example.com" + notAnAddress,
             "", missing},
            {"a blank inside pasted", "10.0. 0.1", Entry::Pasted, "\"10.0. 0.1" + notAnAddress, "",
             missing},
            {"three numbers", "10.0.1", Entry::Typed, "", "10.0.1", missing},
            {"blank", "", Entry::Typed, "", "", missing},
            {"whole, typed", "203.113.145.123", Entry::Typed, "", "203.113.145.123", ""},
            {"whole, pasted", "198.51.100.7", Entry::Pasted, "", "198.51.100.7", ""},
            // What is around a whole address is dropped.
            {"a line pasted", "10.0.0.7\n", Entry::Pasted, "", "10.0.0.7", ""},
            {"blanks around, pasted", "  198.51.100.8\t ", Entry::Pasted, "", "198.51.100.8", ""},
            {"a terminal's line from the menu", "\r\n203.0.113.9\r\n", Entry::PastedFromMenu, "",
             "203.0.113.9", ""},
        };
        // The field the input goes to: the single address (1047 without a range) or one end
        // of a range whose other end is whole; its name in its boxes.
        const struct Field {
            const char* name;
            int id;
            bool range;
            QString other;
            QString label;
        } fields[] = {{"single", 1047, false, "", "IP Address"},
                      {"from", 1047, true, "255.255.255.255", "IP From"},
                      {"to", 1048, true, "0.0.0.0", "IP To"}};
        // Every From-To pair added, in order, to be compared with the saved file.
        QStringList added;
        RunFrame([&](QWidget* frame) {
            CCustomListCtrl* rows = BlockRows(frame);
            for (const Field& field : fields) {
                for (const Case& c : cases) {
                    const QString name = QLatin1String(field.name) + ", " + c.name;
                    auto* edit = Find<IpAddressEdit>(frame, field.id);
                    // The range box is switched only when it differs from the field's kind.
                    if (Find<QCheckBox>(frame, 1049)->isChecked() != field.range)
                        Click(frame, 1049);
                    // The other end is filled first, and for the single field it is empty.
                    Type(frame, field.id == 1047 ? 1048 : 1047, field.other);
                    edit->clear();
                    edit->setFocus();
                    // Clearing the record lets only this input's boxes be counted.
                    m_prompts->calls.clear();
                    // The box typing brings is shot only for the single field.
                    m_shotName = field.id == 1047 && !field.range
                                     ? "address-refused-" + QString::fromLatin1(c.name)
                                     : QString();
                    Enter(edit, c.input, c.entry);
                    m_shotName.clear();
                    QVERIFY2(int(m_prompts->calls.size()) == (c.refusal.isEmpty() ? 0 : 1),
                             qPrintable(name));
                    if (!c.refusal.isEmpty()) {
                        QCOMPARE(m_prompts->calls[0].caption, QStringLiteral("Invalid Entry"));
                        QCOMPARE(m_prompts->calls[0].text, field.label + ": " + c.refusal);
                        QCOMPARE(m_prompts->calls[0].icon, PromptIcon::Warning);
                    }
                    QVERIFY2(edit->text() == c.shown, qPrintable(name + ": " + edit->text()));

                    const int count = rows->GetItemCount();
                    // IsComplete agrees with whether Add will add.
                    QCOMPARE(edit->IsComplete(), c.atAdd.isEmpty());
                    m_prompts->calls.clear();
                    // The box Add brings is shot only for inputs pasted into the To field.
                    if (field.id == 1048 && c.entry == Entry::Pasted)
                        m_shotName = "add-refused-" + QString::fromLatin1(c.name);
                    Click(frame, 1021);
                    m_shotName.clear();
                    if (c.atAdd.isEmpty()) {
                        // The row's From and To are the edited field's text and the other end.
                        const QString from = field.id == 1047 ? c.shown : field.other;
                        const QString to = field.id == 1048 ? c.shown : field.other;
                        added << from + '-' + to;
                        QVERIFY2(rows->GetItemCount() == count + 1, qPrintable(name));
                        QCOMPARE(Row(rows, count), QStringList({from, to, "Forever"}));
                        QCOMPARE(int(m_prompts->calls.size()), 0);
                        continue;
                    }
                    // The box typing brings, naming the field and what is wrong with it.
                    QVERIFY2(rows->GetItemCount() == count, qPrintable(name));
                    QCOMPARE(int(m_prompts->calls.size()), 1);
                    QCOMPARE(m_prompts->calls[0].caption, QStringLiteral("Invalid Entry"));
                    QCOMPARE(m_prompts->calls[0].icon, PromptIcon::Warning);
                    QCOMPARE(m_prompts->calls[0].text, field.label + ": " + c.atAdd);
                    QCOMPARE(edit->text(), c.shown);
                    // After a refusal the focus returns to the field at fault.
                    QCOMPARE(frame->focusWidget(), edit);
                }
            }
            Close(frame);
        });
        // Five whole inputs per field over three fields give 15 rows, in the order added.
        QCOMPARE(added,
                 QStringList({"203.113.145.123-", "198.51.100.7-", "10.0.0.7-", "198.51.100.8-",
                              "203.0.113.9-", "203.113.145.123-255.255.255.255",
                              "198.51.100.7-255.255.255.255", "10.0.0.7-255.255.255.255",
                              "198.51.100.8-255.255.255.255", "203.0.113.9-255.255.255.255",
                              "0.0.0.0-203.113.145.123", "0.0.0.0-198.51.100.7", "0.0.0.0-10.0.0.7",
                              "0.0.0.0-198.51.100.8", "0.0.0.0-203.0.113.9"}));
        // After the stop the file is read back, and it must hold exactly the added pairs, in
        // order.
        m_engine->Stop();  // the engine's stop saves the list as well
        QStringList saved;
        for (const CIPBlockEntry& entry : SavedBlockList(*m_engine).entries)
            saved << QString::fromStdString(entry.GetAddress().ToString() + '-' +
                                            entry.GetAddressTo().ToString());
        QCOMPARE(saved, added);
    }

    // An add the block list's file cannot take is said at once, over the page, with the file
    // and the reason; the row stays, as the address is in use all the same.
    void anAddTheFileCannotTakeIsSaidAtOnceAndStaysInUse_data() {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("a full disk") << true;
        QTest::newRow("a file that failed to load") << false;
    }
    void anAddTheFileCannotTakeIsSaidAtOnceAndStaysInUse() {
        QFETCH(bool, fullDisk);
        CServer& server = CServer::GetInstance();
        const std::filesystem::path path = m_engine->Home() / "blockList.xml";
        std::string error;
        // A clean save first, so the file exists and its size is known.
        QVERIFY2(server.SaveBlockList(error), error.c_str());
        if (!fullDisk) {
            // A cut-off file makes the load fail. After that the list's file is never written
            // over, and every save reports it.
            WriteFileBytes(path, "<vintrell><blockList mode=\"denyListed\"><item");
            server.LoadBlockList();
        }
        const std::string before = ReadFileBytes(path);
        const unsigned port = m_engine->Port();
        RunFrame([&](QWidget* frame) {
            {
                // No file of the process may grow as far as the list with one more entry.
                std::optional<ScopedFileSizeLimit> full;
                // The limit equals the file's current size, so writing the list with one more
                // entry fails with "File too large". The limit is lifted when this scope ends.
                if (fullDisk) full.emplace(before.size());
                Add(frame, QStringLiteral("127.0.0.1"));
                // The box may come after Add returns, so the count is polled for up to 20 seconds.
                QTRY_COMPARE_WITH_TIMEOUT(int(m_prompts->calls.size()), 1, 20000);
            }
            const FakePrompts::Call box = m_prompts->calls[0];
            ShowAndShoot(box, fullDisk ? QStringLiteral("block-list-disk-full")
                                       : QStringLiteral("block-list-not-loaded"));
            QCOMPARE(box.caption, QStringLiteral("Unable to save the block list."));
            QCOMPARE(box.icon, PromptIcon::Error);
            QVERIFY2(box.text.startsWith(QStringLiteral("Unable to write the block list to %1.")
                                             .arg(QString::fromStdString(path.string()))),
                     qPrintable(box.text));
            QVERIFY2(box.text.contains(fullDisk ? QStringLiteral("File too large")
                                                : QStringLiteral("could not be loaded")),
                     qPrintable(box.text));
            QVERIFY2(box.text.contains(QStringLiteral("The addresses shown stay in use")),
                     qPrintable(box.text));
            // In use: shown, and refused at the door.
            QCOMPARE(Row(BlockRows(frame), 0), QStringList({"127.0.0.1", "", "Forever"}));
            const CurlResult refused = CurlLogin(port);
            QVERIFY2(!refused.GotWelcome(), refused.talk.c_str());
            // The file is still exactly as it was before the add.
            QCOMPARE(ReadFileBytes(path), before);
            Close(frame);
        });
        // With room again the frame's own save writes it; a file that failed to load is never
        // written over, and Close says so again.
        QCOMPARE(int(m_prompts->calls.size()), fullDisk ? 1 : 2);
        if (fullDisk)
            QVERIFY(Lists(SavedBlockList(*m_engine), "127.0.0.1"));
        else
            QCOMPARE(ReadFileBytes(path), before);
    }

    void anExceptionIsReportedAndTheWindowGoesOn() {
        // The action's exception is caught: the call returns false and one warning box reports it.
        QVERIFY(!RunIPManagerAction(nullptr, [] { throw std::runtime_error("broken"); }));
        QCOMPARE(int(m_prompts->calls.size()), 1);
        QCOMPARE(m_prompts->calls[0].caption, QStringLiteral("User Manager Exception"));
        QCOMPARE(m_prompts->calls[0].text,
                 QStringLiteral("A problem was encountered while running the IP Manager. "
                                "Attempting to recover..."));
        QCOMPARE(m_prompts->calls[0].icon, PromptIcon::Warning);
    }

private:
    // The box of call as the administrator sees it, over the IP Manager, saved as name.
    static void ShowAndShoot(const FakePrompts::Call& call, const QString& name) {
        // The box is drawn over the active modal window, which is the IP Manager frame while it
        // runs.
        QWidget* frame = QApplication::activeModalWidget();
        QVERIFY(frame);
        SavePromptScreenshot(frame, call, name);
    }

    // Records every box shown, in order, with its caption, text and icon.
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<ScopedGuiServices> m_services;
    std::unique_ptr<CEngineFixture> m_engine;
    // Caption of the latest box shown while an engine lock was held, or empty when there was none.
    // cleanup fails the slot when it is set.
    QString m_lockedInBox;
    // The name of a screenshot of the next box; empty for none.
    QString m_shotName;
};

VINTRELL_GUI_TEST_MAIN(IPManagerTest)
#include "IPManagerTest.moc"
