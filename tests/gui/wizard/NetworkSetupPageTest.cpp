// The wizard's Network Setup page: the private-network hint, the question each time the page
// is shown, the WAN probe on its worker against web services on loopback (only a usable
// unicast address counts), and a probe that waits while the server keeps serving, stopped by
// Cancel, Escape, the close box, another page or the page's end.

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <memory>
#include <optional>

#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/wizard/StartWizardDlg2.h"
#include "tests/gui/support/Clients.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/FreePort.h"

using namespace std::chrono_literals;

namespace {

// The question, caption and failure text are compared exactly, line breaks included, against what
// the page passes to the prompt service and writes to its result field.
const QString kQuestion = QStringLiteral(
    "Vintrell FTP Server will now attempt to determine the IP address\nof this machine on the "
    "Internet. To do this, the application\nwill have to query an external site. Vintrell FTP "
    "Server\ndoes not exchange ANY information with this site.\n\nAllow WAN IP "
    "auto-detection?");
const QString kCaption = QStringLiteral("Continue with WAN IP auto-detection");
const QString kUnable = QStringLiteral("Unable to detect WAN address.");
// The head carries no Content-Length, so under HTTP/1.1 with Connection: close the body runs until
// the fake service closes the connection.
const std::string kHeaders = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// Limits far above what a loopback exchange needs, and far below the probe's defaults, so
// that a stop that fails shows as a failed wait, not as a hung test.
WANProbeOptions Service(const std::string& host) {
    // Both limits are 15 s, below WaitForProbeEnd's 30 s wait, so a probe that keeps its own
    // limits always ends inside that wait.
    return {.serviceHost = host, .stepTimeout = 15s, .totalTimeout = 15s};
}

// A service that a silent one holds: the probe waits far longer than any test takes on a
// loaded machine, so only leaving the page ends it.
WANProbeOptions PatientService(const std::string& host) {
    return {.serviceHost = host, .stepTimeout = 600s, .totalTimeout = 600s};
}

// A service host setting where nobody listens: the connection is refused.
std::string ClosedPort() { return "127.0.0.1:" + std::to_string(FreePort()); }

// A service answering body, or none (a closed port) for an empty body.
struct OptionalService {
    explicit OptionalService(const QString& body) {
        if (!body.isEmpty())
            service.emplace(std::vector<std::string>{kHeaders + body.toStdString()});
    }
    std::string HostSetting() const { return service ? service->HostSetting() : closedPort; }

    std::optional<FakeWebService> service;
    // closedPort is chosen even when a service exists, but HostSetting only returns it when
    // `service` is empty.
    std::string closedPort = ClosedPort();
};

// Controls are found by the object name "c" followed by their id, the same scheme that gives the
// page its "c271". The result of findChild is dereferenced directly, so the id must name an
// existing line edit.
QString Text(QWidget* page, int id) {
    return page->findChild<QLineEdit*>(QStringLiteral("c%1").arg(id))->text();
}

QPushButton* Button(QWidget* frame, int id) {
    return frame->findChild<QPushButton*>(QStringLiteral("c%1").arg(id));
}

// qWaitFor keeps processing Qt events while it polls, which the probe needs because its answer
// reaches the page through the GUI thread's loop. It returns false after 30 s.
bool WaitForProbeEnd(const CStartWizardDlg2& page) {
    return QTest::qWaitFor([&] { return !page.IsProbing(); }, 30000);
}

// The frame the wizard runs the page in, between two empty pages.
struct WizardFrame {
    // The network page sits at index 1, so Next from the first page shows it, Back and then Next
    // show it again, and ShowPage(0) leaves it.
    explicit WizardFrame(CStartWizardDlg2& network) : frame(nullptr, COptionsDlg::kDialogId, true) {
        frame.SetTitle(QStringLiteral("Getting Started Wizard"));
        frame.AddPage(QStringLiteral("User Creation"), 335, &users);
        frame.AddPage(QStringLiteral("Network Setup"), 338, &network);
        frame.AddPage(QStringLiteral("Security"), 345, &security);
    }

