// The status page in the main window on the real engine: interfaces reported by the listener,
// started and stopped from their boxes, "Allow Logins", and the properties of the selected
// interface following its connections. Clients are Python scripts on worker threads.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QtTest>
#include <list>

#include "foundation/IPAddress.h"
#include "foundation/Messages.h"
#include "gui/controls/CustomListCtrl.h"
#include "gui/controls/CustomListDelegate.h"
#include "gui/status/InterfaceListModel.h"
#include "gui/status/StatusDlg.h"
#include "server/core/Server.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FreePort.h"

namespace {

// Connects to 127.0.0.1 port argv[1] and reads the greeting: exits 0 for "220" (welcomed),
// 2 for another reply (refused with a reply), 3 when closed at once, 4 when the connect is
// refused (nothing listens).
const char kGreetingScript[] = R"(
import socket, sys
try:
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
except ConnectionRefusedError:
    sys.exit(4)
data = s.recv(100)
sys.exit(0 if data.startswith(b"220") else 2 if data else 3)
)";
constexpr int kWelcomed = 0;
constexpr int kRefusedWithReply = 2;
constexpr int kNothingListens = 4;

int Greeting(unsigned port) {
    PythonClient client(kGreetingScript, {std::to_string(port)});
    return client.Wait();
}

CServer& Server() { return CServer::GetInstance(); }

CInterfaceMsg Record(int id) {
    CInterfaceMsg copy;
    if (!Server().GetInterface(id, copy)) qWarning("no interface %d", id);
    return copy;
}

// A listening TCP socket of the test on 127.0.0.1 port, closed when it goes.
class PortTaker {
public:
    explicit PortTaker(unsigned port) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_taken = ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(m_socket, 4) == 0;
    }
    ~PortTaker() { ::close(m_socket); }
    PortTaker(const PortTaker&) = delete;
    PortTaker& operator=(const PortTaker&) = delete;
    bool Taken() const { return m_taken; }

private:
    int m_socket;
    bool m_taken = false;
};

struct StatusFixture : MainWindowFixture {
    CStatusDlg* Page() const { return window->StatusPage(); }
    CInterfaceListModel* Rows() const { return Page()->InterfaceModel(); }
    QString Property(int row) const { return Page()->PropertyList()->GetItemText(row, 1); }
    int AllowLoginsBox() const {
        return Page()->PropertyList()->GetCellValue(CStatusDlg::kAllowLogins, 0);
    }
    int RowOf(int id) const { return Rows()->FindRow(id); }
    bool Checked(int id) const { return RowOf(id) >= 0 && Rows()->IsChecked(RowOf(id)); }

    // The window hears the interfaces only from a start: the engine started before it.
    bool StartWithRows() {
        if (!Start()) return false;
        WatchModels(window.get());
        Server().StopServer();
        Server().StartServer();
        return QTest::qWaitFor([this] { return HostLoopbackId() >= 0; }, 20000) &&
               QTest::qWaitFor([this] { return Greeting(engine.Port()) == kWelcomed; }, 20000);
    }
    // The record the listener made for 127.0.0.1 from the host's addresses.
    int HostLoopbackId() const {
        for (int row = 0; row < Rows()->rowCount(); ++row) {
            const int id = Rows()->IdAt(row);
            const CInterfaceMsg copy = Record(id);
            if (copy.GetAddress().ToString() == "127.0.0.1" && !copy.GetIsUserSpecified())
                return id;
        }
        return -1;
    }
    // A second record of 127.0.0.1, added by hand on port; its id once the page shows it.
    int AddLoopbackRecord(unsigned port) {
        CInterfaceMsg interface;
        interface.SetAddress(CIPAddress("127.0.0.1"));
        interface.SetListenPort(port);
        interface.SetConnectionLimit(5);
        interface.SetIsUserSpecified(1);
        const int before = Rows()->rowCount();
        if (!Server().AddNewInterface(CAddInterfaceMsg(interface))) return -1;
        if (!QTest::qWaitFor([&] { return Rows()->rowCount() == before + 1; }, 20000)) return -1;
        const int id = Rows()->IdAt(before);
        return QTest::qWaitFor([&] { return Greeting(port) == kWelcomed; }, 20000) ? id : -1;
    }

    // The administrator's clicks.
    void ClickRow(int id) {
        QTableView* list = Page()->InterfaceList();
        const QRect cell = list->visualRect(Rows()->index(RowOf(id), CInterfaceListModel::kId));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    void ClickBox(int id) {
        QTableView* list = Page()->InterfaceList();
        const QModelIndex index = Rows()->index(RowOf(id), CInterfaceListModel::kEnable);
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = list->visualRect(index);
        option.features =
            QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
        option.decorationSize = list->iconSize();
        const QRect box =
            list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    }
    void ClickAllowLogins() {
        CCustomListCtrl* list = Page()->PropertyList();
        QRect cell;
        list->GetCellRect(CStatusDlg::kAllowLogins, 0, &cell);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          ComputeCheckBoxGeometry(cell, 0, false).box.center());
    }
};

}  // namespace

