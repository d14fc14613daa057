// The status page in the main window on the real engine: its lists, the interfaces reported
// by the listener, the selected one's properties following its connections, a deleted
// interface, and the server's stop and start.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "gui/framework/GuiResources.h"
#include "gui/framework/OptionsDlg.h"
#include "platform/UniqueFd.h"
#include "tests/gui/status/StatusFixture.h"
#include "tests/gui/support/CellTips.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// The Server Manager's Interfaces page and the values it edits of an interface.
constexpr int kInterfacesPage = 2;
// Widgets in the Server Manager are found by the object name "c" followed by one of these ids, as
// ApplyInServerManager does.
constexpr int kInterfaceListId = 1035;
constexpr int kPortId = 1000;
constexpr int kLimitId = 1001;

// Through the main window's "Server Manager": on the Interfaces page, the port and the
// connection limit of 127.0.0.1 set to what is given (empty: left as it is), then OK.
void ApplyInServerManager(CMainWindow& window, const QString& port, const QString& limit) {
    // Two lambdas are passed. The first works on the dialog it is handed. The second opens that
    // dialog through the window's Server Manager command and returns 0.
    WhileModal(
        [&](QWidget* dialog) {
            // The dialog is handled as the options frame so that its Interfaces page can be shown
            // and its OK button found by id.
            auto* frame = static_cast<COptionsDlg*>(dialog);
            frame->ShowPage(kInterfacesPage);
            auto* list =
                frame->findChild<QListWidget*>(QStringLiteral("c%1").arg(kInterfaceListId));
            list->setCurrentItem(
                list->findItems(QStringLiteral("127.0.0.1"), Qt::MatchExactly).value(0));
            // selectAll before keyClicks makes the typed text replace the field's old value
            // instead of being added to it. An empty text leaves the field untouched, which is how
            // a caller changes only the limit.
            const auto type = [&](int id, const QString& text) {
                if (text.isEmpty()) return;
                auto* edit = frame->findChild<QLineEdit*>(QStringLiteral("c%1").arg(id));
                edit->selectAll();
                QTest::keyClicks(edit, text);
            };
            type(kPortId, port);
            type(kLimitId, limit);
            // Pressing OK applies the edited values.
            QTest::mouseClick(
                frame->findChild<QPushButton*>(QStringLiteral("c%1").arg(COptionsDlg::kOkId)),
                Qt::LeftButton);
        },
        [&] {
            window.RunCommand(CMainWindow::kServerManager);
            return 0;
        });
}

}  // namespace

