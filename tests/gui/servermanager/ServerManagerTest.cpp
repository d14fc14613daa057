// The Server Manager driven through the main window's command and the real widgets against a
// real engine in a temp home: what each page stores in the live settings and in registry.reg,
// its refusals, Cancel and Escape storing nothing, interfaces that move, appear and stay,
// remote access answering on its new port, and no engine lock held while a box is open.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "foundation/RegistrySettings.h"
#include "foundation/Settings.h"
#include "foundation/Sha1.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "gui/framework/EmbeddedDlg.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/framework/Prompts.h"
#include "gui/mainwindow/models/LogListCtrl.h"
#include "gui/servermanager/ConfigDlg0.h"
#include "gui/servermanager/PageControls.h"
#include "server/core/Server.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/LockChecks.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"
#include "tests/support/ListenerTestSupport.h"
#include "tests/support/TlsTestSupport.h"

namespace {

enum Page {
    kGeneral,
    kLogging,
    kInterfaces,
    kSecurity,
    kRemoteAccess,
    kMessages,
    kMisc,
    kAdvanced
};
// The pages' dialog ids, in page order.
constexpr int kDialogIds[] = {290, 105, 106, 344, 288, 107, 268, 108};

// The control "c<id>" of the page shown (pages reuse ids), else of the frame or popup.
template <class Widget>
Widget* Find(QWidget* root, int id) {
    const auto all = root->findChildren<Widget*>(QStringLiteral("c%1").arg(id));
    for (Widget* widget : all) {
        QWidget* page = widget;
        while (page && !qobject_cast<CEmbeddedDlg*>(page)) page = page->parentWidget();
        if (!page || page->isVisible()) return widget;
    }
    if (all.isEmpty()) qWarning("no control c%d", id);
    return all.isEmpty() ? nullptr : all.first();
}

// A click on the button's left end: a check box's text may end before the middle.
void Click(QWidget* frame, int id) {
    QWidget* control = Find<QWidget>(frame, id);
    QTest::mouseClick(control, Qt::LeftButton, {},
                      QPoint(std::min(8, control->width() / 2), control->height() / 2));
}
void SetText(QWidget* frame, int id, const QString& text) {
    Find<QLineEdit>(frame, id)->setText(text);
}
void SetChecked(QWidget* frame, int id, bool on) {
    if (Find<QAbstractButton>(frame, id)->isChecked() != on) Click(frame, id);
}
// Resizes window and waits until it has that size for good: a window manager may still be
// placing a window that has just been mapped.
bool ResizeWindow(QWidget* window, QSize size) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        window->resize(size);
        if (QTest::qWaitFor([&] { return window->size() == size; }, 5000)) {
            QTest::qWait(200);
            if (window->size() == size) return true;
        }
    }
    return false;
}
void ShowPage(QWidget* frame, Page page) { static_cast<COptionsDlg*>(frame)->ShowPage(page); }
void Ok(QWidget* frame) { Click(frame, COptionsDlg::kOkId); }
void Escape(QWidget* frame) { QTest::keyClick(frame, Qt::Key_Escape); }

// Whether another thread can take the settings lock now.
bool SettingsLockFree() { return FreeForOthers(SettingsLock()); }

// The settings as the next start reads them.
CRegistrySettings Stored() {
    CRegistrySettings stored;
    stored.Load(kServerRegistryKey);
    return stored;
}

// A program on a worker thread while the test thread (the server thread) spins Qt's loop:
// its exit status and what it wrote.
std::pair<int, std::string> Run(const std::string& command) {
    auto answer = std::async(std::launch::async, RunCommand, command);
    [[maybe_unused]] const bool ended = QTest::qWaitFor(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60000);
    CommandResult result = answer.get();
    return {result.exitCode, std::move(result.output)};
}

std::pair<int, std::string> FtpList(const std::string& address, unsigned port,
                                    const std::string& extra = {}) {
    return Run("curl -sS --max-time 20 " + extra + " -u " + CEngineFixture::kUser + ":" +
               CEngineFixture::kPassword + " ftp://" + address + ":" + std::to_string(port) + "/");
}
bool Welcomes(const std::string& address, unsigned port) {
    return FtpList(address, port, "-v").second.find("< 220") != std::string::npos;
}

}  // namespace

class ServerManagerTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_fixture = std::make_unique<MainWindowFixture>();
        QVERIFY(m_fixture->Start());
        m_fixture->prompts.onPrompt = [this](const FakePrompts::Call& call) {
            if (!SettingsLockFree()) m_lockedInBox = call.caption;
        };
    }

    void cleanup() {
        m_fixture.reset();
        const QString locked = std::exchange(m_lockedInBox, QString());
        QVERIFY2(locked.isEmpty(), qPrintable("the settings lock was held in " + locked));
    }

    void theFrameShowsEightPagesInOrder() {
        RunFrame([](QWidget* frame) {
            QCOMPARE(frame->windowTitle(), QStringLiteral("Server Manager - General"));
            QCOMPARE(Find<QPushButton>(frame, COptionsDlg::kOkId)->text(), QStringLiteral("OK"));
            QCOMPARE(Find<QPushButton>(frame, COptionsDlg::kCancelId)->text(),
                     QStringLiteral("Cancel"));
            const struct {
                Page page;
                const char* title;
                int dialog;
                const char* shot;
            } pages[] = {{kGeneral, "General", 290, "general"},
                         {kLogging, "Logging", 105, "logging"},
                         {kInterfaces, "Interfaces", 106, "interfaces"},
                         {kSecurity, "Security", 344, "security"},
                         {kRemoteAccess, "Remote Access", 288, "remote-access"},
                         {kMessages, "Messages", 107, "messages"},
                         {kMisc, "Miscellaneous", 268, "miscellaneous"},
                         {kAdvanced, "Advanced", 108, "advanced"}};
            for (const auto& page : pages) {
                ShowPage(frame, page.page);
                QCOMPARE(frame->windowTitle(),
                         QStringLiteral("Server Manager - %1").arg(QLatin1String(page.title)));
                QVERIFY(Find<QWidget>(frame, page.dialog)->isVisible());
                SaveScreenshot(frame, QLatin1String(page.shot));
            }
            // The interfaces in the PASV modes with an address and with a DNS name.
            ShowPage(frame, kInterfaces);
            auto* list = Find<QListWidget>(frame, 1035);
            QCOMPARE(list->item(0)->text(), QStringLiteral("Default"));
            list->setCurrentRow(1);
            Click(frame, 32806);
            SetText(frame, 320, QStringLiteral("203.0.113.5"));
            QVERIFY(Find<QWidget>(frame, 320)->isVisible());
            QVERIFY(!Find<QWidget>(frame, 224)->isVisible());
            SaveScreenshot(frame, QStringLiteral("interfaces-mode-1"));
            Click(frame, 32807);
            SetText(frame, 224, QStringLiteral("ftp.example.test"));
            QVERIFY(!Find<QWidget>(frame, 320)->isVisible());
            QVERIFY(Find<QWidget>(frame, 224)->isVisible());
            SaveScreenshot(frame, QStringLiteral("interfaces-mode-2"));
            // The hidden one keeps its text.
            QCOMPARE(Find<QLineEdit>(frame, 320)->text(), QStringLiteral("203.0.113.5"));
            Escape(frame);
        });
    }

    // Down and Up in the page list go from page to page with the keyboard left there (a
    // second Down must not land on Cancel), and the current entry is framed meanwhile.
    void theArrowsInThePageListKeepTheFocusThere() {
        RunFrame([](QWidget* frame) {
            auto* pages = Find<QListWidget>(frame, COptionsDlg::kPageListId);
            pages->setFocus(Qt::TabFocusReason);
            QVERIFY(QTest::qWaitFor([&] { return pages->hasFocus(); }));
            const struct {
                Qt::Key key;
                Page shown;
            } steps[] = {
                {Qt::Key_Down, kLogging}, {Qt::Key_Down, kInterfaces}, {Qt::Key_Up, kLogging}};
            for (const auto& step : steps) {
                QTest::keyClick(pages, step.key);
                QCOMPARE(static_cast<COptionsDlg*>(frame)->CurrentPage(), int(step.shown));
                QVERIFY2(QApplication::focusWidget() == pages,
                         qPrintable(QApplication::focusWidget()->objectName()));
            }
            SaveScreenshot(frame, QStringLiteral("page-list-focused"));
            Escape(frame);
        });
    }

    // The two refusals wrap, so their sentences show whole, with no scroll bar hiding them;
    // a wrapped line is still one line of the reply.
    void theRefusalMessagesShowTheirWholeText() {
        const QString limit = QStringLiteral(
            "Max connections reached. Try again later, or ask the administrator of this "
            "server for a login of your own.");
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kMessages);
            Find<QPlainTextEdit>(frame, 1003)->setPlainText(limit);
            for (int id : {1003, 1004}) {
                auto* edit = Find<QPlainTextEdit>(frame, id);
                QVERIFY(QTest::qWaitFor([&] { return edit->isVisible(); }));
                QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
                QCOMPARE(edit->horizontalScrollBar()->maximum(), 0);
                QVERIFY(edit->document()->size().height() > 1);  // more than one line shown
            }
            SaveScreenshot(frame, QStringLiteral("messages-refusals-whole"));
            Ok(frame);
        });
        QCOMPARE(QString::fromStdString(Stored().Get(TextSetting::ConnectionLimitMsg)),
                 QStringLiteral("421 ") + limit + QStringLiteral("\r\n"));
    }

    void cancelAndEscapeStoreNothing() {
        const std::string before = SettledRegistry();
        for (const bool escape : {true, false}) {
            RunFrame([escape](QWidget* frame) {
                SetChecked(frame, 1042, true);
                SetText(frame, 1007, QStringLiteral("77"));
                ShowPage(frame, kLogging);
                SetChecked(frame, 1030, false);
                ShowPage(frame, kInterfaces);
                Find<QListWidget>(frame, 1035)->setCurrentRow(0);
                SetText(frame, 1000, QStringLiteral("4321"));
                ShowPage(frame, kSecurity);
                SetChecked(frame, 297, true);
                ShowPage(frame, kRemoteAccess);
                SetText(frame, 226, QStringLiteral("someone"));
                ShowPage(frame, kMessages);
                Find<QPlainTextEdit>(frame, 1001)->setPlainText(QStringLiteral("Changed"));
                ShowPage(frame, kMisc);
                Click(frame, 257);
                ShowPage(frame, kAdvanced);
                SetText(frame, 1037, QStringLiteral("1234"));
                if (escape)
                    Escape(frame);
                else
                    Click(frame, COptionsDlg::kCancelId);
            });
            QCOMPARE(Registry(), before);
        }
    }

    void theIdleTimeoutIsStoredInMillisecondsAndCheckedWhileUsed() {
        MainWindowFixture::SetLive(NumberSetting::Timeout, 1500);
        const struct {
            const char* text;
            bool use;
            bool accepted;
            uint32_t stored;
        } cases[] = {{"90", true, true, 90000},
                     {"0", true, false, 90000},
                     {"abc", true, false, 90000},
                     {"4294968", true, false, 90000},
                     {"4294967", true, true, 4294967000u},
                     {"abc", false, true, 4294967000u}};
        for (const auto& c : cases) {
            bool refused = false;
            RunFrame([&](QWidget* frame) {
                QVERIFY(!Find<QLineEdit>(frame, 1007)->text().isEmpty());
                SetChecked(frame, 1042, c.use);
                QCOMPARE(Find<QWidget>(frame, 1007)->isEnabled(), c.use);
                SetText(frame, 1007, QLatin1String(c.text));
                const size_t boxes = m_fixture->prompts.calls.size();
                Ok(frame);
                refused = frame->isVisible();
                if (refused) {
                    QCOMPARE(m_fixture->prompts.calls.size(), boxes + 1);
                    QCOMPARE(m_fixture->prompts.calls.back().caption,
                             QStringLiteral("Out of bounds error"));
                    Escape(frame);
                }
            });
            QCOMPARE(refused, !c.accepted);
            QCOMPARE(MainWindowFixture::Live(NumberSetting::Timeout), c.stored);
            QCOMPARE(Stored().Get(NumberSetting::Timeout), c.stored);
        }
        // 1500 ms reads as 1 s.
        MainWindowFixture::SetLive(NumberSetting::Timeout, 1500);
        RunFrame([](QWidget* frame) {
            QCOMPARE(Find<QLineEdit>(frame, 1007)->text(), QStringLiteral("1"));
            Escape(frame);
        });
    }

    void advancedValuesAreKeptInRangeOrRefused() {
        const struct {
            const char* send;
            const char* receive;
            const char* start;
            const char* end;
            bool accepted;
        } cases[] = {
            {"16", "65536", "3000", "3000", true},    {"15", "4096", "1025", "3500", false},
            {"4096", "65537", "1025", "3500", false}, {"4096", "4096", "3000", "2999", false},
            {"4096", "4096", "0", "3500", false},     {"4096", "4096", "1025", "65536", false}};
        for (const auto& c : cases) {
            const std::string before = SettledRegistry();
            bool refused = false;
            RunFrame([&](QWidget* frame) {
                ShowPage(frame, kAdvanced);
                SetText(frame, 1037, QLatin1String(c.send));
                SetText(frame, 1038, QLatin1String(c.receive));
                SetText(frame, 240, QLatin1String(c.start));
                SetText(frame, 342, QLatin1String(c.end));
                Ok(frame);
                refused = frame->isVisible();
                if (refused) {
                    const QString said = m_fixture->prompts.calls.back().text;
                    Escape(frame);
                    QVERIFY2(said.startsWith(QStringLiteral("The data entered for some of the "
                                                            "values is out of range.\n\n")),
                             qPrintable(said));
                }
            });
            QCOMPARE(refused, !c.accepted);
            if (!c.accepted) {
                QCOMPARE(Registry(), before);
                continue;
            }
            const CRegistrySettings stored = Stored();
            QCOMPARE(stored.Get(NumberSetting::SndBuffers), 16u);
            QCOMPARE(stored.Get(NumberSetting::RcvBuffers), 65536u);
            QCOMPARE(stored.Get(NumberSetting::StartPASVPort), 3000u);
            QCOMPARE(stored.Get(NumberSetting::EndPASVPort), 3000u);
        }
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kAdvanced);
            QVERIFY(Find<QWidget>(frame, 240)
                        ->toolTip()
                        .startsWith(QStringLiteral("This number is the first port")));
            QVERIFY(!Find<QWidget>(frame, 343)->toolTip().isEmpty());
            Escape(frame);
        });
    }

    void logLevelsAndTheEnablingRule() {
        MainWindowFixture::SetLive(NumberSetting::AutoLog, 0);
        MainWindowFixture::SetLive(NumberSetting::LogToScreen, 1);
        MainWindowFixture::SetLive(NumberSetting::LogLevel, 1 | 4 | 64);
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kLogging);
            QVERIFY(Find<QCheckBox>(frame, 1030)->isChecked());
            QVERIFY(!Find<QCheckBox>(frame, 1032)->isChecked());
            QVERIFY(Find<QCheckBox>(frame, 1031)->isChecked());
            QVERIFY(!Find<QWidget>(frame, 1041)->isVisible());
            // Neither file nor screen: all off.
            Click(frame, 1043);
            for (int id : {1030, 1031, 1032, 1033, 1034, 269})
                QVERIFY(!Find<QWidget>(frame, id)->isEnabled());
            // The file alone: the levels on, the length off.
            Find<QCheckBox>(frame, 1041)->click();
            for (int id : {1030, 1031, 1032, 1033, 1034})
                QVERIFY(Find<QWidget>(frame, id)->isEnabled());
            QVERIFY(!Find<QWidget>(frame, 269)->isEnabled());
            Click(frame, 1043);
            QVERIFY(Find<QWidget>(frame, 269)->isEnabled());
            SetChecked(frame, 1030, false);
            SetChecked(frame, 1033, true);
            SetChecked(frame, 1034, true);
            SetText(frame, 269, QStringLiteral("  +250lines"));
            Ok(frame);
        });
        const CRegistrySettings stored = Stored();
        QCOMPARE(stored.Get(NumberSetting::LogLevel), 4u | 8u | 16u);
        QCOMPARE(stored.Get(NumberSetting::AutoLog), 1u);
        QCOMPARE(stored.Get(NumberSetting::LogToScreen), 1u);
        QCOMPARE(m_fixture->window->UISettings().OnscreenLogLength, 250);

        const struct {
            const char* text;
            int length;
        } lengths[] = {{"  -12", -12}, {"x5", 0}, {"", 0}, {"99999999999", INT_MAX}, {"7 8", 7}};
        for (const auto& c : lengths)
            QCOMPARE(CConfigDlg0::ReadLength(QLatin1String(c.text)), c.length);
    }

    void timeFormatsAndFileTimes() {
        const struct {
            int listRadio;
            int mdtmRadio;
            uint32_t listUtc;
            uint32_t mdtmUtc;
        } cases[] = {{257, 258, 0, 1}, {256, 259, 1, 0}};
        for (const auto& c : cases) {
            RunFrame([&](QWidget* frame) {
                ShowPage(frame, kMisc);
                Click(frame, c.listRadio);
                Click(frame, c.mdtmRadio);
                Click(frame, 239);
                Ok(frame);
            });
            const CRegistrySettings stored = Stored();
            QCOMPARE(stored.Get(NumberSetting::ListUsesUTC), c.listUtc);
            QCOMPARE(stored.Get(NumberSetting::MDTMUsesUTC), c.mdtmUtc);
        }
        // Clicked twice: back as it was.
        QCOMPARE(Stored().Get(NumberSetting::SuppressStartupBubble), 0u);
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kMisc);
            QVERIFY(Find<QRadioButton>(frame, 256)->isChecked());
            QVERIFY(Find<QRadioButton>(frame, 259)->isChecked());
            Escape(frame);
        });
    }

    void messagesBecomeRepliesWithTheirCodes() {
        const QString longLine(256, QLatin1Char('x'));
        QString tooLong;
        for (int i = 0; i < 100; ++i) tooLong += QString(199, QLatin1Char('y')) + QLatin1Char('\n');
        // Many short lines fit as text but not as a reply.
        QString many;
        for (int i = 0; i < 5000; ++i) many += QStringLiteral("z\n");
        const struct {
            QString welcome;
            const char* reply;    // null: refused
            const char* refusal;  // the refusal's caption
        } cases[] = {
            {QStringLiteral("Hello\nWorld"), "220-Hello\r\n220 World\r\n", nullptr},
            {QString(), "220 \r\n", nullptr},
            {QStringLiteral("a\n\nb\n"), "220-a\r\n220-\r\n220 b\r\n", nullptr},
            {longLine, nullptr, nullptr},
            {tooLong, nullptr, "Message too large"},
            {many, nullptr, "Unable to save Message!"},
        };
        for (const auto& c : cases) {
            const std::string before = SettledRegistry();
            m_fixture->prompts.calls.clear();
            bool refused = false;
            RunFrame([&](QWidget* frame) {
                ShowPage(frame, kMessages);
                Find<QPlainTextEdit>(frame, 1001)->setPlainText(c.welcome);
                Find<QPlainTextEdit>(frame, 1003)->setPlainText(QStringLiteral("Full"));
                Ok(frame);
                refused = frame->isVisible();
                if (refused) Escape(frame);
            });
            QCOMPARE(refused, c.refusal != nullptr);
            if (c.refusal) {
                // The frame stays on the page with the text as typed, and stores nothing.
                QCOMPARE(m_fixture->prompts.calls.size(), size_t{1});
                QCOMPARE(m_fixture->prompts.calls[0].caption, QLatin1String(c.refusal));
                if (c.welcome == tooLong)
                    QVERIFY(
                        m_fixture->prompts.calls[0].text.contains(QStringLiteral("16384 bytes")));
                QCOMPARE(Registry(), before);
                continue;
            }
            const CRegistrySettings stored = Stored();
            const std::string& welcome = stored.Get(TextSetting::WelcomeMsg);
            QCOMPARE(stored.Get(TextSetting::ConnectionLimitMsg), std::string("421 Full\r\n"));
            if (c.reply)
                QCOMPARE(welcome, std::string(c.reply));
            else
                QCOMPARE(welcome, "220 " + std::string(255, 'x') + "\r\n");
        }
        // Shown again as lines.
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kMessages);
            QCOMPARE(Find<QPlainTextEdit>(frame, 1003)->toPlainText(), QStringLiteral("Full"));
            Escape(frame);
        });
    }

    // A welcome longer than the page takes back is served whole, and kept whole by every OK
    // that did not change it; a change of it is refused, on the page, and loses nothing.
    void aLongMessageIsStoredBackOnlyWhenChanged() {
        std::string reply;
        for (int i = 0; i < 400; ++i) reply += "220-" + std::string(46, 'w') + " line\r\n";
        reply += "220 end\r\n";
        {
            std::lock_guard lock(SettingsLock());
            CRegistrySettings::GetInstance().Set(TextSetting::WelcomeMsg, reply);
        }
        const unsigned port = m_fixture->engine.Port();
        const auto servedLines = [&] {
            const std::string banner = FtpList("127.0.0.1", port, "-v").second;
            size_t lines = 0;
            for (size_t at = banner.find("< 220"); at != std::string::npos;
                 at = banner.find("< 220", at + 1))
                ++lines;
            return lines;
        };
        QCOMPARE(servedLines(), size_t{401});

        // OK without the page, and OK after changing another message.
        RunFrame([](QWidget* frame) { Ok(frame); });
        QCOMPARE(Stored().Get(TextSetting::WelcomeMsg), reply);
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kMessages);
            Find<QPlainTextEdit>(frame, 1002)->setPlainText(QStringLiteral("Bye"));
            Ok(frame);
        });
        QCOMPARE(Stored().Get(TextSetting::WelcomeMsg), reply);
        QCOMPARE(Stored().Get(TextSetting::GoodbyeMsg), std::string("221 Bye\r\n"));
        QCOMPARE(servedLines(), size_t{401});

        // Changed, it is refused from any page, and the frame shows where.
        m_fixture->prompts.calls.clear();
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kMessages);
            auto* welcome = Find<QPlainTextEdit>(frame, 1001);
            welcome->appendPlainText(QStringLiteral("one more"));
            const QString typed = welcome->toPlainText();
            ShowPage(frame, kGeneral);
            Ok(frame);
            QVERIFY(frame->isVisible());
            QCOMPARE(m_fixture->prompts.calls.back().caption, QStringLiteral("Message too large"));
            QCOMPARE(static_cast<COptionsDlg*>(frame)->CurrentPage(), int{kMessages});
            QCOMPARE(welcome->toPlainText(), typed);
            Escape(frame);
        });
        QCOMPARE(Stored().Get(TextSetting::WelcomeMsg), reply);
    }

    void interfacesMoveAppearAndSurvive() {
        CServer& server = CServer::GetInstance();
        const unsigned oldPort = m_fixture->engine.Port();
        const unsigned newPort = FreePort();
        const unsigned foundPort = FreePort();
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kInterfaces);
            auto* list = Find<QListWidget>(frame, 1035);
            const int listed = list->count();
            QVERIFY(!Find<QWidget>(frame, 1000)->isEnabled());
            QCOMPARE(list->findItems(QStringLiteral("127.0.0.1"), Qt::MatchExactly).size(), 1);
            list->setCurrentItem(list->findItems(QStringLiteral("127.0.0.1"), Qt::MatchExactly)[0]);
            QVERIFY(Find<QWidget>(frame, 1000)->isEnabled());
            QCOMPARE(Find<QLineEdit>(frame, 317)->text(), QStringLiteral("127.0.0.1"));
            QCOMPARE(Find<QLineEdit>(frame, 1000)->text(), QString::number(oldPort));
            SetText(frame, 1000, QString::number(newPort));
            // Refusals of Add and Delete.
            SetText(frame, 317, QStringLiteral("foo"));
            Click(frame, 1069);
            QCOMPARE(m_fixture->prompts.calls.back().text,
                     QStringLiteral("foo is not a valid address: an address is four numbers "
                                    "from 0 to 255 separated by dots."));
            QCOMPARE(m_fixture->prompts.calls.back().caption, QStringLiteral("Invalid Address"));
            SetText(frame, 317, QStringLiteral("127.0.0.1"));
            Click(frame, 1069);
            QCOMPARE(m_fixture->prompts.calls.back().caption,
                     QStringLiteral("Address already exists"));
            Click(frame, 1071);
            QCOMPARE(m_fixture->prompts.calls.back().caption,
                     QStringLiteral("Can't delete interface"));
            SetText(frame, 317, QStringLiteral("127.0.0.2"));
            Click(frame, 1069);
            QCOMPARE(list->count(), listed + 1);
            // The default interface: its own values, 317 cleared; the port typed went into
            // 127.0.0.1.
            list->setCurrentRow(0);
            QVERIFY(Find<QLineEdit>(frame, 317)->text().isEmpty());
            list->setCurrentItem(list->findItems(QStringLiteral("127.0.0.1"), Qt::MatchExactly)[0]);
            QCOMPARE(Find<QLineEdit>(frame, 1000)->text(), QString::number(newPort));
            // A PASV address that is no address is refused on OK.
            Click(frame, 32806);
            SetText(frame, 320, QStringLiteral("router"));
            Ok(frame);
            QVERIFY(frame->isVisible());
            QCOMPARE(m_fixture->prompts.calls.back().caption, QStringLiteral("Invalid Address"));
            Click(frame, 32805);
            // The server finds an interface meanwhile.
            CInterfaceMsg found(static_cast<unsigned>(-1), CIPAddress("127.0.0.3"), 1);
            found.SetInterfaceId(-1);
            found.SetListenPort(foundPort);
            found.SetConnectionLimit(10);
            QVERIFY(server.AddNewInterface(CAddInterfaceMsg(found)));
            QVERIFY(QTest::qWaitFor(
                [&] { return static_cast<bool>(ConnectClient("127.0.0.3", foundPort)); }, 10000));
            Ok(frame);
        });
        // The subkey and the list of hand-added interfaces hold it at once.
        const std::string registry = Registry();
        char port[32];
        std::snprintf(port, sizeof port, "\"ListenPort\"=dword:%08x", newPort);
        const size_t subkey = registry.find("Vintrell FTP Server\\127.0.0.1]");
        QVERIFY(subkey != std::string::npos);
        QVERIFY(registry.find(port, subkey) != std::string::npos);
        QVERIFY(registry.find("127.0.0.2\\n") != std::string::npos);

        QTRY_VERIFY_WITH_TIMEOUT(Welcomes("127.0.0.1", newPort), 20000);
        QVERIFY(!Welcomes("127.0.0.1", oldPort));
        QVERIFY(Welcomes("127.0.0.3", foundPort));
        QTRY_VERIFY_WITH_TIMEOUT(Welcomes("127.0.0.2", oldPort), 20000);
    }

    // A change of interface refused for the values shown leaves the edited interface the
    // current and the selected one, whether a click or a key asked for the change; the next
    // value typed goes to the interface the list shows.
    void aRefusedChangeOfInterfaceKeepsTheEditedOneSelected() {
        const unsigned defaultPort = FreePort();
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kInterfaces);
            auto* list = Find<QListWidget>(frame, 1035);
            QListWidgetItem* defaults = list->item(0);
            QListWidgetItem* loopback =
                list->findItems(QStringLiteral("127.0.0.1"), Qt::MatchExactly).value(0);
            QVERIFY(loopback);
            const auto clickOn = [&](QListWidgetItem* item) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualItemRect(item).center());
            };
            const std::function<void()> ways[] = {[&] { clickOn(loopback); },
                                                  [&] {
                                                      list->setFocus();
                                                      QTest::keyClick(list, Qt::Key_Right);
                                                  }};
            clickOn(defaults);
            QCOMPARE(list->currentItem(), defaults);
            for (const auto& changeItem : ways) {
                SetText(frame, 1000, QStringLiteral("0"));
                const size_t boxes = m_fixture->prompts.calls.size();
                changeItem();
                QCOMPARE(m_fixture->prompts.calls.size(), boxes + 1);
                QCOMPARE(m_fixture->prompts.calls.back().caption,
                         QStringLiteral("Out of bounds error"));
                QCOMPARE(list->currentItem(), defaults);
                QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{defaults});
                QCOMPARE(frame->focusWidget(), Find<QWidget>(frame, 1000));
                QCOMPARE(Find<QLineEdit>(frame, 1000)->text(), QStringLiteral("0"));
            }
            SetText(frame, 1000, QString::number(defaultPort));
            clickOn(loopback);
            QCOMPARE(list->currentItem(), loopback);
            QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{loopback});
            QCOMPARE(Find<QLineEdit>(frame, 1000)->text(),
                     QString::number(m_fixture->engine.Port()));
            Ok(frame);
        });
        QCOMPARE(Stored().Get(NumberSetting::ListenPort), defaultPort);
        QVERIFY(Welcomes("127.0.0.1", m_fixture->engine.Port()));
    }

    // The server stopped by its own operation while the frame is open: OK writes the edits of
    // interfaces that are no longer live into their stored values, and the next start uses
    // them; nothing is dropped in silence.
    void interfaceEditsOutliveAStopOfTheServer() {
        CServer& server = CServer::GetInstance();
        const unsigned oldPort = m_fixture->engine.Port();
        const unsigned newPort = FreePort();
        // A hand-added interface, to be deleted while the server is stopped.
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kInterfaces);
            Find<QListWidget>(frame, 1035)->setCurrentRow(0);
            SetText(frame, 317, QStringLiteral("127.0.0.2"));
            Click(frame, 1069);
            Ok(frame);
        });
        QTRY_VERIFY_WITH_TIMEOUT(Welcomes("127.0.0.2", oldPort), 20000);
        m_fixture->prompts.calls.clear();
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kInterfaces);
            auto* list = Find<QListWidget>(frame, 1035);
            list->setCurrentItem(list->findItems(QStringLiteral("127.0.0.2"), Qt::MatchExactly)[0]);
            Click(frame, 1071);
            list->setCurrentItem(list->findItems(QStringLiteral("127.0.0.1"), Qt::MatchExactly)[0]);
            SetText(frame, 1000, QString::number(newPort));
            server.StopServer();
            QVERIFY(!server.ServerStarted());
            Ok(frame);
        });
        QVERIFY(m_fixture->prompts.calls.empty());
        const std::string registry = Registry();
        char port[32];
        std::snprintf(port, sizeof port, "\"ListenPort\"=dword:%08x", newPort);
        const size_t subkey = registry.find("Vintrell FTP Server\\127.0.0.1]");
        QVERIFY(subkey != std::string::npos);
        QVERIFY(registry.find(port, subkey) != std::string::npos);
        QVERIFY(registry.find("Vintrell FTP Server\\127.0.0.2]") == std::string::npos);
        QVERIFY(registry.find("127.0.0.2\\n") == std::string::npos);

        QVERIFY(server.StartServer());
        QTRY_VERIFY_WITH_TIMEOUT(Welcomes("127.0.0.1", newPort), 20000);
        QVERIFY(!Welcomes("127.0.0.1", oldPort));
        QVERIFY(!Welcomes("127.0.0.2", oldPort));
    }

    // The on-screen log keeps 1 to 1,000,000 lines; anything else is refused while the
    // screen log is on, and not stored while it is off.
    void theOnscreenLogLengthIsOneToAMillion() {
        const struct {
            const char* text;
            bool accepted;
        } cases[] = {{"0", false}, {"-5", false},     {"abc", false}, {"1000001", false},
                     {"1", true},  {"1000000", true}, {" 300 ", true}};
        int expected = m_fixture->window->UISettings().OnscreenLogLength;
        MainWindowFixture::SetLive(NumberSetting::LogToScreen, 1);
        for (const auto& c : cases) {
            bool refused = false;
            RunFrame([&](QWidget* frame) {
                ShowPage(frame, kLogging);
                SetText(frame, 269, QLatin1String(c.text));
                ShowPage(frame, kGeneral);
                Ok(frame);
                refused = frame->isVisible();
                if (refused) {
                    QCOMPARE(m_fixture->prompts.calls.back().caption,
                             QStringLiteral("Out of bounds error"));
                    QCOMPARE(static_cast<COptionsDlg*>(frame)->CurrentPage(), int{kLogging});
                    Escape(frame);
                }
            });
            QVERIFY2(refused == !c.accepted, c.text);
            if (c.accepted) expected = QString::fromLatin1(c.text).trimmed().toInt();
            QCOMPARE(m_fixture->window->UISettings().OnscreenLogLength, expected);
        }
        // Not in use: a bad length is no refusal and is not stored.
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kLogging);
            Click(frame, 1043);
            QVERIFY(!Find<QWidget>(frame, 269)->isEnabled());
            SetText(frame, 269, QStringLiteral("-5"));
            Ok(frame);
        });
        QCOMPARE(m_fixture->window->UISettings().OnscreenLogLength, expected);
    }

    // A shorter on-screen log takes effect at OK: the oldest lines go at once, the newest
    // stay. Escape, or a longer log, takes none away.
    void aShorterOnscreenLogTakesEffectAtOk() {
        MainWindowFixture::SetLive(NumberSetting::LogToScreen, 1);
        CMainWindow& window = *m_fixture->window;
        const CLogListCtrl* log = window.LogList();
        window.RunCommand(CMainWindow::kClearLog);
        for (int i = 1; i <= 300; ++i) {
            CLogInfoMsg line;
            line.SetConnectionId(1);
            line.SetText("line " + std::to_string(i));
            window.LogLine(line);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log->GetItemCount(), 300, 20000);
        const auto setLength = [this](const char* length, bool ok) {
            RunFrame([&](QWidget* frame) {
                ShowPage(frame, kLogging);
                SetText(frame, 269, QLatin1String(length));
                ok ? Ok(frame) : Escape(frame);
            });
        };
        setLength("100", false);
        QCOMPARE(log->GetItemCount(), 300);

        setLength("100", true);
        QCOMPARE(window.UISettings().OnscreenLogLength, 100);
        QCOMPARE(log->GetItemCount(), 100);
        QCOMPARE(log->GetItemText(0, CLogListCtrl::kMessage), QStringLiteral("line 201"));
        QCOMPARE(log->GetItemText(99, CLogListCtrl::kMessage), QStringLiteral("line 300"));

        setLength("5000", true);
        QCOMPARE(log->GetItemCount(), 100);
    }

    // A number refused names its field and what the field takes: "out of range" alone says
    // neither.
    void anOutOfRangeBoxNamesItsFieldAndWhatItTakes() {
        const struct {
            Page page;
            std::function<void(QWidget*)> spoil;
            const char* says;
            const char* shot = nullptr;  // a screenshot of the box
        } cases[] = {
            {kGeneral,
             [](QWidget* frame) {
                 SetChecked(frame, 1042, true);
                 SetText(frame, 1007, QStringLiteral("0"));
             },
             "Idle Connection Timeout (seconds) takes a whole number from 1 to 4294967."},
            {kLogging, [](QWidget* frame) { SetText(frame, 269, QStringLiteral("0")); },
             "Onscreen log length (lines) takes a whole number from 1 to 1000000."},
            {kInterfaces,
             [](QWidget* frame) {
                 Find<QListWidget>(frame, 1035)->setCurrentRow(0);
                 SetText(frame, 1000, QStringLiteral("70000"));
             },
             "Listening Socket takes a whole number from 1 to 65535.", "port-out-of-range"},
            {kInterfaces,
             [](QWidget* frame) {
                 Find<QListWidget>(frame, 1035)->setCurrentRow(0);
                 SetText(frame, 1001, QStringLiteral("many"));
             },
             "Connection Limit takes a whole number from 0 to 2147483647."},
            {kRemoteAccess,
             [](QWidget* frame) {
                 SetChecked(frame, 215, true);
                 SetText(frame, 224, QStringLiteral("70000"));
             },
             "Port takes a whole number from 1 to 65535."},
            {kAdvanced, [](QWidget* frame) { SetText(frame, 1037, QStringLiteral("15")); },
             "Send (bytes) takes a whole number from 16 to 65536."},
            {kAdvanced,
             [](QWidget* frame) {
                 SetText(frame, 240, QStringLiteral("3000"));
                 SetText(frame, 342, QStringLiteral("2999"));
             },
             "End of the PASV Port Range takes a whole number from 3000 to 65535."},
        };
        for (const auto& c : cases) {
            // What the boxes said, checked once the frame has ended.
            const size_t boxes = m_fixture->prompts.calls.size();
            RunFrame([&](QWidget* frame) {
                ShowPage(frame, c.page);
                c.spoil(frame);
                Ok(frame);
                if (c.shot && m_fixture->prompts.calls.size() > boxes)
                    SavePromptScreenshot(frame, m_fixture->prompts.calls.back(),
                                         QLatin1String(c.shot));
                Escape(frame);
            });
            QCOMPARE(m_fixture->prompts.calls.size(), boxes + 1);
            const FakePrompts::Call& box = m_fixture->prompts.calls.back();
            QCOMPARE(box.caption, QStringLiteral("Out of bounds error"));
            QCOMPARE(box.text, QStringLiteral(
                                   "The data entered for some of the values is out of range.\n\n") +
                                   QLatin1String(c.says));
        }
    }

    // "Add an Interface" and its buttons work only while an item is selected, as its field
    // does; an address field left blank is named in its refusal.
    void addingAnInterfaceNeedsASelectionAndABlankAddressIsNamed() {
        const struct {
            int field;  // 317, or 320 read by OK in the PASV address mode
            const char* typed;
            const char* says;
        } cases[] = {
            {317, "",
             "\"Add an Interface\" is empty: type an address, four numbers from 0 to 255 "
             "separated by dots."},
            {317, "   ",
             "\"Add an Interface\" is empty: type an address, four numbers from 0 to 255 "
             "separated by dots."},
            {317, "foo",
             "foo is not a valid address: an address is four numbers from 0 to 255 separated by "
             "dots."},
            {320, "",
             "The PASV address is empty: type an address, four numbers from 0 to 255 separated "
             "by dots."},
        };
        // What the page showed, checked once the frame has ended.
        QList<bool> enabledBefore, enabledAfter;
        int listed = 0, listedAfter = 0;
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kInterfaces);
            auto* list = Find<QListWidget>(frame, 1035);
            listed = list->count();
            for (int id : {317, 1069, 1071}) enabledBefore << Find<QWidget>(frame, id)->isEnabled();
            list->setCurrentRow(0);
            for (int id : {317, 1069, 1071}) enabledAfter << Find<QWidget>(frame, id)->isEnabled();
            for (const auto& c : cases) {
                const size_t boxes = m_fixture->prompts.calls.size();
                SetText(frame, c.field, QLatin1String(c.typed));
                if (c.field == 320) {
                    Click(frame, 32806);
                    Ok(frame);
                } else {
                    Click(frame, 1069);
                }
                if (boxes == 0 && m_fixture->prompts.calls.size() > boxes)
                    SavePromptScreenshot(frame, m_fixture->prompts.calls.back(),
                                         QStringLiteral("add-interface-blank"));
            }
            listedAfter = list->count();
            Escape(frame);
        });
        QCOMPARE(enabledBefore, QList<bool>({false, false, false}));
        QCOMPARE(enabledAfter, QList<bool>({true, true, true}));
        QCOMPARE(listedAfter, listed);
        QCOMPARE(m_fixture->prompts.calls.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            QCOMPARE(m_fixture->prompts.calls[i].caption, QStringLiteral("Invalid Address"));
            QCOMPARE(m_fixture->prompts.calls[i].text, QLatin1String(cases[i].says));
        }
    }

    // Every refusal of OK shows its page and field before its box, whatever page is shown.
    void aRefusalShowsItsPageAndFieldBeforeItsBox() {
        const struct {
            Page page;
            int field;
            std::function<void(QWidget*)> spoil;
            const char* caption;
        } cases[] = {
            {kGeneral, 1007,
             [](QWidget* frame) {
                 SetChecked(frame, 1042, true);
                 SetText(frame, 1007, QStringLiteral("0"));
             },
             "Out of bounds error"},
            {kLogging, 269, [](QWidget* frame) { SetText(frame, 269, QStringLiteral("0")); },
             "Out of bounds error"},
            {kInterfaces, 1000,
             [](QWidget* frame) {
                 Find<QListWidget>(frame, 1035)->setCurrentRow(0);
                 SetText(frame, 1000, QStringLiteral("70000"));
             },
             "Out of bounds error"},
            {kInterfaces, 320,
             [](QWidget* frame) {
                 Find<QListWidget>(frame, 1035)->setCurrentRow(0);
                 Click(frame, 32806);
                 SetText(frame, 320, QStringLiteral("router"));
             },
             "Invalid Address"},
            {kRemoteAccess, 294, [](QWidget* frame) { SetChecked(frame, 215, true); },
             "Remote Access"},
            {kMessages, 1002,
             [](QWidget* frame) {
                 QString many;
                 for (int i = 0; i < 5000; ++i) many += QStringLiteral("z\n");
                 Find<QPlainTextEdit>(frame, 1002)->setPlainText(many);
             },
             "Unable to save Message!"},
            {kAdvanced, 342, [](QWidget* frame) { SetText(frame, 342, QStringLiteral("1000")); },
             "Out of bounds error"},
        };
        MainWindowFixture::SetLive(NumberSetting::LogToScreen, 1);
        for (const auto& c : cases) {
            int pageAtBox = -1;
            QWidget* focusAtBox = nullptr;
            RunFrame([&](QWidget* frame) {
                auto* options = static_cast<COptionsDlg*>(frame);
                ShowPage(frame, c.page);
                c.spoil(frame);
                ShowPage(frame, c.page == kAdvanced ? kGeneral : kAdvanced);
                m_fixture->prompts.onPrompt = [&](const FakePrompts::Call&) {
                    pageAtBox = options->CurrentPage();
                    focusAtBox = frame->focusWidget();
                };
                Ok(frame);
                m_fixture->prompts.onPrompt = nullptr;
                QVERIFY(frame->isVisible());
                QCOMPARE(m_fixture->prompts.calls.back().caption, QLatin1String(c.caption));
                QCOMPARE(pageAtBox, int{c.page});
                QCOMPARE(focusAtBox, Find<QWidget>(frame, c.field));
                QCOMPARE(options->CurrentPage(), int{c.page});
                Escape(frame);
            });
        }
    }

    // Every page fills the frame's page area and grows with the frame; the Interfaces page
    // keeps its place when its PASV mode changes; the certificate path shows its end.
    void pagesFillTheFrameAndGrowWithIt() {
        const QString path = QStringLiteral(
            "/srv/vintrell/a/rather/long/folder/of/the/"
            "administrator/certificates/server.pem");
        MainWindowFixture::SetLive(NumberSetting::AllowSSL, 0);
        {
            std::lock_guard lock(SettingsLock());
            CRegistrySettings::GetInstance().Set(TextSetting::ServerCertificate,
                                                 path.toStdString());
        }
        const Page pages[] = {kGeneral,      kLogging,  kInterfaces, kSecurity,
                              kRemoteAccess, kMessages, kMisc,       kAdvanced};
        const char* const shots[] = {"general",       "logging",  "interfaces",    "security",
                                     "remote-access", "messages", "miscellaneous", "advanced"};
        RunFrame([&](QWidget* frame) {
            const QSize grown(240, 160);
            for (const QSize extra : {QSize(0, 0), grown}) {
                QVERIFY(ResizeWindow(frame, frame->minimumSize() + extra));
                const auto* ok = Find<QWidget>(frame, COptionsDlg::kOkId);
                QRect area;
                for (const Page page : pages) {
                    ShowPage(frame, page);
                    const QWidget* shown = Find<QWidget>(frame, kDialogIds[page]);
                    // Where it lies in the frame (the pages sit in a view of their own).
                    const QRect place(shown->mapTo(frame, QPoint(0, 0)), shown->size());
                    if (area.isNull()) area = place;
                    QCOMPARE(place, area);
                    const QString name =
                        QLatin1String(shots[page]) +
                        (extra.isEmpty() ? QString() : QStringLiteral("-enlarged"));
                    if (!extra.isEmpty()) SaveScreenshot(frame, name);
                }
                // To the frame's right margin, and just above the buttons.
                QCOMPARE(frame->width() - area.right() - 1, 6);
                QCOMPARE(ok->y() - area.bottom() - 1, COptionsDlg::kPageButtonGap);

                ShowPage(frame, kMessages);
                const auto* message = Find<QWidget>(frame, 1001);
                QVERIFY(message->width() > (extra.isEmpty() ? 249 : 250 + grown.width() / 2 - 20));

                ShowPage(frame, kSecurity);
                auto* certificate = Find<QLineEdit>(frame, 295);
                QCOMPARE(certificate->text(), path);
                QCOMPARE(certificate->toolTip(), path);
                QCOMPARE(certificate->cursorPosition(), static_cast<int>(path.size()));
                if (extra.isEmpty()) SaveScreenshot(frame, QStringLiteral("security-long-path"));

                ShowPage(frame, kInterfaces);
                Find<QListWidget>(frame, 1035)->setCurrentRow(0);
                const auto places = [&] {
                    QList<QRect> rects;
                    for (int id : {1035, 1000, 32807, 317, 1071})
                        rects << Find<QWidget>(frame, id)->geometry();
                    return rects;
                };
                const QList<QRect> before = places();
                const char* const modes[] = {"interfaces-mode-0", "interfaces-mode-1",
                                             "interfaces-mode-2"};
                for (const int radio : {32806, 32807, 32805}) {
                    Click(frame, radio);
                    QCOMPARE(places(), before);
                    const int mode = radio == 32805 ? 0 : radio - 32805;
                    SaveScreenshot(frame, QLatin1String(modes[mode]) +
                                              (extra.isEmpty() ? QStringLiteral("-default")
                                                               : QStringLiteral("-enlarged")));
                }
            }
            Escape(frame);
        });
    }

    void remoteAccessAnswersOnItsPort() {
        const unsigned port = FreePort();
        const auto setPassword = [](QWidget* frame, const QString& password) {
            WhenModalShown([password](QWidget* popup) {
                Find<QLineEdit>(popup, 232)->setText(password);
                Find<QLineEdit>(popup, 225)->setText(password);
                QTest::mouseClick(Find<QWidget>(popup, 1), Qt::LeftButton);
            });
            Click(frame, 294);
        };
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kRemoteAccess);
            QVERIFY(!Find<QWidget>(frame, 224)->isEnabled());
            Click(frame, 215);
            QVERIFY(Find<QWidget>(frame, 224)->isEnabled());
            Click(frame, 241);
            SetText(frame, 224, QString::number(port));
            SetText(frame, 226, QStringLiteral("Admin"));
            // No password yet: refused.
            Ok(frame);
            QVERIFY(frame->isVisible());
            setPassword(frame, QString());
            QCOMPARE(m_fixture->prompts.calls.back().caption, QStringLiteral("Set New Password"));
            setPassword(frame, QStringLiteral("s3cret pass"));
            Ok(frame);
        });
        QCOMPARE(Stored().GetSOAPPassword(), *ComputeSha1("s3cret pass"));
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        const std::string curl = "curl -sS --max-time 20 -o /dev/null -w %{http_code} ";
        const std::string signedIn = curl + "-u 'Admin:s3cret pass' " + url;
        QTRY_COMPARE_WITH_TIMEOUT(Run(signedIn).second, std::string("200"), 20000);
        QCOMPARE(Run(curl + "-u Admin:wrong " + url).second, std::string("401"));

        const unsigned newPort = FreePort();
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kRemoteAccess);
            SetText(frame, 224, QString::number(newPort));
            Ok(frame);
        });
        QTRY_COMPARE_WITH_TIMEOUT(
            Run(curl + "-u 'Admin:s3cret pass' http://127.0.0.1:" + std::to_string(newPort) + "/")
                .second,
            std::string("200"), 20000);
        QVERIFY(Run(curl + "-u 'Admin:s3cret pass' " + url).first != 0);
    }

    void securityTurnsTlsOnWithoutARestart() {
        const unsigned port = m_fixture->engine.Port();
        const std::filesystem::path certificate = m_fixture->Home() / "picked.pem";
        QVERIFY(CreateSelfSignedCertificate(certificate.c_str(), certificate.c_str(), "key pw",
                                            2048, 1, "localhost", nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr));
        QVERIFY(FtpList("127.0.0.1", port, "--ssl-reqd -k").first != 0);
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kSecurity);
            QVERIFY(!Find<QWidget>(frame, 295)->isEnabled());
            // No usable file yet: the note, and the box stays checked.
            Click(frame, 297);
            QCOMPARE(m_fixture->prompts.calls.back().caption,
                     QStringLiteral("No certificate selected"));
            QVERIFY(Find<QCheckBox>(frame, 297)->isChecked());
            for (int id : {295, 285, 300, 298}) QVERIFY(Find<QWidget>(frame, id)->isEnabled());
            QVERIFY(!Find<QWidget>(frame, 296)->isEnabled());
            m_fixture->prompts.paths = {QString::fromStdString(certificate.string())};
            Click(frame, 285);
            // One list of patterns: the entry names them once.
            QCOMPARE(QtFilterText(m_fixture->prompts.calls.back().filters),
                     QStringLiteral("Certificates (*.p12 *.pem *.crt)"));
            QCOMPARE(Find<QLineEdit>(frame, 295)->text(),
                     QString::fromStdString(certificate.string()));
            Click(frame, 300);
            QVERIFY(Find<QWidget>(frame, 296)->isEnabled());
            SetText(frame, 296, QStringLiteral("key pw"));
            Ok(frame);
        });
        const CRegistrySettings stored = Stored();
        QCOMPARE(stored.Get(NumberSetting::AllowSSL), 1u);
        QCOMPARE(stored.Get(TextSetting::ServerCertificate), certificate.string());
        QCOMPARE(stored.Get(TextSetting::ServerPrivateKey), certificate.string());
        QCOMPARE(stored.Get(TextSetting::ServerCertificatePassword), std::string("key pw"));
        // The running server takes TLS at once.
        const std::string listing = FtpList("127.0.0.1", port, "--ssl-reqd -k").second;
        QVERIFY2(listing.find("files") != std::string::npos, listing.c_str());

        // The password is never shown back, and stays unless retyped or unchecked.
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kSecurity);
            QVERIFY(Find<QLineEdit>(frame, 296)->text().isEmpty());
            QVERIFY(Find<QCheckBox>(frame, 300)->isChecked());
            Ok(frame);
        });
        QCOMPARE(Stored().Get(TextSetting::ServerCertificatePassword), std::string("key pw"));
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kSecurity);
            Click(frame, 300);
            Ok(frame);
        });
        QCOMPARE(Stored().Get(TextSetting::ServerCertificatePassword), std::string());
    }

    void aCreatedCertificateServesTlsWithoutARestart() {
        const unsigned port = m_fixture->engine.Port();
        const std::filesystem::path made = DefaultCertificatePath();
        const auto create = [](QWidget* frame) {
            WhenModalShown([](QWidget* popup) {
                Find<QLineEdit>(popup, 301)->setText(QStringLiteral("localhost"));
                QTest::mouseClick(Find<QWidget>(popup, 1), Qt::LeftButton);
            });
            Click(frame, 298);
        };
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kSecurity);
            Click(frame, 297);
            QCOMPARE(m_fixture->prompts.calls.back().caption,
                     QStringLiteral("No certificate selected"));
            create(frame);
            QCOMPARE(m_fixture->prompts.calls.back().caption,
                     QStringLiteral("Certificate created"));
            QCOMPARE(Find<QLineEdit>(frame, 295)->text(), QString::fromStdString(made.string()));
            // The file exists at once, for the owner alone.
            QVERIFY(std::filesystem::exists(made));
            QCOMPARE(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            Ok(frame);
        });
        const std::string listing = FtpList("127.0.0.1", port, "--ssl-reqd -k").second;
        QVERIFY2(listing.find("files") != std::string::npos, listing.c_str());

        // Made again: asked first, and "No" replaces nothing.
        const std::string before = ReadFileBytes(made);
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kSecurity);
            m_fixture->prompts.answers = {PromptAnswer::No};
            Click(frame, 298);
            QCOMPARE(m_fixture->prompts.calls.back().caption,
                     QStringLiteral("WARNING: Certificate already exists"));
            Escape(frame);
        });
        QCOMPARE(ReadFileBytes(made), before);
    }

    void cutsKeepWholeCharacters() {
        const std::string e = "\xC3\xA9";  // é, two bytes
        const struct {
            std::string text;
            size_t maxBytes;
            std::string cut;
        } cases[] = {{"abc", 3, "abc"},     {"abcd", 3, "abc"}, {"a" + e, 2, "a"},
                     {"a" + e, 3, "a" + e}, {e + e, 3, e},      {"", 0, ""}};
        for (const auto& c : cases) QCOMPARE(CutUtf8(c.text, c.maxBytes), c.cut);
        // A message line of 128 two-byte characters keeps 127 of them (254 bytes).
        QString accents(128, QChar(0xE9));
        RunFrame([&](QWidget* frame) {
            ShowPage(frame, kMessages);
            Find<QPlainTextEdit>(frame, 1002)->setPlainText(accents);
            Ok(frame);
        });
        std::string kept;
        for (int i = 0; i < 127; ++i) kept += e;
        QCOMPARE(Stored().Get(TextSetting::GoodbyeMsg), "221 " + kept + "\r\n");
    }

    void theServiceFlagInstallsTheUnit() {
        const std::filesystem::path units = m_fixture->Home() / "units";
        std::filesystem::create_directories(units);
        setenv("VINTRELL_SYSTEMD_UNIT_DIR", units.c_str(), 1);
        setenv("VINTRELL_SYSTEMCTL", "", 1);
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kAdvanced);
            QVERIFY(!Find<QCheckBox>(frame, 213)->isChecked());
            Click(frame, 213);
            Ok(frame);
        });
        QVERIFY(std::filesystem::exists(units / "vintrell.service"));
        RunFrame([](QWidget* frame) {
            ShowPage(frame, kAdvanced);
            QVERIFY(Find<QCheckBox>(frame, 213)->isChecked());
            Escape(frame);
        });
        unsetenv("VINTRELL_SYSTEMD_UNIT_DIR");
        unsetenv("VINTRELL_SYSTEMCTL");
    }

    void okTwiceKeepsTheWindowWhereItIs() {
        CMainWindow& window = *m_fixture->window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.move(40, 50);
        // A window manager frames the window in its own time, and the frame's corner may move
        // then: the place to keep is where it settles.
        QPoint settled = window.frameGeometry().topLeft();
        const auto stillFor = [&](int ms) {
            QTest::qWait(ms);
            return std::exchange(settled, window.frameGeometry().topLeft()) == settled;
        };
        QVERIFY(QTest::qWaitFor([&] { return stillFor(500); }, 20000));
        for (int i = 0; i < 2; ++i) RunFrame([](QWidget* frame) { Ok(frame); });
        const CUISettings& ui = window.UISettings();
        QCOMPARE(QPoint(ui.x, ui.y), window.frameGeometry().topLeft());
        QCOMPARE(window.frameGeometry().topLeft(), settled);
    }

private:
    // The main window's "Server Manager" command with act on the frame.
    void RunFrame(const std::function<void(QWidget*)>& act) {
        WhileModal(act, [this] {
            m_fixture->window->RunCommand(CMainWindow::kServerManager);
            return 0;
        });
    }
    std::string Registry() const { return ReadFileBytes(m_fixture->Home() / "registry.reg"); }
    // registry.reg once the listener has written the subkey of every interface it found at
    // the start (in its own time).
    std::string SettledRegistry() const {
        std::string text = Registry();
        const auto settled = [&] {
            std::vector<CInterfaceMsg> interfaces;
            CServer::GetInstance().GetInterfaceList(interfaces);
            for (const CInterfaceMsg& record : interfaces)
                if (text.find("\\" + record.GetAddress().ToString() + "]") == std::string::npos)
                    return false;
            QTest::qWait(200);
            const std::string again = Registry();
            return std::exchange(text, again) == again;
        };
        [[maybe_unused]] const bool done = QTest::qWaitFor(settled, 10000);
        return text;
    }

    std::unique_ptr<MainWindowFixture> m_fixture;
    QString m_lockedInBox;
};

VINTRELL_GUI_TEST_MAIN(ServerManagerTest)
#include "ServerManagerTest.moc"