class StatusDlgTest : public QObject {
    Q_OBJECT

private slots:
    void thePageIsLaidOutWithItsListsAndRows() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        CStatusDlg* page = fixture.Page();
        for (const char* name : {"c315", "c1036", "c1037", "c314", "c1035"})
            QVERIFY2(page->findChild<QWidget*>(name), name);
        QTableView* list = page->InterfaceList();
        QVERIFY(list->showGrid());
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QStringList titles, properties;
        for (int column = 0; column < 3; ++column)
            titles
                << fixture.Rows()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(titles, (QStringList{"Enable", "#", "Interface"}));
        const QFontMetrics metrics(list->horizontalHeader()->font());
        QCOMPARE(list->columnWidth(0), metrics.horizontalAdvance("Enable") + 15);
        QCOMPARE(list->columnWidth(1), metrics.horizontalAdvance("#") + 15);
        CCustomListCtrl* values = page->PropertyList();
        QVERIFY(values->GetShadedFirstColumn());
        QCOMPARE(values->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Property"));
        QCOMPARE(values->Model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Value"));
        QCOMPARE(values->columnWidth(0),
                 page->fontMetrics().horizontalAdvance("Current Connections") + 30);
        for (int row = 0; row < CStatusDlg::kPropertyRowCount; ++row)
            properties << values->GetItemText(row, 0);
        QCOMPARE(properties, (QStringList{"Current Connections", "Max Connections", "Listen Port",
                                          "", "Allow Logins"}));
        QCOMPARE(values->Model()->GetCellKind(CStatusDlg::kAllowLogins, 0), CellKind::CheckBox);
        QCOMPARE(values->Model()->GetItemImage(0), 0);
        QCOMPARE(values->Model()->GetItemImage(2), 2);
        QCOMPARE(values->Model()->GetItemImage(3), -1);
        const int id = fixture.HostLoopbackId();
        const int row = fixture.RowOf(id);
        QCOMPARE(fixture.Rows()->index(row, 1).data().toString(), QString::number(id));
        QCOMPARE(fixture.Rows()->index(row, 2).data().toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(fixture.Rows()->index(row, 0).data(CInterfaceListModel::kIdRole).toInt(), id);
        QVERIFY(!fixture.Rows()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    }

    // The first interface reported is selected and shown; later ones do not move the
    // selection; the properties follow the selected interface's connections.
    void theFirstInterfaceIsSelectedAndItsPropertiesFollowConnections() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        CStatusDlg* page = fixture.Page();
        const int first = fixture.Rows()->IdAt(0);
        QCOMPARE(page->SelectedInterface(), first);
        QCOMPARE(page->InterfaceList()->selectionModel()->selectedRows().value(0).row(), 0);
        const CInterfaceMsg shown = Record(first);
        QCOMPARE(page->AddressLabel()->text(),
                 QString::fromStdString(shown.GetAddress().ToString()));
        QCOMPARE(page->AddressLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(fixture.Property(CStatusDlg::kMaxConnections),
                 QString::number(static_cast<int>(shown.GetConnectionLimit())));
        QCOMPARE(fixture.Property(CStatusDlg::kListenPort), QString::number(fixture.engine.Port()));
        QCOMPARE(fixture.Property(CStatusDlg::kAllowLogins), QStringLiteral("Yes"));
        QCOMPARE(fixture.AllowLoginsBox(), 1);

        const int added = fixture.AddLoopbackRecord(FreePort());
        QVERIFY(added >= 0);
        QCOMPARE(page->SelectedInterface(), first);

        const int loopback = fixture.HostLoopbackId();
        fixture.ClickRow(loopback);
        QCOMPARE(page->SelectedInterface(), loopback);
        QCOMPARE(page->AddressLabel()->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(fixture.Property(CStatusDlg::kCurrentConnections), QStringLiteral("0"));
        {
            PythonClient one(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
            QTRY_COMPARE_WITH_TIMEOUT(fixture.Property(CStatusDlg::kCurrentConnections),
                                      QStringLiteral("1"), 20000);
            PythonClient two(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
            QTRY_COMPARE_WITH_TIMEOUT(fixture.Property(CStatusDlg::kCurrentConnections),
                                      QStringLiteral("2"), 20000);
            one.Release();
            QCOMPARE(one.Wait(), 0);
            QCOMPARE(two.Wait(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(fixture.Property(CStatusDlg::kCurrentConnections),
                                  QStringLiteral("0"), 20000);
        // A connection on an interface not selected leaves the shown count alone.
        fixture.ClickRow(added);
        QCOMPARE(fixture.Property(CStatusDlg::kListenPort),
                 QString::number(Record(added).GetListenPort()));
        QCOMPARE(fixture.Property(CStatusDlg::kMaxConnections), QStringLiteral("5"));
        std::vector<std::string> toAdded = fixture.LoginArguments();
        toAdded[0] = std::to_string(Record(added).GetListenPort());
        for (const bool onSelected : {false, true}) {
            std::filesystem::remove(fixture.ReleasePath());
            PythonClient client(kLoginAndWaitScript,
                                onSelected ? toAdded : fixture.LoginArguments(),
                                fixture.ReleasePath());
            QTRY_COMPARE_WITH_TIMEOUT(fixture.window->ConnectionCount(), 1, 20000);
            QCOMPARE(fixture.Property(CStatusDlg::kCurrentConnections),
                     onSelected ? QStringLiteral("1") : QStringLiteral("0"));
            client.Release();
            QCOMPARE(client.Wait(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(fixture.window->ConnectionCount(), 0, 20000);
            QCOMPARE(fixture.Property(CStatusDlg::kCurrentConnections), QStringLiteral("0"));
        }
    }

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
        PortTaker taker(port);
        QVERIFY(taker.Taken());

        fixture.ClickBox(id);
        QVERIFY(fixture.Checked(id));
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.Checked(id), 20000);
        QTest::qWait(500);
        QVERIFY(!fixture.Checked(id));
        const QStringList failures =
            LogTexts(*fixture.window).filter(QStringLiteral("Unable to initialize interface"));
        QCOMPARE(failures, QStringList{"Unable to initialize interface 127.0.0.1"});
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
        QCOMPARE(fixture.Property(CStatusDlg::kAllowLogins), QStringLiteral("No"));
        QCOMPARE(Record(id).GetAllowLogin(), 0);
        QCOMPARE(Greeting(fixture.engine.Port()), kRefusedWithReply);
        QVERIFY(fixture.Checked(id));
        SaveScreenshot(fixture.window.get(), QStringLiteral("main-window-allow-logins-no"));

        fixture.ClickAllowLogins();
        QCOMPARE(fixture.AllowLoginsBox(), 1);
        QCOMPARE(fixture.Property(CStatusDlg::kAllowLogins), QStringLiteral("Yes"));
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
        QCOMPARE(fixture.Property(CStatusDlg::kListenPort), QString::number(addedPort));
        fixture.ClickAllowLogins();
        QCOMPARE(Record(added).GetAllowLogin(), 0);
        QCOMPARE(Record(host).GetAllowLogin(), 1);

        fixture.ClickRow(host);
        QCOMPARE(fixture.Property(CStatusDlg::kListenPort), QString::number(hostPort));
        QCOMPARE(fixture.Property(CStatusDlg::kAllowLogins), QStringLiteral("Yes"));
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
        QCOMPARE(fixture.Property(CStatusDlg::kAllowLogins), QStringLiteral("No"));
        fixture.window->resize(900, 600);
        SaveScreenshot(fixture.window.get(), QStringLiteral("main-window-status-page"));
    }

    // Deleting the selected interface empties the panel; "Allow Logins" then switches
    // nothing.
    void deletingTheSelectedInterfaceClearsThePanel() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        const int host = fixture.HostLoopbackId();
        const int added = fixture.AddLoopbackRecord(FreePort());
        QVERIFY(added >= 0);
        fixture.ClickRow(added);
        QCOMPARE(fixture.Page()->SelectedInterface(), added);
        const int rows = fixture.Rows()->rowCount();

        QVERIFY(Server().RemoveInterface(CRemoveInterfaceMsg(Record(added))));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.Rows()->rowCount(), rows - 1, 20000);
        QCOMPARE(fixture.Page()->SelectedInterface(), -1);
        QVERIFY(fixture.Page()->AddressLabel()->text().isEmpty());
        for (const int row : {CStatusDlg::kCurrentConnections, CStatusDlg::kMaxConnections,
                              CStatusDlg::kListenPort, CStatusDlg::kAllowLogins})
            QVERIFY(fixture.Property(row).isEmpty());
        fixture.ClickAllowLogins();
        QCOMPARE(fixture.AllowLoginsBox(), 0);
        QCOMPARE(Record(host).GetAllowLogin(), 1);

        fixture.ClickRow(host);
        QCOMPARE(fixture.Page()->SelectedInterface(), host);
        QCOMPARE(fixture.Property(CStatusDlg::kAllowLogins), QStringLiteral("Yes"));
    }

    // Stopping the server disables the list; starting it again resets and refills it.
    void stopDisablesTheListAndStartRefillsIt() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        QTableView* list = fixture.Page()->InterfaceList();
        QVERIFY(list->isEnabled());
        const int before = fixture.HostLoopbackId();
        const int rows = fixture.Rows()->rowCount();
        fixture.window->RunCommand(CMainWindow::kStopServer);
        QVERIFY(!list->isEnabled());
        // The listener reports each interface deleted as it stops: the rows stay all the same.
        QTest::qWait(1000);
        QCOMPARE(fixture.Rows()->rowCount(), rows);
        fixture.window->RunCommand(CMainWindow::kStartServer);
        QVERIFY(list->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(fixture.HostLoopbackId() >= 0, 20000);
        QVERIFY(fixture.HostLoopbackId() != before);
        QCOMPARE(fixture.Page()->SelectedInterface(), fixture.Rows()->IdAt(0));
    }
};

VINTRELL_GUI_TEST_MAIN(StatusDlgTest)
#include "StatusDlgTest.moc"
