// The status page's boxes on the real engine: an interface stopped and started from its box,
// a start the listener cannot carry out, "Allow Logins", and two records of one address.

#include "platform/Socket.h"
#include "tests/gui/status/StatusFixture.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/Screenshot.h"

class InterfaceSwitchTest : public QObject {
    Q_OBJECT

private slots:
    // Clearing a box stops listening and ends the interface's sessions; checking it starts
    // listening again.
    void theBoxStopsAndStartsItsInterface() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        const int id = fixture.HostLoopbackId();
        const unsigned port = fixture.engine.Port();
        PythonClient client(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.window->ConnectionCount(), 1, 20000);

        fixture.ClickBox(id);
        QVERIFY(!fixture.Checked(id));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.window->ConnectionCount(), 0, 20000);
        std::list<CConnectionInfo> connections;
        Server().GetConnectedUserList(connections);
        QVERIFY(connections.empty());
        QTRY_COMPARE_WITH_TIMEOUT(Greeting(port), kNothingListens, 20000);
        QCOMPARE(Record(id).GetInterfaceActive(), 0);

        fixture.ClickBox(id);
        QVERIFY(fixture.Checked(id));
        QTRY_COMPARE_WITH_TIMEOUT(Greeting(port), kWelcomed, 20000);
    }

    // A start that the listener cannot carry out (the port is taken) clears the box again,
    // after exactly one attempt.
    void aStartThatFailsInTheListenerClearsTheBox() {
        StatusFixture fixture;
        ScreenLogging logging;
        QVERIFY(fixture.StartWithRows());
        const int id = fixture.HostLoopbackId();
        const unsigned port = fixture.engine.Port();
        fixture.ClickBox(id);
        QTRY_COMPARE_WITH_TIMEOUT(Greeting(port), kNothingListens, 20000);
        const auto taken =
            ListenTcp(SocketAddress::FromIPv4("127.0.0.1", static_cast<uint16_t>(port)).Value());
        QVERIFY(taken);

        fixture.ClickBox(id);
        QVERIFY(fixture.Checked(id));
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.Checked(id), 20000);
        QTest::qWait(500);
        QVERIFY(!fixture.Checked(id));
        const QStringList failures =
            LogTexts(*fixture.window).filter(QStringLiteral("Unable to initialize interface"));
        QCOMPARE(failures, QStringList{"Unable to initialize interface 127.0.0.1"});
    }

    // A running server whose every address's port another program holds serves nobody: the
    // status bar and the tray say "Offline" until an interface listens, and again once none
    // does.
    void theStateIsOfflineWhileNoInterfaceListens() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        CMainWindow& window = *fixture.window;
        const unsigned port = fixture.engine.Port();
        window.RunCommand(CMainWindow::kStopServer);
        auto listening = ListenTcp(SocketAddress::AnyIPv4(static_cast<uint16_t>(port)));
        QVERIFY(listening);
        UniqueFd taken = std::move(listening).Value();
        window.RunCommand(CMainWindow::kStartServer);
        QVERIFY(Server().ServerStarted());
        QTRY_VERIFY_WITH_TIMEOUT(fixture.HostLoopbackId() >= 0, 20000);
        const int id = fixture.HostLoopbackId();
        QTRY_COMPARE_WITH_TIMEOUT(window.StatusPart(2)->text(), QStringLiteral("Offline"), 20000);
        QCOMPARE(fixture.tray->icon, CMainWindow::kOfflineTrayIcon);
        QVERIFY2(fixture.tray->tip.startsWith(QStringLiteral("Server Offline\nConnections: 0")),
                 qPrintable(fixture.tray->tip));
        QVERIFY(!fixture.Checked(id));
        // It stays so: the timer's status texts say the same.
        window.TimerTicked();
        QCOMPARE(window.StatusPart(2)->text(), QStringLiteral("Offline"));
        QCOMPARE(fixture.tray->icon, CMainWindow::kOfflineTrayIcon);
        window.resize(900, 600);
        SaveScreenshot(&window, QStringLiteral("main-window-listening-nowhere"));

        // The port is free again; the administrator ticks the interface.
        taken.Reset();
        fixture.ClickBox(id);
        QTRY_COMPARE_WITH_TIMEOUT(window.StatusPart(2)->text(), QStringLiteral("Online"), 20000);
        QCOMPARE(fixture.tray->icon, CMainWindow::kOnlineTrayIcon);
        QVERIFY2(fixture.tray->tip.startsWith(QStringLiteral("Server Online\n")),
                 qPrintable(fixture.tray->tip));
        QCOMPARE(Greeting(port), kWelcomed);

        // The last interface that listened stops: nobody is served again.
        fixture.ClickBox(id);
        QTRY_COMPARE_WITH_TIMEOUT(window.StatusPart(2)->text(), QStringLiteral("Offline"), 20000);
        QCOMPARE(fixture.tray->icon, CMainWindow::kOfflineTrayIcon);
        QVERIFY(Server().ServerStarted());
    }

    // "Allow Logins" cleared: the interface still listens but refuses new clients; set
    // again, it welcomes them.
    void allowLoginsRefusesNewClientsWhileTheInterfaceListens() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        const int id = fixture.HostLoopbackId();
        fixture.ClickRow(id);
        QCOMPARE(fixture.Page()->SelectedInterface(), id);
        fixture.ClickAllowLogins();
        QCOMPARE(fixture.AllowLoginsBox(), 0);
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kAllowLogins), QStringLiteral("No"));
        QCOMPARE(Record(id).GetAllowLogin(), 0);
        QCOMPARE(Greeting(fixture.engine.Port()), kRefusedWithReply);
        QVERIFY(fixture.Checked(id));
        fixture.window->resize(900, 600);
        SaveScreenshot(fixture.window.get(), QStringLiteral("main-window-allow-logins-no"));

        fixture.ClickAllowLogins();
        QCOMPARE(fixture.AllowLoginsBox(), 1);
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kAllowLogins), QStringLiteral("Yes"));
        QCOMPARE(Greeting(fixture.engine.Port()), kWelcomed);
    }

    // Two records of one address: each box and each "Allow Logins" acts on its own record.
    void twoRecordsOfOneAddressActEachOnTheirOwn() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        const int host = fixture.HostLoopbackId();
        const unsigned hostPort = fixture.engine.Port();
        const unsigned addedPort = FreePort();
        const int added = fixture.AddLoopbackRecord(addedPort);
        QVERIFY(added >= 0);

        fixture.ClickBox(added);
        QTRY_COMPARE_WITH_TIMEOUT(Greeting(addedPort), kNothingListens, 20000);
        QCOMPARE(Greeting(hostPort), kWelcomed);
        QVERIFY(fixture.Checked(host));
        QCOMPARE(Record(host).GetInterfaceActive(), 1);

        fixture.ClickRow(added);
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kListenPort),
                 QString::number(addedPort));
        fixture.ClickAllowLogins();
        QCOMPARE(Record(added).GetAllowLogin(), 0);
        QCOMPARE(Record(host).GetAllowLogin(), 1);

        fixture.ClickRow(host);
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kListenPort),
                 QString::number(hostPort));
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kAllowLogins), QStringLiteral("Yes"));
        fixture.ClickBox(host);
        fixture.ClickBox(added);
        QTRY_COMPARE_WITH_TIMEOUT(Greeting(hostPort), kNothingListens, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(Greeting(addedPort), kRefusedWithReply, 20000);
        fixture.ClickBox(host);
        QTRY_COMPARE_WITH_TIMEOUT(Greeting(hostPort), kWelcomed, 20000);

        // The status page filled: two records of 127.0.0.1, one not listening, its logins off.
        fixture.ClickBox(added);
        QVERIFY(!fixture.Checked(added));
        fixture.ClickRow(added);
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kAllowLogins), QStringLiteral("No"));
        fixture.window->resize(900, 600);
        SaveScreenshot(fixture.window.get(), QStringLiteral("main-window-status-page"));
    }
};

VINTRELL_GUI_TEST_MAIN(InterfaceSwitchTest)
#include "InterfaceSwitchTest.moc"