class StatusDlgTest : public QObject {
    Q_OBJECT

private slots:
    void thePageIsLaidOutWithItsListsAndRows() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        CStatusDlg* page = fixture.Page();
        // Each named child widget must exist. QVERIFY2 prints the missing name when one does not.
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
        // The first two columns are as wide as their header titles plus a 15-pixel margin. For
        // example, a title measuring 40 pixels gives a column 55 wide.
        QCOMPARE(list->columnWidth(0), metrics.horizontalAdvance("Enable") + 15);
        QCOMPARE(list->columnWidth(1), metrics.horizontalAdvance("#") + 15);
        CCustomListCtrl* values = page->PropertyList();
        QVERIFY(values->GetShadedFirstColumn());
        QCOMPARE(values->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Property"));
        QCOMPARE(values->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Value"));
        // The property column fits its longest label, "Current Connections", plus 30 pixels. It is
        // measured with the page's font, not the header's.
        QCOMPARE(values->columnWidth(0),
                 page->fontMetrics().horizontalAdvance("Current Connections") + 30);
        for (int row = 0; row < CInterfacePropertiesModel::kRowCount; ++row)
            properties << values->GetItemText(row, 0);
        QCOMPARE(properties, (QStringList{"Current Connections", "Max Connections", "Listen Port",
                                          "", "Allow Logins"}));
        QCOMPARE(values->GetCellKind(CInterfacePropertiesModel::kAllowLogins, 0),
                 CellKind::CheckBox);
        // CellImage reads the picture drawn in a cell. Rows 0 and 2 must show their icon resources
        // and the unlabelled row 3 none.
        const auto image = [&](int row) { return CellImage(values->model()->index(row, 0)); };
        QCOMPARE(image(0).cacheKey(), LoadIconResource(287).cacheKey());
        QCOMPARE(image(2).cacheKey(), LoadIconResource(328).cacheKey());
        QVERIFY(image(3).isNull());
        const int id = fixture.HostLoopbackId();
        // RowOf maps the interface id to its table row. Column 1 shows the id, column 2 the
        // address, and column 0 must carry an icon.
        const int row = fixture.RowOf(id);
        QCOMPARE(fixture.Rows()->index(row, 1).data().toString(), QString::number(id));
        QCOMPARE(fixture.Rows()->index(row, 2).data().toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(fixture.Rows()->IdAt(row), id);
        QVERIFY(!fixture.Rows()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    }

    // The first interface reported is selected and shown; later ones do not move the
    // selection; the properties follow the selected interface's connections.
    void theFirstInterfaceIsSelectedAndItsPropertiesFollowConnections() {
        StatusFixture fixture;
        QVERIFY(fixture.StartWithRows());
        CStatusDlg* page = fixture.Page();
        // The first interface in the table must be the selected one, both as the page's id and as
        // the table's selected row 0.
        const int first = fixture.Rows()->IdAt(0);
        QCOMPARE(page->SelectedInterface(), first);
        QCOMPARE(page->InterfaceList()->selectionModel()->selectedRows().value(0).row(), 0);
        const CInterfaceMsg shown = Record(first);
        QCOMPARE(page->AddressLabel()->text(),
                 QString::fromStdString(shown.GetAddress().ToString()));
        // The address label uses plain text, so an address is never read as markup.
        QCOMPARE(page->AddressLabel()->textFormat(), Qt::PlainText);
        // The limit is expected as the signed int of the stored value, the same conversion the
        // model tests check.
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kMaxConnections),
                 QString::number(static_cast<int>(shown.GetConnectionLimit())));
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kListenPort),
                 QString::number(fixture.engine.Port()));
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kAllowLogins), QStringLiteral("Yes"));
        QCOMPARE(fixture.AllowLoginsBox(), 1);
        // A limit too wide for its cell shows whole as the cell's tip; one that fits, none.
        fixture.window->show();
        // The window must be shown and exposed, because whether a cell's text fits depends on its
        // drawn width.
        QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
        CInterfaceMsg wide = shown;
        // 2147483647, the largest int, is too wide for its cell and so must appear whole as the
        // tip. The port's cell fits, so its tip must be empty.
        wide.SetConnectionLimit(2147483647);
        page->ShowInterfaceProperties(wide);
        CCustomListCtrl* values = page->PropertyList();
        values->scrollToTop();
        QCOMPARE(TipOfCell(*values,
                           values->model()->index(CInterfacePropertiesModel::kMaxConnections, 1)),
                 QStringLiteral("2147483647"));
        QCOMPARE(
            TipOfCell(*values, values->model()->index(CInterfacePropertiesModel::kListenPort, 1)),
            QString());
        // The record as it is now: the copy above may still count the start's greeting probe.
        page->ShowInterfaceProperties(Record(first));

        const int added = fixture.AddLoopbackRecord(FreePort());
        QVERIFY(added >= 0);
        QCOMPARE(page->SelectedInterface(), first);

        const int loopback = fixture.HostLoopbackId();
        // Clicking the loopback row selects it and shows its address in the label.
        fixture.ClickRow(loopback);
        QCOMPARE(page->SelectedInterface(), loopback);
        QCOMPARE(page->AddressLabel()->text(), QStringLiteral("127.0.0.1"));
        // The start's greeting probe ends in its own time.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.Property(CInterfacePropertiesModel::kCurrentConnections),
                                  QStringLiteral("0"), 20000);
        {
            // Each client logs in and waits; the shown count must rise to 1 and then to 2. Both
            // clients share the fixture's release path, and after one.Release() both must exit
            // with status 0.
            PythonClient one(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
            QTRY_COMPARE_WITH_TIMEOUT(
                fixture.Property(CInterfacePropertiesModel::kCurrentConnections),
                QStringLiteral("1"), 20000);
            PythonClient two(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
            QTRY_COMPARE_WITH_TIMEOUT(
                fixture.Property(CInterfacePropertiesModel::kCurrentConnections),
                QStringLiteral("2"), 20000);
            one.Release();
            QCOMPARE(one.Wait(), 0);
            QCOMPARE(two.Wait(), 0);
        }
        // Once both clients have gone, the count falls back to 0.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.Property(CInterfacePropertiesModel::kCurrentConnections),
                                  QStringLiteral("0"), 20000);
        // A connection on an interface not selected leaves the shown count alone.
        fixture.ClickRow(added);
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kListenPort),
                 QString::number(Record(added).GetListenPort()));
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kMaxConnections), QStringLiteral("5"));
        // The arguments are copied with the first one replaced by the added record's port, so this
        // client connects to the added interface instead.
        std::vector<std::string> toAdded = fixture.LoginArguments();
        toAdded[0] = std::to_string(Record(added).GetListenPort());
        // The first round connects to the loopback interface, which is not selected, so the shown
        // count stays "0". The second round connects to the selected added interface, so it must
        // reach "1".
        for (const bool onSelected : {false, true}) {
            // The release path is removed before each client, so nothing left there from an
            // earlier client releases the new one.
            std::filesystem::remove(fixture.ReleasePath());
            PythonClient client(kLoginAndWaitScript,
                                onSelected ? toAdded : fixture.LoginArguments(),
                                fixture.ReleasePath());
            // The list and the status page are brought up to date in their own turns.
            QTRY_COMPARE_WITH_TIMEOUT(fixture.window->ConnectionCount(), 1, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(
                fixture.Property(CInterfacePropertiesModel::kCurrentConnections),
                onSelected ? QStringLiteral("1") : QStringLiteral("0"), 20000);
            client.Release();
            QCOMPARE(client.Wait(), 0);
            // Each round waits for both the list and the property count to return to 0, so the
            // next round starts from a settled state.
            QTRY_COMPARE_WITH_TIMEOUT(fixture.window->ConnectionCount(), 0, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(
                fixture.Property(CInterfacePropertiesModel::kCurrentConnections),
                QStringLiteral("0"), 20000);
        }
    }

    // A port and a connection limit applied in the Server Manager show on the page at once,
    // without selecting the row again; the log says which port closed and which opened.
    void appliedPortAndLimitShowAtOnceAndTheLogNamesBothPorts() {
        StatusFixture fixture;
        ScreenLogging logging;
        QVERIFY(fixture.StartWithRows());
        CStatusDlg* page = fixture.Page();
        const int loopback = fixture.HostLoopbackId();
        fixture.ClickRow(loopback);
        QCOMPARE(page->SelectedInterface(), loopback);
        const unsigned oldPort = fixture.engine.Port();
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kListenPort),
                 QString::number(oldPort));

        const unsigned newPort = FreePort();
        // A free port and a limit of 7 are applied. The page must show both without the row being
        // selected again, and the selection must stay on loopback.
        ApplyInServerManager(*fixture.window, QString::number(newPort), QStringLiteral("7"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.Property(CInterfacePropertiesModel::kListenPort),
                                  QString::number(newPort), 20000);
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kMaxConnections), QStringLiteral("7"));
        QCOMPARE(page->SelectedInterface(), loopback);
        // The new port must welcome a client while nothing listens on the old one.
        QTRY_COMPARE_WITH_TIMEOUT(Greeting(newPort), int{kWelcomed}, 20000);
        QCOMPARE(Greeting(oldPort), int{kNothingListens});
        // The closing line names the old port, the interface id and its address.
        const QString closed = QStringLiteral(
                                   "Stopped listening on Port %1 of local Interface %2 "
                                   "located at 127.0.0.1")
                                   .arg(oldPort)
                                   .arg(loopback);
        const QString opened = QStringLiteral("Listening on Port %1").arg(newPort);
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(*fixture.window).contains(opened), 20000);
        const QStringList lines = LogTexts(*fixture.window);
        QVERIFY2(lines.contains(closed), qPrintable(lines.join(QLatin1Char('\n'))));
        // The stop must be logged before the last "Listening on" line for the new port.
        QVERIFY(lines.indexOf(closed) < lines.lastIndexOf(opened));
        fixture.window->resize(900, 500);
        SaveScreenshot(fixture.window.get(), QStringLiteral("applied-port-and-limit"));

        // The limit alone: shown at once too, and no port is said to close.
        ApplyInServerManager(*fixture.window, QString(), QStringLiteral("12"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.Property(CInterfacePropertiesModel::kMaxConnections),
                                  QStringLiteral("12"), 20000);
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kListenPort),
                 QString::number(newPort));
        // There is still exactly one "Stopped listening" line, because changing only the limit
        // closes no port.
        QCOMPARE(LogTexts(*fixture.window).filter(QStringLiteral("Stopped listening")).size(), 1);
        QVERIFY(fixture.Checked(loopback));

        // An interface whose start failed (another program holds its port) keeps its box
        // clear when its values change.
        const unsigned held = FreePort();
        const UniqueFd holder(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(held));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(listen(holder.Get(), 1) == 0);
        CInterfaceMsg second;
        second.SetAddress(CIPAddress("127.0.0.1"));
        second.SetListenPort(held);
        second.SetConnectionLimit(5);
        second.SetIsUserSpecified(1);
        const int before = fixture.Rows()->rowCount();
        QVERIFY(Server().AddNewInterface(CAddInterfaceMsg(second)));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.Rows()->rowCount(), before + 1, 20000);
        // The new record's row is expected at index before, the table's old length, and its id is
        // read from there.
        const int failed = fixture.Rows()->IdAt(before);
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.Checked(failed), 20000);
        fixture.ClickRow(failed);
        CInterfaceMsg changed = Record(failed);
        changed.SetConnectionLimit(9);
        // Sending the failed record again with a limit of 9 updates its values. The page shows 9
        // while the box stays clear.
        QVERIFY(Server().AddNewInterface(CAddInterfaceMsg(changed)));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.Property(CInterfacePropertiesModel::kMaxConnections),
                                  QStringLiteral("9"), 20000);
        QVERIFY(!fixture.Checked(failed));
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

        // Removing the selected record takes one row away, resets the selection to -1, and empties
        // the address label.
        QVERIFY(Server().RemoveInterface(CRemoveInterfaceMsg(Record(added))));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.Rows()->rowCount(), rows - 1, 20000);
        QCOMPARE(fixture.Page()->SelectedInterface(), -1);
        QVERIFY(fixture.Page()->AddressLabel()->text().isEmpty());
        // The unlabelled row is left out because it is always empty.
        for (const int row :
             {CInterfacePropertiesModel::kCurrentConnections,
              CInterfacePropertiesModel::kMaxConnections, CInterfacePropertiesModel::kListenPort,
              CInterfacePropertiesModel::kAllowLogins})
            QVERIFY(fixture.Property(row).isEmpty());
        // With nothing selected, clicking "Allow Logins" leaves the box at 0 and does not change
        // the host record's flag.
        fixture.ClickAllowLogins();
        QCOMPARE(fixture.AllowLoginsBox(), 0);
        QCOMPARE(Record(host).GetAllowLogin(), 1);

        // Selecting the host again fills the panel with its values.
        fixture.ClickRow(host);
        QCOMPARE(fixture.Page()->SelectedInterface(), host);
        QCOMPARE(fixture.Property(CInterfacePropertiesModel::kAllowLogins), QStringLiteral("Yes"));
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
        // Stopping the server disables the interface list at once.
        QVERIFY(!list->isEnabled());
        // The listener reports each interface deleted as it stops: the rows stay all the same.
        QTest::qWait(1000);
        QCOMPARE(fixture.Rows()->rowCount(), rows);
        fixture.window->RunCommand(CMainWindow::kStartServer);
        QVERIFY(list->isEnabled());
        // Starting again re-enables the list and refills it. The loopback record comes back under
        // a new id, and the first row is selected again.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.HostLoopbackId() >= 0, 20000);
        QVERIFY(fixture.HostLoopbackId() != before);
        QCOMPARE(fixture.Page()->SelectedInterface(), fixture.Rows()->IdAt(0));
    }
};

VINTRELL_GUI_TEST_MAIN(StatusDlgTest)
#include "StatusDlgTest.moc"