    // users and security are declared before frame, so they are built before it and destroyed
    // after it. The network page belongs to the caller and must outlive the WizardFrame.
    CEmbeddedDlg users{261};
    CEmbeddedDlg security{348};
    COptionsDlg frame;
};

// Connects with Python's ftplib on a worker thread, while this thread spins Qt's loop (which
// drives the server): true when the greeting was a 220.
bool ServerGreets(unsigned port) {
    // The script exits 0 only for a 220 greeting and 3 for any other greeting. A refused or
    // timed-out connection raises an uncaught exception, which gives Python's nonzero exit status.
    static const char kScript[] = R"(
import ftplib, sys
welcome = ftplib.FTP().connect("127.0.0.1", int(sys.argv[1]), timeout=20)
sys.exit(0 if welcome.startswith("220") else 3)
)";
    // The port goes to the script as argv[1], and only exit status 0 counts as a greeting.
    return RunWhileSpinning([&] { return RunPythonClient(kScript, {std::to_string(port)}); }) == 0;
}

}  // namespace

class NetworkSetupPageTest : public QObject {
    Q_OBJECT

private slots:
    void theHintSaysWhetherAHostAddressIsPrivate_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("hint");
        const QString privateHint = QStringLiteral("You appear to be on a private network");
        const QString askHint = QStringLiteral("Is this machine on a private network? If so...");
        QTest::newRow("10/8") << QStringList{QStringLiteral("10.1.2.3")} << privateHint;
        QTest::newRow("public") << QStringList{QStringLiteral("203.0.113.5")} << askHint;
        QTest::newRow("loopback and 192.168/16")
            << QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("192.168.1.4")}
            << privateHint;
        QTest::newRow("next to 172.16/12")
            << QStringList{QStringLiteral("172.15.255.1"), QStringLiteral("172.32.0.1")} << askHint;
        QTest::newRow("no address") << QStringList{} << askHint;
    }

    void theHintSaysWhetherAHostAddressIsPrivate() {
        QFETCH(QStringList, addresses);
        QFETCH(QString, hint);
        std::vector<CIPAddress> hostAddresses;
        for (const QString& address : addresses) hostAddresses.emplace_back(address.toStdString());
        // Built with empty probe options: EnsureInitialized alone must not ask or probe, so the
        // WAN result stays empty.
        CStartWizardDlg2 page(hostAddresses, {}, {});
        page.EnsureInitialized();
        QCOMPARE(Text(&page, CStartWizardDlg2::kNetworkHint), hint);
        QCOMPARE(Text(&page, CStartWizardDlg2::kWanResult), QString());
    }

    void onlyAUsableAddressFromTheServicesIsDetected_data() {
        QTest::addColumn<QString>("xmlAnswer");  // empty: the connection is refused
        QTest::addColumn<QString>("htmlAnswer");
        QTest::addColumn<QString>("detected");  // empty: nothing
        const QString html = QStringLiteral("<body>Current IP Address: 198.51.100.9</body>");
        // The xml service is tried first. An address it returns that is out of range, loopback,
        // this-network, multicast, link-local or broadcast counts as nothing. As the "xml
        // loopback, html answers" row shows, an unusable address falls through to the html service
        // just as a refused connection does.
        QTest::newRow("xml address") << "<ip>203.0.113.7</ip>" << QString() << "203.0.113.7";
        QTest::newRow("out of range") << "<ip>999.1.1.1</ip>" << QString() << QString();
        QTest::newRow("loopback") << "<ip>127.0.0.1</ip>" << QString() << QString();
        QTest::newRow("this network") << "<ip>0.1.2.3</ip>" << QString() << QString();
        QTest::newRow("multicast") << "<ip>224.0.0.1</ip>" << QString() << QString();
        QTest::newRow("link-local") << "<ip>169.254.1.1</ip>" << QString() << QString();
        QTest::newRow("broadcast") << "<ip>255.255.255.255</ip>" << QString() << QString();
        QTest::newRow("both refused") << QString() << QString() << QString();
        QTest::newRow("xml refused, html answers") << QString() << html << "198.51.100.9";
        QTest::newRow("xml loopback, html answers")
            << "<ip>127.0.0.1</ip>" << html << "198.51.100.9";
        QTest::newRow("xml wins over html") << "<ip>203.0.113.7</ip>" << html << "203.0.113.7";
    }

    void onlyAUsableAddressFromTheServicesIsDetected() {
        QFETCH(QString, xmlAnswer);
        QFETCH(QString, htmlAnswer);
        QFETCH(QString, detected);
        OptionalService xml(xmlAnswer);
        OptionalService html(htmlAnswer);
        FakePrompts prompts;
        prompts.answers = {PromptAnswer::Yes};
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        // The first probe options go to the xml service and the second to the html one, which the
        // "GET /xml/ " request check elsewhere bears out.
        CStartWizardDlg2 page({}, Service(xml.HostSetting()), Service(html.HostSetting()));
        page.EnsureInitialized();
        // OnSetActive asks the question, which the fake prompts answer Yes, and starts the probe.
        page.OnSetActive();
        // The answer comes through the GUI thread's loop, never before.
        QVERIFY(page.IsProbing());
        QVERIFY(WaitForProbeEnd(page));
        QCOMPARE(Text(&page, CStartWizardDlg2::kWanResult),
                 detected.isEmpty() ? kUnable : QStringLiteral("WAN IP Detected: ") + detected);
        // value_or maps "nothing detected" to a default address, so the rows' empty expectation
        // requires a default CIPAddress to print as empty text.
        QCOMPARE(
            QString::fromStdString(page.DetectedWanAddress().value_or(CIPAddress()).ToString()),
            detected);
        // The wait cursor set while probing must be gone once the probe has ended.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // No, Yes with an address, No again (kept), then Yes with a failure (cleared): the
    // question comes each time the frame shows the page.
    void eachShowingAsksAndAFailedProbeClearsTheAddress() {
        // Held in an optional so that reset() can close its port before the fourth showing.
        std::optional<FakeWebService> xml(
            std::in_place, std::vector<std::string>{kHeaders + "<ip>203.0.113.7</ip>"});
        const std::string xmlHost = xml->HostSetting();
        FakePrompts prompts;
        // The four answers are used up in order, one for each time the frame shows the page.
        prompts.answers = {PromptAnswer::No, PromptAnswer::Yes, PromptAnswer::No,
                           PromptAnswer::Yes};
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        // The html side is a closed port, so only the xml service can produce an address. Once xml
        // is reset, both sides are refused.
        CStartWizardDlg2 page({CIPAddress("192.168.1.4")}, Service(xmlHost), Service(ClosedPort()));
        WizardFrame wizard(page);
        // Back shows page 0 and Next returns to the network page, which counts as a new showing
        // and asks again.
        auto showAgain = [&](QWidget* dialog) {
            QTest::mouseClick(Button(dialog, COptionsDlg::kBackId), Qt::LeftButton);
            QTest::mouseClick(Button(dialog, COptionsDlg::kNextId), Qt::LeftButton);
        };
        const int result = WhileModal(
            [&](QWidget* dialog) {
                QVERIFY(prompts.calls.empty());
                // Next from User Creation is the first showing. The No given there starts no probe
                // and leaves the result empty.
                QTest::mouseClick(Button(dialog, COptionsDlg::kNextId), Qt::LeftButton);
                QCOMPARE(prompts.calls.size(), size_t{1});
                QCOMPARE(prompts.calls[0].text, kQuestion);
                QCOMPARE(prompts.calls[0].caption, kCaption);
                QCOMPARE(prompts.calls[0].buttons, PromptButtons::YesNoDefaultNo);
                QVERIFY(!page.IsProbing());
                QCOMPARE(Text(&page, CStartWizardDlg2::kWanResult), QString());
                QVERIFY(!page.DetectedWanAddress());
                SaveScreenshot(dialog, QStringLiteral("network-setup-before-probe"));

                showAgain(dialog);
                QVERIFY(WaitForProbeEnd(page));
                const QString found = QStringLiteral("WAN IP Detected: 203.0.113.7");
                QCOMPARE(Text(&page, CStartWizardDlg2::kWanResult), found);
                QVERIFY(page.DetectedWanAddress() == CIPAddress("203.0.113.7"));
                SaveScreenshot(dialog, QStringLiteral("network-setup-detected"));

                // The No on this third showing keeps the earlier address: declining does not clear
                // it, and only a failed probe does.
                showAgain(dialog);
                QVERIFY(!page.IsProbing());
                QCOMPARE(Text(&page, CStartWizardDlg2::kWanResult), found);
                QVERIFY(page.DetectedWanAddress() == CIPAddress("203.0.113.7"));

                xml.reset();  // its port is closed now
                showAgain(dialog);
                QVERIFY(WaitForProbeEnd(page));
                QCOMPARE(Text(&page, CStartWizardDlg2::kWanResult), kUnable);
                QVERIFY(!page.DetectedWanAddress());
                SaveScreenshot(dialog, QStringLiteral("network-setup-not-detected"));
                QCOMPARE(prompts.calls.size(), size_t{4});
                QTest::mouseClick(Button(dialog, COptionsDlg::kCancelId), Qt::LeftButton);
            },
            [&] { return wizard.frame.DoModal(); });
        QCOMPARE(result, 0);
    }

    // The question in Qt's own box: Enter, as an administrator going through the wizard
    // with the keyboard presses it, answers No and queries nothing outside.
    void enterOnTheQuestionAnswersNoAndQueriesNothing() {
        // No ScopedGuiServices is installed here, so the question goes to a real QMessageBox.
        FakeWebService xml({kHeaders + "<ip>203.0.113.7</ip>"});
        CStartWizardDlg2 page({CIPAddress("192.168.1.4")}, Service(xml.HostSetting()),
                              Service(ClosedPort()));
        WizardFrame wizard(page);
        QString defaultText;
        const int result = WhileModal(
            [&](QWidget* dialog) {
                // The handler is registered before Next is clicked, because the click opens the
                // box modally and does not return until it closes.
                WhenModalShown([&](QWidget* box) {
                    QVERIFY(QTest::qWaitForWindowActive(box));
                    auto* question = qobject_cast<QMessageBox*>(box);
                    QVERIFY(question);
                    QCOMPARE(question->windowTitle(), kCaption);
                    // Focus rests on the default button, so Return presses it. With its mnemonic
                    // ampersand removed, its text must read "No", matching YesNoDefaultNo.
                    QCOMPARE(question->focusWidget(), question->defaultButton());
                    defaultText = question->defaultButton()->text().remove(QLatin1Char('&'));
                    SaveScreenshot(box, QStringLiteral("network-setup-question"));
                    QTest::keyClick(box->focusWidget(), Qt::Key_Return);
                });
                QTest::mouseClick(Button(dialog, COptionsDlg::kNextId), Qt::LeftButton);
                QVERIFY(!page.IsProbing());
                QCOMPARE(Text(&page, CStartWizardDlg2::kWanResult), QString());
                QVERIFY(!page.DetectedWanAddress());
                QTest::mouseClick(Button(dialog, COptionsDlg::kCancelId), Qt::LeftButton);
            },
            [&] { return wizard.frame.DoModal(); });
        QCOMPARE(result, 0);
        // Checked only after the frame has closed, because defaultText is filled inside the box
        // handler.
        QCOMPARE(defaultText, QStringLiteral("No"));
    }

    void thePageShowsItsTextsAndChecklist() {
        CStartWizardDlg2 page({}, {}, {});
        page.EnsureInitialized();
        // "c271" follows the same "c" plus id naming that Text and Button rely on.
        QCOMPARE(page.objectName(), QStringLiteral("c271"));
        QStringList texts;
        for (const QLabel* label : page.findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts << label->text();
        // Each text must equal some label's whole text. The order of the labels is not checked.
        for (const char* text :
             {"Vintrell FTP Server should be ready to go without any further configuration. "
              "However, you may need to adjust your network settings to allow Vintrell to work "
              "properly through your network.",
              "Please review the checklist below for possible changes that may need to be made "
              "to your router and/or firewall configuration.",
              " Checklist:", "If you are running behind a firewall...",
              "Have you forwarded port 21 to this machine?",
              "Have you opened up port 20 on this machine for outgoing connections?",
              "Have you opened up the appropriate incoming ports for passive FTP?"})
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
        // One icon in front of each of the four items.
        int icons = 0;
        // Only labels that carry a pixmap are counted, so text labels do not add to the four.
        for (const QLabel* label : page.findChildren<QLabel*>())
            if (!label->pixmap().isNull()) ++icons;
        QCOMPARE(icons, 4);
        QCOMPARE(page.findChild<QGroupBox*>()->title(), QStringLiteral("Network Configuration"));
        for (int id : {CStartWizardDlg2::kNetworkHint, CStartWizardDlg2::kWanResult})
            QVERIFY(page.findChild<QLineEdit*>(QStringLiteral("c%1").arg(id))->isReadOnly());
    }

    // Four ways of leaving a waiting probe. The page's end is covered by
    // aPageDestroyedMidProbeStopsIt.
    void whileAProbeWaitsTheServerServesAndLeavingStopsIt_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << QStringLiteral("Cancel");
        QTest::newRow("Escape") << QStringLiteral("Escape");
        QTest::newRow("close box") << QStringLiteral("close box");
        QTest::newRow("another page shown") << QStringLiteral("another page");
    }

    void whileAProbeWaitsTheServerServesAndLeavingStopsIt() {
        QFETCH(QString, how);
        // A real FTP server on loopback, driven by the GUI thread's loop, shows whether that loop
        // keeps running during a probe.
        CEngineFixture engine;
        QVERIFY(engine.Start());
        QVERIFY(engine.WaitUntilListening(QStringLiteral("127.0.0.1")));
        // The silent service takes the request but never answers. With PatientService the probe
        // would wait up to 600 s, so only leaving the page can end it within the test.
        FakeWebService silent({}, /*silent=*/true);
        FakePrompts prompts;
        prompts.answers = {PromptAnswer::Yes};
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        CStartWizardDlg2 page({}, PatientService(silent.HostSetting()), Service(ClosedPort()));
        WizardFrame wizard(page);
        const int result = WhileModal(
            [&](QWidget* dialog) {
                QTest::mouseClick(Button(dialog, COptionsDlg::kNextId), Qt::LeftButton);
                // The first request is the xml one, which shows the probe is now waiting on its
                // first step.
                QVERIFY(silent.Request().starts_with("GET /xml/ "));
                QVERIFY(page.IsProbing());
                // Back, Next and the page list "c9980" are disabled during the probe, so the test
                // leaves through Cancel, Escape, the close box or a direct ShowPage.
                for (int id : {COptionsDlg::kBackId, COptionsDlg::kNextId})
                    QVERIFY(!Button(dialog, id)->isEnabled());
                QVERIFY(!dialog->findChild<QListWidget*>(QStringLiteral("c9980"))->isEnabled());
                QVERIFY(Button(dialog, COptionsDlg::kCancelId)->isEnabled());
                QVERIFY(QApplication::overrideCursor());
                QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

                // The GUI thread is free: timers fire and the server it drives greets.
                QTimer timer;
                int ticks = 0;
                connect(&timer, &QTimer::timeout, [&] { ++ticks; });
                // A 1 ms timer that fires three times within 10 s shows the probe is not blocking
                // the event loop.
                timer.start(1);
                QVERIFY(QTest::qWaitFor([&] { return ticks >= 3; }, 10000));
                // ServerGreets spins the loop itself, so the server can greet only while the probe
                // leaves the GUI thread free.
                QVERIFY(ServerGreets(engine.Port()));
                QVERIFY(page.IsProbing());
                if (how == QStringLiteral("Cancel")) {
                    SaveScreenshot(dialog, QStringLiteral("network-setup-probing"));
                    QTest::mouseClick(Button(dialog, COptionsDlg::kCancelId), Qt::LeftButton);
                } else if (how == QStringLiteral("Escape")) {
                    QTest::keyClick(dialog, Qt::Key_Escape);
                } else if (how == QStringLiteral("close box")) {
                    dialog->close();
                } else {
                    // ShowPage(0) switches to another page without a button, since Back is
                    // disabled.
                    wizard.frame.ShowPage(0);
                }
                // Stopping must be immediate: IsProbing is already false when the leaving action
                // returns.
                QVERIFY(!page.IsProbing());
                // The probe let its connection go, long before its step timeout.
                QVERIFY(silent.WaitForHangUp(10s));
                // Cancel, Escape and the close box end the modal. Only ShowPage leaves the dialog
                // visible, and there Next must be enabled again before Cancel closes the frame.
                if (dialog->isVisible()) {
                    QVERIFY(Button(dialog, COptionsDlg::kNextId)->isEnabled());
                    QTest::mouseClick(Button(dialog, COptionsDlg::kCancelId), Qt::LeftButton);
                }
            },
            [&] { return wizard.frame.DoModal(); });
        // Every way of leaving ends the frame with result 0, and the wait cursor is gone.
        QCOMPARE(result, 0);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // Whatever the stopped worker still had to say is not shown.
        QTest::qWait(100);
        QCOMPARE(Text(&page, CStartWizardDlg2::kWanResult), QString());
        QVERIFY(!page.DetectedWanAddress());
    }

    void aPageDestroyedMidProbeStopsIt() {
        FakeWebService silent({}, /*silent=*/true);
        FakePrompts prompts;
        prompts.answers = {PromptAnswer::Yes};
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        // Created on the heap and with no frame, so the page can be destroyed at a chosen moment
        // while its probe waits.
        auto page = std::make_unique<CStartWizardDlg2>(
            std::vector<CIPAddress>{}, PatientService(silent.HostSetting()), Service(ClosedPort()));
        page->EnsureInitialized();
        page->OnSetActive();
        // The request has arrived, so the page is destroyed while the probe is in the middle of
        // its first step.
        QVERIFY(silent.Request().starts_with("GET /xml/ "));
        page.reset();
        QVERIFY(silent.WaitForHangUp(10s));  // long before the step timeout
        // Destroying the page must also restore the cursor that the probe set.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // The worker's end finds no page to answer.
        QTest::qWait(100);
    }
};

VINTRELL_GUI_TEST_MAIN(NetworkSetupPageTest)
#include "NetworkSetupPageTest.moc"
