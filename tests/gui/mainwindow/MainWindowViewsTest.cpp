// The main window's live views on the real engine: connections of real clients, transfers,
// statistics, the login popup, the status texts and the on-screen log.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"
#include "foundation/Sha1.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/Logging.h"
#include "gui/controls/ColorRef.h"
#include "gui/controls/CustomListDelegate.h"
#include "gui/mainwindow/LoginNotifyWnd.h"
#include "gui/mainwindow/RateText.h"
#include "gui/mainwindow/models/ConnectionListCtrl.h"
#include "gui/mainwindow/models/ListRows.h"
#include "gui/mainwindow/models/LogListCtrl.h"
#include "gui/mainwindow/models/LogListModel.h"
#include "gui/mainwindow/models/StatisticsListCtrl.h"
#include "gui/mainwindow/models/TransferListCtrl.h"
#include "server/core/Server.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/CellTips.h"
#include "tests/gui/support/Clients.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FileText.h"
#include "tests/support/ListenerTestSupport.h"

namespace {

// A connection id no real client has.
constexpr int kInjectedId = 9001;

// Posts message from another thread, as a connection thread does: it reaches the window
// through the command queue after the server's bookkeeping.
void PostFromWorker(const CComMsg& message) {
    // The thread captures message by reference; joining it before returning keeps that reference
    // valid. Post takes a non-const reference, hence the const_cast. The message is only queued
    // here: the window sees it once Qt's loop turns, which is why callers wait with QTRY.
    std::thread([&] { CCommandQueue::GetInstance().Post(const_cast<CComMsg&>(message)); }).join();
}

// Lets the posted work run.
void Settle() { QTest::qWait(50); }

// Returns once the server thread took a call from another thread: whatever the server was
// told before (a connection's arrival) has been handled, its events told.
void ServerThreadBarrier() {
    // The list is thrown away; the call is used only because it must be served on the server
    // thread, which handles its queue in order.
    std::list<CConnectionInfo> rows;
    // Spinning Qt's loop while the call waits keeps the window's side running, so work the server
    // thread posts to the window is not stuck behind the wait.
    RunWhileSpinning([&] { return CServer::GetInstance().GetConnectedUserList(rows); });
}

// Sets the connection limit of the host's 127.0.0.1 interface and waits until it holds.
bool SetLoopbackLimit(unsigned limit) {
    // Works on a copy of the interface list: it changes the limit on that copy and hands the whole
    // interface back to the server.
    CServer& server = CServer::GetInstance();
    std::vector<CInterfaceMsg> interfaces;
    server.GetInterfaceList(interfaces);
    for (CInterfaceMsg& interface : interfaces) {
        if (interface.GetAddress().ToString() != "127.0.0.1") continue;
        interface.SetConnectionLimit(limit);
        // A false from AddNewInterface fails the call at once, without waiting.
        if (!server.AddNewInterface(CAddInterfaceMsg(interface))) return false;
        const int id = interface.GetInterfaceId();
        // The change is applied later, so the limit is read back through GetInterface until it
        // matches, for up to 20 seconds.
        return QTest::qWaitFor(
            [&] {
                CInterfaceMsg copy;
                return server.GetInterface(id, copy) && copy.GetConnectionLimit() == limit;
            },
            20000);
    }
    return false;
}

// Opens count connections to port from a worker thread while Qt's loop spins; each is kept
// once the server greeted it. Fewer when one was not greeted.
std::vector<UniqueFd> OpenGreetedConnections(unsigned port, int count) {
    // Only filled by the worker; the caller reads it after RunWhileSpinning returns, when the
    // worker is done.
    std::vector<UniqueFd> sockets;
    RunWhileSpinning(
        [&] {
            // One connection at a time: each greeting is read before the next connect, so the
            // server takes them one after another.
            for (int i = 0; i < count; ++i) {
                Result<UniqueFd> connected = ConnectClient("127.0.0.1", port);
                // A failed connect or a reply that is not 220 stops the loop; the sockets gathered
                // before it are still returned.
                if (!connected) return 1;
                if (!ReadLine(connected.Value().Get()).starts_with("220")) return 1;
                sockets.push_back(std::move(connected).Value());
            }
            return 0;
        },
        300000);
    return sockets;
}

QString Cell(const CCustomListCtrl* list, int row, int column) {
    return list->GetItemText(row, column);
}

// The row's connection finished its login: its last command is a PASS the server answered.
bool LoggedIn(const CConnectionListCtrl* connections, int row) {
    // Both columns must agree: a row that shows PASS with any other status has not finished its
    // login.
    return Cell(connections, row, CConnectionListCtrl::kLastCommand) == QStringLiteral("PASS") &&
           Cell(connections, row, CConnectionListCtrl::kCommandStatus) ==
               QStringLiteral("Complete");
}

// Downloads argv[4] slowly: reads 64 KiB, then waits until the file argv[5] exists and drops
// the data connection.
const char kStalledDownloadScript[] = R"(
import ftplib, os, sys, time
client = ftplib.FTP()
client.connect("127.0.0.1", int(sys.argv[1]), timeout=30)
client.login(sys.argv[2], sys.argv[3])
client.voidcmd("TYPE I")
data = client.transfercmd("RETR " + sys.argv[4])
got = 0
while got < 65536:
    got += len(data.recv(8192))
deadline = time.monotonic() + 30
while not os.path.exists(sys.argv[5]) and time.monotonic() < deadline:
    time.sleep(0.02)
data.close()
try:
    client.quit()
except (EOFError, OSError, ftplib.Error):
    pass
)";

// Downloads argv[4] again and again, at most 20 times a second, until the file argv[5]
// exists; after each download it appends the monotonic time in seconds and the bytes it
// received to the file argv[6].
const char kLoopedDownloadScript[] = R"(
import ftplib, os, sys, time
client = ftplib.FTP()
client.connect("127.0.0.1", int(sys.argv[1]), timeout=30)
client.login(sys.argv[2], sys.argv[3])
client.voidcmd("TYPE I")
deadline = time.monotonic() + 120
next_start = time.monotonic()
with open(sys.argv[6], "w") as record:
    while not os.path.exists(sys.argv[5]) and time.monotonic() < deadline:
        received = [0]
        def take(block):
            received[0] += len(block)
        client.retrbinary("RETR " + sys.argv[4], take, blocksize=65536)
        record.write("%.6f %d\n" % (time.monotonic(), received[0]))
        record.flush()
        next_start = max(next_start + 0.05, time.monotonic() - 0.05)
        time.sleep(max(0.0, next_start - time.monotonic()))
client.quit()
)";

// Downloads argv[4] (argv[6] "download") or uploads to it ("upload") at about 6 MB/s until
// the file argv[5] exists, then drops the data connection and quits.
const char kThrottledTransferScript[] = R"(
import ftplib, os, sys, time
client = ftplib.FTP()
client.connect("127.0.0.1", int(sys.argv[1]), timeout=30)
client.login(sys.argv[2], sys.argv[3])
client.voidcmd("TYPE I")
download = sys.argv[6] == "download"
data = client.transfercmd(("RETR " if download else "STOR ") + sys.argv[4])
block = b"x" * 65536
deadline = time.monotonic() + 60
while not os.path.exists(sys.argv[5]) and time.monotonic() < deadline:
    if download:
        data.recv(65536)
    else:
        data.sendall(block)
    time.sleep(0.01)
data.close()
try:
    client.voidresp()
except ftplib.Error:
    pass  # a download cut short
client.quit()
)";

// The monotonic clock in seconds, as Python's time.monotonic reads it.
double MonotonicSeconds() {
    // Seconds since the steady clock's epoch, so they can be compared with the times the clients'
    // scripts write to their record files.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The bytes per second of a rate text ("D: 1.50 KB/s"); -1 when it is none.
double RateOfText(const QString& text) {
    // Only texts with exactly two decimals and a unit of B, KB or MB match; any other text gives
    // -1.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^[UD]: (\\d+\\.\\d\\d) (MB|KB|B)/s$")).match(text);
    if (!match.hasMatch()) return -1;
    // "D: 1.50 KB/s" gives 1.50 × 1024 = 1536 bytes per second; "U: 1.00 MB/s" gives 1048576.
    const double unit = match.captured(2) == QStringLiteral("MB")   ? 1048576.0
                        : match.captured(2) == QStringLiteral("KB") ? 1024.0
                                                                    : 1.0;
    return match.captured(1).toDouble() * unit;
}

// Whether label shows its whole text (to the fraction of a pixel).
bool ShowsWhole(const QLabel* label) {
    // The label is the metrics' paint device, so the width is measured at the label's own
    // resolution and to a fraction of a pixel, then compared with the whole-pixel contents width.
    return QFontMetricsF(label->font(), label).horizontalAdvance(label->text()) <=
           label->contentsRect().width();
}

// Whether the title of the list's column shows whole: the style elides it to its section less
// the header's margins.
bool TitleShowsWhole(const QTableView& list, int column) {
    const QHeaderView* header = list.horizontalHeader();
    const QString title = list.model()->headerData(column, Qt::Horizontal).toString();
    // The header's margin is taken off both sides of the section before the title is elided.
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // elidedText returns the title unchanged only when it fits in the section's width less both
    // margins.
    return header->fontMetrics().elidedText(title, Qt::ElideRight,
                                            header->sectionSize(column) - 2 * margin) == title;
}

// Whether the cell shows its whole text as its list draws it: elided to the room its
// margins (and a row image) leave.
bool CellShowsWhole(const QTableView& list, const QModelIndex& cell) {
    const QString text = cell.data().toString();
    const int width = list.visualRect(cell).width();
    int room = 0;
    // The window's custom lists leave less room for the text: TextCellWidth for an empty text,
    // given the icon width when the cell has an image and 0 when it has none.
    if (const auto* custom = qobject_cast<const CCustomListCtrl*>(&list)) {
        const QIcon image = CellImage(cell);
        room = width - TextCellWidth(0, image.isNull() ? 0 : custom->iconSize().width());
    } else {
        // Other lists are measured with the padding Qt's common style gives item text: the
        // focus-frame margin plus one pixel on each side.
        const int margin =
            list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
        room = width - 2 * margin;
    }
    // The text shows whole when eliding it to that room leaves it unchanged.
    return list.fontMetrics().elidedText(text, Qt::ElideRight, room) == text;
}

// Exits 0 when the server tells the client nothing and closes, 1 when it welcomes it.
const char kRefusedScript[] = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
data = s.recv(100)
sys.exit(1 if data.startswith(b"220") else 0)
)";

}  // namespace

class MainWindowViewsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs the login check both with the login popup turned on and with it turned off.
    void loginsFillConnectionsPopupAndStatistics_data() {
        QTest::addColumn<bool>("notify");
        QTest::newRow("with notification") << true;
        QTest::newRow("without notification") << false;
    }

    // One real client logs in and stays until released; the test checks its row, the statistics,
    // the status part, the tray and the popup, then again after it leaves.
    void loginsFillConnectionsPopupAndStatistics() {
        QFETCH(bool, notify);
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        WatchModels(fixture.window.get());
        // Set before the client connects, so the setting is already in place when its login
        // reaches the window.
        MainWindowFixture::SetLive(NumberSetting::DisplayLoginNotification, notify ? 1 : 0);
        CMainWindow& window = *fixture.window;
        const CConnectionListCtrl* connections = window.ConnectionList();
        // The client's script starts on its worker thread as soon as this object is made.
        PythonClient client(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());

        // The rows show what the turns of the loop brought, the login's last.
        QTRY_VERIFY_WITH_TIMEOUT(LoggedIn(connections, 0), 20000);
        QCOMPARE(connections->GetItemCount(), 1);
        QCOMPARE(window.ConnectionCount(), 1);
        // The id the server gave the connection; column 0 must show it as a number.
        const unsigned id = connections->Rows()->IdAt(0);
        QCOMPARE(Cell(connections, 0, 0), QString::number(id));
        // ctime's text without its newline: "Sun Dec 14 15:51:04 2025".
        QVERIFY(QRegularExpression(
                    QStringLiteral("^\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$"))
                    .match(Cell(connections, 0, 1))
                    .hasMatch());
        QVERIFY(!Cell(connections, 0, 2).isEmpty());
        QCOMPARE(Cell(connections, 0, 3), QString::fromLatin1(CEngineFixture::kUser));
        QCOMPARE(Cell(connections, 0, 4), QStringLiteral("127.0.0.1"));
        QCOMPARE(Cell(connections, 0, 5), QStringLiteral("PASS"));
        // While the client is connected both statistics rows show 1; after it leaves row 0 keeps 1
        // and row 1 drops to 0.
        QCOMPARE(window.StatisticsList()->GetItemText(0, 1), QStringLiteral("1"));
        QCOMPARE(window.StatisticsList()->GetItemText(1, 1), QStringLiteral("1"));
        QCOMPARE(window.StatusPart(1)->text(), QStringLiteral("Current Connections: 1"));
        // The tray shows the busy icon while a connection is open and goes back to the online icon
        // when it closes.
        QCOMPARE(fixture.tray->icon, CMainWindow::kBusyTrayIcon);
        QCOMPARE(fixture.tray->tip,
                 QStringLiteral("Server Online\nConnections: 1\nU: 0.00 B/s  D: 0.00 B/s"));
        CLoginNotifyWnd* popup = window.LoginPopup();
        QVERIFY(popup);
        // With the setting on, the popup shows the login's text and is visible; with it off, it
        // keeps its "User Connected..." text and stays hidden.
        if (notify) {
            // The last notice of its turn.
            QTRY_COMPARE_WITH_TIMEOUT(popup->GetText(),
                                      QStringLiteral("User 'tester'\n Login successful"), 20000);
            QVERIFY(popup->isVisible());
            SaveScreenshot(popup, QStringLiteral("login-popup"));
        } else {
            QCOMPARE(popup->GetText(), QStringLiteral("User Connected..."));
            QVERIFY(!popup->isVisible());
        }
        window.resize(900, 500);
        window.Tabs()->setCurrentIndex(CMainWindow::kConnectionsTab);
        SaveScreenshot(&window, QStringLiteral("tab-connections"));
        window.Tabs()->setCurrentIndex(CMainWindow::kStatisticsTab);
        SaveScreenshot(&window, QStringLiteral("tab-statistics"));

        // Release writes the file the script waits for; Wait then spins Qt's loop until the script
        // ends, and 0 means its login and quit both went through.
        client.Release();
        QCOMPARE(client.Wait(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 0, 20000);
        QCOMPARE(window.ConnectionCount(), 0);
        QCOMPARE(window.StatisticsList()->GetItemText(0, 1), QStringLiteral("1"));
        QCOMPARE(window.StatisticsList()->GetItemText(1, 1), QStringLiteral("0"));
        QCOMPARE(fixture.tray->icon, CMainWindow::kOnlineTrayIcon);
    }

    // Injected transfer reports, with no real client behind them, drive the transfer list and the
    // download and upload totals.
    void aDownloadShowsItsSizeThenItsProgress() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        WatchModels(fixture.window.get());
        CMainWindow& window = *fixture.window;
        const CTransferListCtrl* transfers = window.TransferList();

        // 3145728 bytes is 3072 KB, the size the row shows before any progress arrives.
        PostFromWorker(CNewTransferMsg(kInjectedId, "big.bin", 0, 3145728,
                                       CNewTransferMsg::kDownload, "tester", true));
        QTRY_COMPARE_WITH_TIMEOUT(transfers->GetItemCount(), 1, 20000);
        QCOMPARE(Cell(transfers, 0, CTransferListCtrl::kType), QStringLiteral("Download"));
        // Before the first progress report the Transferred column shows only the size.
        QCOMPARE(Cell(transfers, 0, CTransferListCtrl::kTransferred), QStringLiteral("3072 KB"));
        QCOMPARE(Cell(transfers, 0, CTransferListCtrl::kFile), QStringLiteral("big.bin"));
        // The row's image must be the same pixmap as ConnectionImage(true), matching the message's
        // last flag; cache keys compare them without comparing pixels.
        QCOMPARE(CellImage(transfers->model()->index(0, 0)).cacheKey(),
                 ConnectionImage(true).cacheKey());
        QCOMPARE(transfers->GetCellKind(0, CTransferListCtrl::kProgress), CellKind::Progress);

        // 1048576 of 3145728 bytes: 1024 KB of 3072 KB, and 33 percent, since 33.3 is cut down to
        // a whole number.
        PostFromWorker(CUpdateProgressMsg(kInjectedId, 1048576));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(transfers, 0, CTransferListCtrl::kTransferred),
                                  QStringLiteral("1024 KB / 3072 KB"), 20000);
        QCOMPARE(transfers->GetCellValue(0, CTransferListCtrl::kProgress), 33);
        QVERIFY(Cell(transfers, 0, CTransferListCtrl::kSpeed).endsWith(QStringLiteral("/s")));
        // The time remaining is eight characters long.
        QCOMPARE(Cell(transfers, 0, CTransferListCtrl::kTimeRemaining).size(), 8);
        QCOMPARE(window.TransferTotals().Progress(TransferDirection::Download).GetPosition(),
                 1048576u);
        // A position that goes back counts nothing towards the total.
        PostFromWorker(CUpdateProgressMsg(kInjectedId, 1000));
        // 1000 bytes shows as 0 KB because the KB count is cut down to a whole number, while the
        // download total stays at 1048576.
        QTRY_COMPARE_WITH_TIMEOUT(Cell(transfers, 0, CTransferListCtrl::kTransferred),
                                  QStringLiteral("0 KB / 3072 KB"), 20000);
        QCOMPARE(window.TransferTotals().Progress(TransferDirection::Download).GetPosition(),
                 1048576u);

        // An upload: no progress bar, and its size is not known.
        PostFromWorker(CNewTransferMsg(kInjectedId + 1, "up.bin", 0, 0, CNewTransferMsg::kUpload,
                                       "tester", false));
        PostFromWorker(CUpdateProgressMsg(kInjectedId + 1, 5000));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(transfers, 1, CTransferListCtrl::kTransferred),
                                  QStringLiteral("4 KB / Unknown"), 20000);
        QCOMPARE(Cell(transfers, 1, CTransferListCtrl::kProgress), QStringLiteral("N/A"));
        QCOMPARE(transfers->GetCellKind(1, CTransferListCtrl::kProgress), CellKind::Text);
        // The upload total counts only the upload's 5000 bytes; the download total is kept apart.
        QCOMPARE(window.TransferTotals().Progress(TransferDirection::Upload).GetPosition(), 5000u);
        window.resize(900, 500);
        window.Tabs()->setCurrentIndex(CMainWindow::kTransfersTab);
        SaveScreenshot(&window, QStringLiteral("tab-transfers"));

        // A second start of the same connection replaces its stale row and item, in its place.
        PostFromWorker(CNewTransferMsg(kInjectedId, "next.bin", 2048, 4096,
                                       CNewTransferMsg::kDownload, "tester", false));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(transfers, 0, CTransferListCtrl::kFile),
                                  QStringLiteral("next.bin"), 20000);
        // The upload's row stays second, so the replacement must not move rows or add one.
        QCOMPARE(Cell(transfers, 1, CTransferListCtrl::kFile), QStringLiteral("up.bin"));
        QCOMPARE(transfers->GetItemCount(), 2);
        QCOMPARE(transfers->FindItem(kInjectedId)->progress.GetPosition(), 2048u);

        // Each end removes its row; once both have ended the id can no longer be found.
        PostFromWorker(CEndTransferMsg(kInjectedId));
        PostFromWorker(CEndTransferMsg(kInjectedId + 1));
        QTRY_COMPARE_WITH_TIMEOUT(transfers->GetItemCount(), 0, 20000);
        QVERIFY(!transfers->FindItem(kInjectedId));
    }

    // A hundred thousand progress reports for one transfer must end at the last value while
    // redrawing the row only a few times.
    void aProgressFloodShowsItsLastValueAtTheDisplayRate() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        WatchModels(&window);
        const CTransferListCtrl* transfers = window.TransferList();
        // 100000 KiB, so the last report of 100000 × 1024 bytes is exactly the file's size.
        PostFromWorker(CNewTransferMsg(kInjectedId, "flood.bin", 0, 100000ull * 1024,
                                       CNewTransferMsg::kDownload, "tester", false));
        QTRY_COMPARE_WITH_TIMEOUT(transfers->GetItemCount(), 1, 20000);
        // Counts every redraw request for the transfer list's cells from here on.
        QSignalSpy changes(transfers->model(), &QAbstractItemModel::dataChanged);

        // As a connection thread would report them, as fast as it can.
        constexpr uint64_t kReports = 100000;
        // All reports are queued before the window handles any, since the thread is joined before
        // the loop turns.
        std::thread([] {
            for (uint64_t report = 1; report <= kReports; ++report)
                CCommandQueue::GetInstance().Post(CUpdateProgressMsg(kInjectedId, report * 1024));
        }).join();
        QTRY_COMPARE_WITH_TIMEOUT(Cell(transfers, 0, CTransferListCtrl::kTransferred),
                                  QStringLiteral("100000 KB / 100000 KB"), 20000);
        QCOMPARE(transfers->GetCellValue(0, CTransferListCtrl::kProgress), 100);
        QCOMPARE(transfers->FindItem(kInjectedId)->progress.GetPosition(), kReports * 1024);
        // The row was redrawn a few times, not once per report.
        QVERIFY2(changes.size() <= 10, qPrintable(QString::number(changes.size())));
        // The total counts every byte once: 100000 × 1024 = 102400000.
        QCOMPARE(window.TransferTotals().Progress(TransferDirection::Download).GetPosition(),
                 kReports * 1024);
    }

    // A real client starts a download and stops reading partway, so the transfer's row stays while
    // the test checks it.
    void aRealDownloadHasItsRowWhileItRuns() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        {
            // seekp to 64 MiB and then one byte makes a sparse file of 67108865 bytes, which the
            // row shows as 65536 KB since the count is cut down to a whole KB.
            std::ofstream file((fixture.Home() / "files" / "large.bin").string());
            file.seekp(64 << 20);
            file.put('x');
        }
        std::vector<std::string> arguments = fixture.LoginArguments();
        // Inserting at position 3 puts the path after port, user and password, so the script reads
        // it as argv[4] and the release file as argv[5].
        arguments.insert(arguments.begin() + 3, "/files/large.bin");
        PythonClient client(kStalledDownloadScript, arguments, fixture.ReleasePath());
        QTRY_COMPARE_WITH_TIMEOUT(window.TransferList()->GetItemCount(), 1, 20000);
        // The file as the server found it on disk.
        QCOMPARE(Cell(window.TransferList(), 0, CTransferListCtrl::kFile),
                 QString::fromStdString((fixture.Home() / "files" / "large.bin").string()));
        // The progress of the bytes the client took reaches the row (within a second or two
        // on an idle machine; the deadline is for a loaded one).
        QTRY_VERIFY_WITH_TIMEOUT(Cell(window.TransferList(), 0, CTransferListCtrl::kTransferred)
                                     .endsWith(QStringLiteral(" KB / 65536 KB")),
                                 60000);
        // The release drops the data connection before the file is all sent, so the server counts
        // one failed download.
        client.Release();
        QCOMPARE(client.Wait(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(window.TransferList()->GetItemCount(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            window.StatisticsList()->GetItemText(CServer::kFailedDownloads, 1), QStringLiteral("1"),
            20000);
    }

    // One real client with a made-up transfer on its connection id, so a terminate from the
    // Transfers tab ends a real session.
    void terminateAndBlockActOnTheSelectedRowsOfTheirTabs() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        CConnectionListCtrl* connections = window.ConnectionList();
        PythonClient client(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 1, 20000);
        connections->SelectItem(0);
        const unsigned id = connections->Rows()->IdAt(0);
        // The injected transfer uses the live connection's id, so a terminate through its row
        // reaches a real connection.
        PostFromWorker(CNewTransferMsg(static_cast<int>(id), "a.bin", 0, 10,
                                       CNewTransferMsg::kDownload, "tester", false));
        QTRY_COMPARE_WITH_TIMEOUT(window.TransferList()->GetItemCount(), 1, 20000);
        window.TransferList()->SelectItem(0);

        // Neither acts on the Log or Statistics tab; Block does nothing on Transfers either.
        for (int tab : {CMainWindow::kLogTab, CMainWindow::kStatisticsTab}) {
            window.Tabs()->setCurrentIndex(tab);
            window.RunCommand(CMainWindow::kTerminateUser);
            window.RunCommand(CMainWindow::kBlockAddress);
        }
        window.Tabs()->setCurrentIndex(CMainWindow::kTransfersTab);
        window.RunCommand(CMainWindow::kBlockAddress);
        // The row count below shows that none of those commands ended the session.
        Settle();
        QCOMPARE(connections->GetItemCount(), 1);

        // The row menu of a transfer greys Block Address.
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            // In the row menu, action 0 is Terminate User and action 1 is Block Address.
            QVERIFY(!menu->actions().at(1)->isEnabled());
            QVERIFY(menu->actions().at(0)->isEnabled());
            menu->close();
        });
        window.show();
        // The signal is emitted directly with the centre of row 0's second cell, as a right click
        // there would send it.
        emit window.TransferList()->customContextMenuRequested(
            window.TransferList()
                ->visualRect(window.TransferList()->model()->index(0, 1))
                .center());

        window.Tabs()->setCurrentIndex(CMainWindow::kConnectionsTab);
        window.RunCommand(CMainWindow::kBlockAddress);
        PythonClient refused(kRefusedScript, {fixture.Port()});
        // The refused script exits 0 only when the server closed without its 220 greeting.
        QCOMPARE(refused.Wait(), 0);
        QCOMPARE(connections->GetItemCount(), 1);  // a block ends no session

        window.Tabs()->setCurrentIndex(CMainWindow::kTransfersTab);
        // On the Transfers tab, Terminate ends the connection of the selected transfer, which is
        // the real client's connection.
        window.RunCommand(CMainWindow::kTerminateUser);
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 0, 20000);
        // The client's quit may find the connection already closed; the script catches that and
        // still exits 0.
        client.Release();
        QCOMPARE(client.Wait(), 0);
    }

    // Checks the log's colours per category, its line texts and times, the LogToScreen switch, and
    // its length cap for lines in one batch and one at a time.
    void theLogKeepsItsLengthColoursAndTexts() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        const CLogListCtrl* log = window.LogList();
        // Calls LogLine on the test thread; lines given in one turn of the loop are shown
        // together.
        const auto line = [&](int id, const std::string& text, int category) {
            CLogInfoMsg message;
            message.SetConnectionId(id);
            message.SetText(text);
            message.SetCategory(category);
            window.LogLine(message);
        };
        // A line by itself: shown at the end of its turn of the loop.
        QSignalSpy inserted(log->model(), &QAbstractItemModel::rowsInserted);
        // Waits for exactly one more insertion, so each line is shown in a turn of its own.
        const auto shownLine = [&](int id, const std::string& text, int category) {
            const qsizetype before = inserted.size();
            line(id, text, category);
            QTRY_COMPARE_WITH_TIMEOUT(inserted.size(), before + 1, 20000);
        };

        // Each category with the colour stored as the row's item data; the numbered categories
        // must take the colours set beside them.
        struct Case {
            int category;
            uint32_t colour;
        } cases[] = {{LogCategory::Command, MakeColorRef(18, 70, 120)},
                     {LogCategory::Error, MakeColorRef(187, 0, 16)},
                     {LogCategory::Connection, MakeColorRef(18, 70, 150)},
                     {12, MakeColorRef(187, 0, 16)},
                     {LogCategory::Reply, MakeColorRef(0, 120, 64)},
                     {LogCategory::System, MakeColorRef(0, 0, 0)},
                     {3, MakeColorRef(0, 0, 0)}};
        for (const Case& c : cases) {
            shownLine(7, "coloured", c.category);
            // The newest row is the last one, and its item data holds the colour.
            QCOMPARE(log->GetItemData(log->GetItemCount() - 1), c.colour);
        }
        // Each of the carriage return and the line feed becomes a space, so "two\r\nlines" shows
        // as "two  lines" on one row.
        shownLine(-1, "two\r\nlines", LogCategory::System);
        const int last = log->GetItemCount() - 1;
        QCOMPARE(log->GetItemText(last, CLogListCtrl::kMessage), QStringLiteral("two  lines"));
        // A connection id of -1 leaves the connection column empty.
        QCOMPARE(log->GetItemText(last, CLogListCtrl::kConnection), QString());
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(log->GetItemText(last, CLogListCtrl::kTime))
                    .hasMatch());
        // An empty line leaves its time cell empty too.
        shownLine(-1, "", LogCategory::System);
        QCOMPARE(log->GetItemText(last + 1, CLogListCtrl::kTime), QString());
        // The first row still shows 7, the connection of the first coloured line.
        QCOMPARE(log->GetItemText(0, CLogListCtrl::kConnection), QStringLiteral("7"));
        window.resize(900, 500);
        SaveScreenshot(&window, QStringLiteral("tab-log"));

        // Nothing while LogToScreen is off.
        MainWindowFixture::SetLive(NumberSetting::LogToScreen, 0);
        // The line is dropped, not held back: it does not show after the setting is turned back
        // on.
        line(1, "hidden", LogCategory::System);
        Settle();
        QVERIFY(!LogTexts(window).contains(QStringLiteral("hidden")));
        MainWindowFixture::SetLive(NumberSetting::LogToScreen, 1);

        // At most OnscreenLogLength + 1 rows; the newest shows. Lines of one turn come in one
        // insertion, with the rows they would leave one by one.
        window.RunCommand(CMainWindow::kClearLog);
        QCOMPARE(log->GetItemCount(), 0);
        for (int i = 1; i <= 2002; ++i) line(1, "line " + std::to_string(i), 2);
        QTRY_COMPARE_WITH_TIMEOUT(log->GetItemCount(), 2001, 20000);
        QCOMPARE(log->GetItemText(0, CLogListCtrl::kMessage), QStringLiteral("line 2"));
        QCOMPARE(log->GetItemText(2000, CLogListCtrl::kMessage), QStringLiteral("line 2002"));
        // A line of a turn of its own: the oldest goes.
        for (int i = 1; i <= 3; ++i) shownLine(1, "one by one " + std::to_string(i), 2);
        QCOMPARE(log->GetItemCount(), 2001);
        QCOMPARE(log->GetItemText(0, CLogListCtrl::kMessage), QStringLiteral("line 5"));
        QCOMPARE(log->GetItemText(2000, CLogListCtrl::kMessage), QStringLiteral("one by one 3"));
    }

    // Held lines, the cap, and the lines added in one batch; the cases include caps below what is
    // held, 0, negative, and no new lines.
    void aBatchOfLinesLeavesTheRowsThatLineByLineWould_data() {
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("added");
        QTest::newRow("room for all") << 3 << 10 << 4;
        QTest::newRow("fills to the cap and one") << 3 << 10 << 8;
        QTest::newRow("more than the cap in one batch") << 3 << 10 << 25;
        QTest::newRow("at the cap and one already") << 11 << 10 << 5;
        QTest::newRow("longer than a lowered cap") << 20 << 10 << 5;
        QTest::newRow("longer than a lowered cap, many lines") << 20 << 10 << 45;
        QTest::newRow("cap 0") << 0 << 0 << 5;
        QTest::newRow("negative cap, empty") << 0 << -5 << 3;
        QTest::newRow("negative cap, held") << 4 << -5 << 3;
        QTest::newRow("no lines") << 4 << 10 << 0;
    }

    // Adding lines in one call must leave the same lines as adding them one call at a time, with
    // at most one insertion and one removal signal.
    void aBatchOfLinesLeavesTheRowsThatLineByLineWould() {
        QFETCH(int, held);
        QFETCH(int, cap);
        QFETCH(int, added);
        // Lines named by consecutive numbers starting at first, so two models compare line by
        // line.
        const auto lines = [](int first, int count) {
            std::vector<CLogListModel::Line> made;
            for (int i = first; i < first + count; ++i)
                made.push_back({0, false, 1, QString::number(i), LogCategory::Command});
            return made;
        };
        CLogListModel batch;
        CLogListModel single;
        // The tester checks every signal and count of the batch model as it changes, and reports
        // problems as QtTest failures.
        QAbstractItemModelTester tester(&batch,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Both models start with the same held lines and no cap, so nothing is trimmed before the
        // comparison.
        batch.AppendLines(lines(0, held), std::numeric_limits<int>::max());
        single.AppendLines(lines(0, held), std::numeric_limits<int>::max());
        QSignalSpy inserted(&batch, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&batch, &QAbstractItemModel::rowsRemoved);
        // One call with every new line; the other model gets the same lines one per call, both
        // with the same cap.
        batch.AppendLines(lines(held, added), cap);
        for (int i = held; i < held + added; ++i) single.AppendLines(lines(i, 1), cap);
        QCOMPARE(batch.Lines(), single.Lines());
        // A batch may insert and remove rows, but each in at most one signal.
        QVERIFY(inserted.size() <= 1);
        QVERIFY(removed.size() <= 1);
    }

    // Engine log lines reach the window: a closed connection's line under its id, then the host
    // and system lines after a host name message.
    void serverEventsReachTheLogUnderTheirConnection() {
        // Turns on the Server and User loggers for the whole test; they are turned off again when
        // it ends.
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        PythonClient client(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
        QTRY_COMPARE_WITH_TIMEOUT(window.ConnectionList()->GetItemCount(), 1, 20000);
        const QString id = QString::number(window.ConnectionList()->Rows()->IdAt(0));
        client.Release();
        QCOMPARE(client.Wait(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            LogTexts(window).contains(QStringLiteral("Connection terminated.")), 20000);
        const auto row =
            static_cast<int>(LogTexts(window).indexOf(QStringLiteral("Connection terminated.")));
        QCOMPARE(window.LogList()->GetItemText(row, CLogListCtrl::kConnection), id);
        // The line is shown with the colour of category 8.
        QCOMPARE(window.LogList()->GetItemData(row), CLogListCtrl::ColourOfCategory(8));

        // The listener found the host's name: the system's description follows.
        PostFromWorker(CNewHostnameMsg("testhost"));
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(QStringLiteral("Local Host: testhost")),
                                 20000);
        const QStringList texts = LogTexts(window);
        const qsizetype started = texts.indexOf(QStringLiteral("Vintrell FTP Server started"));
        // Greater than 0, so the start line is not the first row of the log.
        QVERIFY(started > 0);
        // The host line follows the start line directly, then an empty line; each system
        // description line appears exactly once.
        QCOMPARE(texts[started + 1], QStringLiteral("Local Host: testhost"));
        QCOMPARE(texts[started + 2], QString());
        for (const char* prefix :
             {"Vendor: ", "CPU: ", "Number of Processors: ", "Operating System: "})
            QVERIFY2(texts.filter(QRegularExpression(QStringLiteral("^") + prefix)).size() == 1,
                     prefix);
    }

    // A reply of several lines (FEAT's) shows as the client reads it: a row per line, none
    // with an escaped line break in it.
    void aReplyOfSeveralLinesShowsARowPerLine() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        // No release file is given, so the destructor only joins the thread; the script ends by
        // itself after QUIT.
        PythonClient client(R"(
import ftplib, sys
client = ftplib.FTP()
client.connect("127.0.0.1", int(sys.argv[1]), timeout=30)
client.login(sys.argv[2], sys.argv[3])
client.sendcmd("FEAT")
client.quit()
)",
                            fixture.LoginArguments());
        QCOMPARE(client.Wait(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(QStringLiteral("211 End")), 20000);
        const QStringList texts = LogTexts(window);
        const qsizetype first =
            texts.indexOf(QStringLiteral("211- Additional features supported include:"));
        const qsizetype last = texts.indexOf(QStringLiteral("211 End"));
        // At least eight rows from the first line to the last, or the reply was not split into a
        // row per line.
        QVERIFY2(first >= 0 && last - first >= 8, qPrintable(texts.join('\n')));
        // Every line between the first and the last starts with a space and has text after it.
        for (qsizetype row = first + 1; row < last; ++row)
            QVERIFY2(texts[row].startsWith(' ') && texts[row].size() > 1, qPrintable(texts[row]));
        QVERIFY(texts.contains(QStringLiteral(" SIZE")));
        // The check looks for a backslash followed by r or n, which would mean a line break was
        // escaped instead of split.
        for (const QString& text : texts)
            QVERIFY2(!text.contains(QStringLiteral("\\r")) && !text.contains(QStringLiteral("\\n")),
                     qPrintable(text));
        window.resize(900, 500);
        window.Tabs()->setCurrentIndex(CMainWindow::kLogTab);
        // Scrolls so the end of the reply is in view when the screenshot is taken.
        window.LogList()->scrollTo(window.LogList()->model()->index(static_cast<int>(last), 0));
        SaveScreenshot(&window, QStringLiteral("log-features-reply"));
    }

    // A remote-administration port that another program holds is said in the window's log
    // as in the program's: where, why, and that the server goes on without it.
    void aRemoteAdministrationPortThatIsTakenIsSaidInTheLog() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        QCOMPARE(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(taken, 1), 0);
        socklen_t length = sizeof address;
        // getsockname reads back the port the kernel picked, in network byte order.
        QCOMPARE(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const unsigned port = ntohs(address.sin_port);
        {
            // The three settings are written under the settings lock, so no other thread reads a
            // half-written set.
            std::lock_guard lock(SettingsLock());
            CRegistrySettings& settings = CRegistrySettings::GetInstance();
            settings.Set(NumberSetting::AllowSOAPAccess, 1);
            settings.Set(NumberSetting::SOAPPort, port);
            settings.SetSOAPPassword(*ComputeSha1("admin-secret"));
        }
        // The stop writes the settings that the start reads.
        CServer::GetInstance().StopServer();
        CServer::GetInstance().StartServer();
        const QString reason =
            QStringLiteral(
                "Unable to listen on 0.0.0.0 port %1 for remote administration: another "
                "program holds the port (bind 0.0.0.0:%1: Address already in use; "
                "\"ss -ltnp\" shows which). The server goes on without remote "
                "administration.")
                .arg(port);
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(reason), 20000);
        const auto row = static_cast<int>(LogTexts(window).indexOf(reason));
        // The line is shown with the colour of category 4.
        QCOMPARE(window.LogList()->GetItemData(row), CLogListCtrl::ColourOfCategory(4));
        ::close(taken);
    }

    // The window gets a live connection again, from an interface it does not know: the row comes
    // back but the statistics do not count it.
    void aConnectionOnAnInterfaceThatIsGoneGetsItsRowButNoStatistics() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        const CConnectionListCtrl* connections = window.ConnectionList();
        PythonClient client(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 1, 20000);
        const int id = static_cast<int>(connections->Rows()->IdAt(0));
        // The window learns of the live connection again, now from an interface it cannot find.
        window.ConnectionRemoved(static_cast<unsigned>(id), 0);
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 0, 20000);
        // Remembered before the new add, so an unchanged value shows the add counted nothing.
        const QString total = window.StatisticsList()->GetItemText(CServer::kTotalConnections, 1);
        // Interface 4242 is not one the window knows, so the row shows the number as it came and
        // an error line is logged.
        window.ConnectionAdded(static_cast<unsigned>(id), 4242, CIPAddress("127.0.0.1"));
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 1, 20000);
        QCOMPARE(window.ConnectionCount(), 1);
        QCOMPARE(Cell(connections, 0, CConnectionListCtrl::kInterface), QStringLiteral("4242"));
        QCOMPARE(window.StatisticsList()->GetItemText(CServer::kTotalConnections, 1), total);
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(QStringLiteral(
                                     "Error inserting user: Unable to locate interface")),
                                 20000);
        client.Release();
        QCOMPARE(client.Wait(), 0);
        // The real client's quit still removes the row, as the window keys it by the connection
        // id.
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 0, 20000);
        QCOMPARE(window.ConnectionCount(), 0);
    }

    // The two ways the server turns a connection away: a full interface and a blocked address.
    void aConnectionTheServerRefusedNeverGetsARow_data() {
        QTest::addColumn<QString>("refusal");
        QTest::newRow("over the connection limit") << QStringLiteral("limit");
        QTest::newRow("blocked address") << QStringLiteral("blocked");
    }

    // A second connection that the server refuses must leave the held connection's row and the
    // statistics as they were.
    void aConnectionTheServerRefusedNeverGetsARow() {
        QFETCH(QString, refusal);
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        WatchModels(fixture.window.get());
        CMainWindow& window = *fixture.window;
        const CConnectionListCtrl* connections = window.ConnectionList();
        PythonClient held(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
        // Logged in before the refusal starts, or a block would refuse its password too.
        QTRY_VERIFY_WITH_TIMEOUT(connections->GetItemCount() == 1 && LoggedIn(connections, 0),
                                 20000);
        const unsigned heldId = connections->Rows()->IdAt(0);
        if (refusal == QStringLiteral("limit"))
            QVERIFY(SetLoopbackLimit(1));
        else
            CServer::GetInstance().BlockAddress(CIPAddress("127.0.0.1"));

        PythonClient refused(kRefusedScript, {fixture.Port()});
        QCOMPARE(refused.Wait(), 0);
        // The barrier makes sure the server thread has handled the refused connection and posted
        // any events before the window is checked.
        ServerThreadBarrier();
        // Then Qt's loop runs, so anything the server posted reaches the window before the counts
        // are read.
        Settle();
        QCOMPARE(connections->GetItemCount(), 1);
        QCOMPARE(connections->Rows()->IdAt(0), heldId);
        QCOMPARE(window.ConnectionCount(), 1);
        // Still 1: the refused connection was never counted as a connection.
        QCOMPARE(window.StatisticsList()->GetItemText(CServer::kTotalConnections, 1),
                 QStringLiteral("1"));
        held.Release();
        QCOMPARE(held.Wait(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(connections->GetItemCount(), 0, 20000);
    }

    // An insert message made up as a connection thread's, posted after the stop, must not give the
    // window a row.
    void aConnectionArrivingWhileTheServerIsStoppedGetsNoRow() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        CServer::GetInstance().StopServer();
        PostFromWorker(CInsertUserMsg(kInjectedId, 1, CIPAddress("127.0.0.1"), CIPAddress(),
                                      CIPAddress("127.0.0.1"), UniqueFd(), CConnectionSlot()));
        ServerThreadBarrier();
        Settle();
        QCOMPARE(window.ConnectionList()->GetItemCount(), 0);
        QCOMPARE(window.ConnectionCount(), 0);
    }

    // Opens up to a thousand real connections, then closes every second one and then the rest,
    // checking after each step that rows and ids map both ways.
    void aThousandConnectionsComeAndGoWithConsistentModels() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        WatchModels(&window);
        const CConnectionListCtrl* connections = window.ConnectionList();
        const CConnectionListModel* rows = connections->Rows();
        // Each connection holds a few descriptors on both sides of loopback.
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Each connection takes about five descriptors, with 200 kept for everything else: a soft
        // limit of 4096 gives (4096 - 200) / 5 = 779 connections, one of 1024 gives 164, and the
        // test fails.
        const int count = static_cast<int>(std::min<rlim_t>(1000, (limit.rlim_cur - 200) / 5));
        QVERIFY2(count >= 200, "too few descriptors for the test");
        // Ten more than the count, so no connection is refused at the limit.
        QVERIFY(SetLoopbackLimit(static_cast<unsigned>(count) + 10));

        std::vector<UniqueFd> sockets = OpenGreetedConnections(fixture.engine.Port(), count);
        QCOMPARE(static_cast<int>(sockets.size()), count);
        QTRY_COMPARE_WITH_TIMEOUT(rows->rowCount(), count, 60000);
        QCOMPARE(window.ConnectionCount(), count);
        QTRY_COMPARE_WITH_TIMEOUT(
            window.StatisticsList()->GetItemText(CServer::kCurrentConnections, 1),
            QString::number(count), 20000);
        std::set<unsigned> ids;
        // RowOf and IdAt must map each way, and every row must show its own id in the connection
        // column.
        for (int row = 0; row < count; ++row) {
            const unsigned id = rows->IdAt(row);
            QCOMPARE(rows->RowOf(id), row);
            QCOMPARE(connections->GetItemText(row, CConnectionListCtrl::kConnection),
                     QString::number(id));
            ids.insert(id);
        }
        // Each connection got its own id.
        QCOMPARE(static_cast<int>(ids.size()), count);
        window.resize(900, 500);
        window.Tabs()->setCurrentIndex(CMainWindow::kConnectionsTab);
        SaveScreenshot(&window, QStringLiteral("tab-connections-thousand"));

        // They leave in another order than they came: every second one first.
        for (size_t i = 0; i < sockets.size(); i += 2) sockets[i].Reset();
        QTRY_COMPARE_WITH_TIMEOUT(rows->rowCount(), count / 2, 60000);
        // The id-to-row map is checked again after rows were removed from the middle.
        for (int row = 0; row < rows->rowCount(); ++row)
            QCOMPARE(rows->RowOf(rows->IdAt(row)), row);
        sockets.clear();
        QTRY_COMPARE_WITH_TIMEOUT(rows->rowCount(), 0, 60000);
        QCOMPARE(window.ConnectionCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            window.StatisticsList()->GetItemText(CServer::kCurrentConnections, 1),
            QStringLiteral("0"), 20000);
        // Every id is gone from the map once its row has left.
        for (unsigned id : ids) QCOMPARE(rows->RowOf(id), -1);
    }

    // A burst of 10000 log lines from another thread must leave the newest lines in order, each
    // with its category's colour and its connection.
    void aLogBurstKeepsItsLastLinesInOrderWithTheirColours() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        WatchModels(&window);
        constexpr int kLines = 10000;
        // The fixture's 2000, so the log holds at most 2001 rows.
        const int cap = window.UISettings().OnscreenLogLength;
        // Logged on a worker thread, as connection threads log.
        std::thread([] {
            // Every line logged on this thread carries connection 77.
            ScopedLogContext context(77);
            for (int i = 1; i <= kLines; ++i) {
                const std::string text = "burst " + std::to_string(i);
                // By the line number mod 3: 0 logs a command, 1 a reply and 2 an error, the same
                // order as the colours array below.
                switch (i % 3) {
                    case 0: LOG_COMMAND(UserLogger(), text); break;
                    case 1: LOG_REPLY(UserLogger(), text); break;
                    default: LOG_ERROR(UserLogger(), text); break;
                }
            }
        }).join();
        const CLogListCtrl* log = window.LogList();
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(QStringLiteral("burst %1").arg(kLines)),
                                 60000);
        QCOMPARE(log->GetItemCount(), cap + 1);
        const uint32_t colours[] = {CLogListCtrl::ColourOfCategory(LogCategory::Command),
                                    CLogListCtrl::ColourOfCategory(LogCategory::Reply),
                                    CLogListCtrl::ColourOfCategory(LogCategory::Error)};
        // The newest lines of the burst, in order; lines of the engine (an interface found
        // meanwhile) may stand between them.
        int previous = 0;
        int burstRows = 0;
        for (int row = 0; row < log->GetItemCount(); ++row) {
            const QString text = log->GetItemText(row, CLogListCtrl::kMessage);
            if (!text.startsWith(QStringLiteral("burst "))) continue;
            const int number = text.mid(6).toInt();
            QVERIFY2(previous == 0 || number == previous + 1, qPrintable(text));
            previous = number;
            ++burstRows;
            QCOMPARE(log->GetItemData(row), colours[number % 3]);
            QCOMPARE(log->GetItemText(row, CLogListCtrl::kConnection), QStringLiteral("77"));
        }
        QCOMPARE(previous, kLines);
        // More than cap - 20 rows hold burst lines, which leaves room for a few engine lines among
        // them.
        QVERIFY2(burstRows > cap - 20, qPrintable(QString::number(burstRows)));
    }

    // A stream of single lines must not make the log paint more often than the display interval
    // allows, yet must keep it painting.
    void theWindowPaintsAtItsOwnRateHoweverFastEventsCome() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        window.resize(900, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Lets the paints of the first exposure finish before counting starts.
        QTest::qWait(100);
        // Paints of the log's rows, counted as they happen.
        struct PaintCount : QObject {
            int paints = 0;
            // Counts paint events on the log's viewport and never consumes them, so the list still
            // paints.
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) ++paints;
                return false;
            }
        } count;
        window.LogList()->viewport()->installEventFilter(&count);
        // The paints made before the list's last change: one must follow it.
        int paintsBeforeLastChange = 0;
        // Records how many paints had happened at the log's latest change, so a later count above
        // it shows the change was painted.
        const auto changed = [&] { paintsBeforeLastChange = count.paints; };
        QAbstractItemModel* rows = window.LogList()->model();
        // The count object is the context, so the connection ends when it is destroyed at the end
        // of the test.
        connect(rows, &QAbstractItemModel::rowsInserted, &count, changed);
        connect(rows, &QAbstractItemModel::rowsRemoved, &count, changed);
        connect(rows, &QAbstractItemModel::dataChanged, &count, changed);

        // A line in each turn of the loop, for hundreds of turns and at least a second.
        constexpr int kMinLines = 300;
        constexpr int kMinMs = 1000;
        QElapsedTimer clock;
        clock.start();
        int lines = 0;
        // Each LogLine is followed by a short wait, so each line falls in a turn of its own, for
        // at least 300 lines and at least a second.
        while (lines < kMinLines || clock.elapsed() < kMinMs) {
            CLogInfoMsg message;
            message.SetText("line " + std::to_string(++lines));
            window.LogLine(message);
            QTest::qWait(1);
        }
        const qint64 elapsedMs = clock.elapsed();
        const int paintsMeanwhile = count.paints;
        // At most one paint per display interval over the time spent, with 3 to spare for paints
        // at the start and end.
        QVERIFY2(paintsMeanwhile <= elapsedMs / CMainWindow::kDisplayIntervalMs + 3,
                 qPrintable(QStringLiteral("%1 paints for %2 lines in %3 ms")
                                .arg(paintsMeanwhile)
                                .arg(lines)
                                .arg(elapsedMs)));
        // Two paints at least, or the log did not show the lines while they came.
        QVERIFY2(paintsMeanwhile >= 2, "the log stood still meanwhile");
        // What came last is shown and painted too.
        QTRY_COMPARE_WITH_TIMEOUT(window.LogList()->GetItemText(
                                      window.LogList()->GetItemCount() - 1, CLogListCtrl::kMessage),
                                  QStringLiteral("line %1").arg(lines), 20000);
        // A paint must follow the last change, so the last line is on screen and not only in the
        // model.
        QTRY_VERIFY_WITH_TIMEOUT(count.paints > paintsBeforeLastChange, 20000);
    }

    // A client moves a file at about 6 MB/s: the status bar and the tray show its rate while
    // it runs, and 0 at the first tick after its transfer ended.
    void aRateReadsZeroAtTheFirstTickAfterItsTransfersEnd_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }

    // A throttled real client's rate must show while it runs and read 0 at the first tick after
    // its transfer ends, in the status bar and the tray.
    void aRateReadsZeroAtTheFirstTickAfterItsTransfersEnd() {
        QFETCH(bool, upload);
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        const auto direction = upload ? TransferDirection::Upload : TransferDirection::Download;
        // Part 3 shows the upload rate and part 4 the download rate.
        QLabel* const shown = window.StatusPart(upload ? 3 : 4);
        const QString zero = upload ? QStringLiteral("U: 0.00 B/s") : QStringLiteral("D: 0.00 B/s");
        // Far more than the client takes before it is released (and no room on the disk).
        const std::filesystem::path big = fixture.Home() / "files" / "big.bin";
        // The file is made empty, then grown to 4 GiB as a sparse file, far more than the client
        // takes before it is released.
        WriteFileBytes(big, "");
        std::filesystem::resize_file(big, uint64_t{4} << 30);
        std::vector<std::string> arguments = fixture.LoginArguments();
        // The path becomes argv[4] after port, user and password; the mode is appended as argv[6]
        // after the release file.
        arguments.insert(arguments.begin() + 3, upload ? "/files/up.bin" : "/files/big.bin");
        arguments.push_back(upload ? "upload" : "download");
        PythonClient client(kThrottledTransferScript, arguments, fixture.ReleasePath());

        // The rate is measured once the transfer has moved for two seconds; the ticks while it
        // runs keep it.
        QTRY_VERIFY_WITH_TIMEOUT(window.TransferTotals().Rate(direction) > 0, 60000);
        // The tick is called directly, so the test does not depend on the window's timer to run.
        window.TimerTicked();
        QVERIFY2(RateOfText(shown->text()) > 0, qPrintable(shown->text()));
        window.TimerTicked();
        QVERIFY2(RateOfText(shown->text()) > 0, qPrintable(shown->text()));
        // The tray's tip shows the same rate text as the status part.
        QVERIFY2(fixture.tray->tip.contains(shown->text()), qPrintable(fixture.tray->tip));

        client.Release();
        QCOMPARE(client.Wait(), 0);
        // Waits until no transfer is running; the rows may stay a little longer, which is why the
        // row count is waited on afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(window.TransferList()->Rows()->LiveCount(), 0, 20000);
        // The first tick after the end must show 0, and the tray tip 0 for both directions.
        window.TimerTicked();
        QCOMPARE(shown->text(), zero);
        QVERIFY2(fixture.tray->tip.contains(QStringLiteral("U: 0.00 B/s  D: 0.00 B/s")),
                 qPrintable(fixture.tray->tip));
        QTRY_COMPARE_WITH_TIMEOUT(window.TransferList()->GetItemCount(), 0, 20000);
        window.resize(900, 500);
        window.Tabs()->setCurrentIndex(CMainWindow::kTransfersTab);
        SaveScreenshot(&window, upload ? QStringLiteral("rate-zero-after-upload")
                                       : QStringLiteral("rate-zero-after-download"));
    }

    // Made-up transfers and rates check the rate texts, the stall rule for quiet totals, when the
    // tray is updated and that unknown statistics are ignored.
    void statusTextsShowRatesAndStalledTotalsFallToZero() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        // A download and an upload under way, whose reports the test makes up.
        window.TransferStarted(kInjectedId, {"ann", "/big.bin", false, 0, 1 << 20, false});
        window.TransferStarted(kInjectedId + 1, {"ann", "/up.bin", true, 0, 0, false});
        // 1536 bytes per second shows as "1.50 KB/s"; 1048577 is just over 1 MiB and shows as
        // "1.00 MB/s".
        window.TransferTotals().SetRate(TransferDirection::Download, 1536);
        window.TransferTotals().SetRate(TransferDirection::Upload, 1048577);
        window.TimerTicked();
        QCOMPARE(window.StatusPart(3)->text(), QStringLiteral("U: 1.00 MB/s"));
        QCOMPARE(window.StatusPart(4)->text(), QStringLiteral("D: 1.50 KB/s"));
        QCOMPARE(fixture.tray->tip,
                 QStringLiteral("Server Online\nConnections: 0\nU: 1.00 MB/s  D: 1.50 KB/s"));

        // Five quiet ticks in a row stall a total; a move starts the count again.
        window.TransferTotals().Progress(TransferDirection::Download).AddPosition(100);
        for (int tick = 0; tick < 4; ++tick) window.TimerTicked();
        window.TransferTotals().Progress(TransferDirection::Download).AddPosition(100);
        for (int tick = 0; tick < 5; ++tick) window.TimerTicked();
        QCOMPARE(window.TransferTotals().Progress(TransferDirection::Download).GetPosition(), 200u);
        QCOMPARE(window.TransferTotals().Rate(TransferDirection::Download), 1536u);
        // The fifth quiet tick stalls the total: its position and its rate both go to 0.
        window.TimerTicked();
        QCOMPARE(window.TransferTotals().Progress(TransferDirection::Download).GetPosition(), 0u);
        QCOMPARE(window.TransferTotals().Rate(TransferDirection::Download), 0u);
        // The upload total never moved: stalled as well.
        QCOMPARE(window.TransferTotals().Rate(TransferDirection::Upload), 0u);
        // The stalled rate reaches the status bar at the next tick.
        window.TimerTicked();
        QCOMPARE(window.StatusPart(4)->text(), QStringLiteral("D: 0.00 B/s"));

        // The tray is set again only when what it shows changes.
        const int modifies = fixture.tray->modifies;
        window.TimerTicked();
        window.TimerTicked();
        QCOMPARE(fixture.tray->modifies, modifies);
        // A new download rate of 3072 changes the tip to "3.00 KB/s" and makes exactly one Modify.
        window.TransferTotals().SetRate(TransferDirection::Download, 3072);
        window.TimerTicked();
        QCOMPARE(fixture.tray->modifies, modifies + 1);
        QCOMPARE(fixture.tray->tip,
                 QStringLiteral("Server Online\nConnections: 0\nU: 0.00 B/s  D: 3.00 KB/s"));

        // Statistics of types the list has no row for change nothing.
        const QString before = window.StatisticsList()->GetItemText(5, 1);
        window.StatisticChanged(static_cast<Statistic>(6), 1);
        window.StatisticChanged(static_cast<Statistic>(-1), 1);
        QCOMPARE(window.StatisticsList()->GetItemText(5, 1), before);
    }

    // Ten clients download a 1 MiB file again and again: the status bar's download rate is
    // the rate they receive at (within a fifth, over the window the rate was measured in), and
    // the download total counts every byte they received.
    void theStatusBarCountsEveryByteTheClientsReceive() {
        // Ten real clients download a 1 MiB file over and over; their own records check the shown
        // download rate and the download total.
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        constexpr int kClients = 10;
        // 1 MiB, so each finished download adds 1048576 bytes to the total.
        constexpr size_t kFileBytes = 1 << 20;
        WriteFileBytes(fixture.Home() / "files" / "one.bin", std::string(kFileBytes, 'x'));
        // Taken before the clients start, so only their bytes are counted.
        const uint64_t totalBefore =
            window.TransferTotals().Progress(TransferDirection::Download).GetPosition();
        std::vector<std::filesystem::path> records;
        std::vector<std::unique_ptr<PythonClient>> clients;
        for (int i = 0; i < kClients; ++i) {
            records.push_back(fixture.Home() / ("client" + std::to_string(i) + ".txt"));
            std::vector<std::string> arguments = fixture.LoginArguments();
            arguments.insert(arguments.begin() + 3, "/files/one.bin");
            // The record file becomes argv[6], after the path (argv[4]) and the release file
            // (argv[5]).
            arguments.push_back(records.back().string());
            // Kept behind unique_ptr, since a PythonClient can be neither copied nor moved.
            clients.push_back(std::make_unique<PythonClient>(kLoopedDownloadScript, arguments,
                                                             fixture.ReleasePath()));
        }

        // The windows the rate was measured over: from one change of the measured rate to the
        // next (the first change ends a window that began before the clients). The status bar
        // shows it, or 0 at a tick that finds no download between two of a client's.
        struct Window {
            // Monotonic seconds, on the same clock as the clients' records.
            double fromS;
            double toS;
            // The rate measured over the window, read at its end.
            uint64_t rate;
        };
        std::vector<Window> windows;
        std::set<QString> shownTexts;
        std::optional<double> lastChangeS;
        // A negative rate is read as 0.
        const auto measured = [&] {
            return static_cast<uint64_t>(std::max<int64_t>(
                window.TransferTotals().Progress(TransferDirection::Download).GetRate(), 0));
        };
        uint64_t lastRate = measured();
        // Counts the windows whose rate, formatted as the status bar formats it, was seen in part
        // 4.
        const auto shownWindows = [&] {
            return std::count_if(windows.begin(), windows.end(), [&](const Window& w) {
                return shownTexts.count(QStringLiteral("D: ") + QString::fromStdString(FormatRate(
                                                                    static_cast<int64_t>(w.rate))));
            });
        };
        QElapsedTimer waited;
        waited.start();
        // Polls every 5 ms until three windows were shown or 100 seconds passed; each change of
        // the measured rate closes the window that began at the change before.
        while (shownWindows() < 3 && waited.elapsed() < 100000) {
            QTest::qWait(5);
            const double now = MonotonicSeconds();
            const uint64_t rate = measured();
            if (rate != lastRate) {
                // The first change only marks a start, as the window before it began before the
                // clients.
                if (lastChangeS) windows.push_back({*lastChangeS, now, rate});
                lastChangeS = now;
                lastRate = rate;
            }
            shownTexts.insert(window.StatusPart(4)->text());
        }
        // All clients wait for the same release file, so releasing the first one releases all ten.
        clients.front()->Release();
        for (auto& client : clients) QCOMPARE(client->Wait(), 0);

        std::vector<std::pair<double, uint64_t>> received;
        uint64_t receivedBytes = 0;
        for (const auto& record : records) {
            std::ifstream lines(record.string());
            double atS = 0;
            uint64_t bytes = 0;
            // Each record line holds the time a download finished and the bytes it received.
            while (lines >> atS >> bytes) {
                received.emplace_back(atS, bytes);
                receivedBytes += bytes;
            }
        }
        QVERIFY(receivedBytes > 0);
        // The total may still be catching up with the last reports, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(
            window.TransferTotals().Progress(TransferDirection::Download).GetPosition() -
                totalBefore,
            receivedBytes, 20000);
        qInfo("%d clients received %llu bytes (%llu files); the download total counts %llu",
              kClients, static_cast<unsigned long long>(receivedBytes),
              static_cast<unsigned long long>(received.size()),
              static_cast<unsigned long long>(
                  window.TransferTotals().Progress(TransferDirection::Download).GetPosition() -
                  totalBefore));

        int compared = 0;
        // Only windows whose rate was shown are compared with what the clients received.
        for (const Window& w : windows) {
            const QString text = QStringLiteral("D: ") +
                                 QString::fromStdString(FormatRate(static_cast<int64_t>(w.rate)));
            if (!shownTexts.count(text)) continue;
            uint64_t bytes = 0;
            for (const auto& [atS, count] : received)
                if (atS > w.fromS && atS <= w.toS) bytes += count;
            const double clientRate = static_cast<double>(bytes) / (w.toS - w.fromS);
            const double shownRate = RateOfText(text);
            qInfo("%.2f s to %.2f s: the status bar shows \"%s\", the clients received %.2f MB/s",
                  w.fromS, w.toS, qPrintable(text), clientRate / 1048576);
            // Within a fifth: 60 downloads of 1 MiB finished within 2 seconds give 30 MiB/s, so
            // the shown rate must lie between 24 and 36 MiB/s.
            QVERIFY2(std::abs(shownRate - clientRate) <= 0.2 * clientRate, qPrintable(text));
            ++compared;
        }
        // At least three windows must have been compared.
        QVERIFY2(compared >= 3, qPrintable(QString::number(compared)));
    }

    // The numbers and fixed texts of the status bar and of the lists' columns show whole in
    // the font at hand (and at any scale), their titles too: a thousand connections, ids of
    // every length, rates of gigabytes, the largest counters.
    void numbersAndTitlesShowWhole() {
        // The widest values the window can be given are fed in directly, then each shown number
        // and title is checked to fit without elision or a tip.
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        window.resize(900, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A thousand connections, the widest ids among them.
        constexpr unsigned kWideId = std::numeric_limits<uint32_t>::max() - 1;
        std::vector<unsigned> ids;
        for (unsigned id = 1; id <= 998; ++id) ids.push_back(id);
        ids.push_back(999);
        ids.push_back(kWideId);
        for (unsigned id : ids) {
            window.ConnectionAdded(id, 0, CIPAddress("255.255.255.254"));
            window.CommandReceived(id, "RETR");
        }
        window.CommandStatusChanged(999, CommandStatus::Complete);
        // A size of 900 GiB and progress of 800 GiB, for the widest sizes and positions.
        window.TransferStarted(kWideId, {"ann", "/big.bin", false, 0, 900ull << 30, false});
        window.TransferStarted(999, {"ann", "/up.bin", true, 0, 0, false});
        window.TransferProgressed(999, 1000);
        window.TransferProgressed(kWideId, 800ull << 30);
        CLogInfoMsg line;
        line.SetConnectionId(static_cast<int>(kWideId));
        line.SetText("RETR /big.bin");
        window.LogLine(line);
        // The largest counter value a statistic can hold.
        window.StatisticChanged(kTotalConnections, std::numeric_limits<uint64_t>::max());
        // 5 GiB per second shows as "D: 5120.00 MB/s", since MB is the largest unit shown.
        window.TransferTotals().SetRate(TransferDirection::Download, 5ull << 30);
        window.TransferTotals().SetRate(TransferDirection::Upload, 1023ull << 20);
        QTRY_COMPARE_WITH_TIMEOUT(window.ConnectionCount(), 1000, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(window.TransferList()->GetItemCount(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(window.LogList()->GetItemCount(), 1, 20000);
        window.TimerTicked();

        QCOMPARE(window.StatusPart(1)->text(), QStringLiteral("Current Connections: 1000"));
        QCOMPARE(window.StatusPart(4)->text(), QStringLiteral("D: 5120.00 MB/s"));
        // Every part after "Ready" must show its whole text.
        for (int part = 1; part < CMainWindow::kStatusPartCount; ++part)
            QVERIFY2(ShowsWhole(window.StatusPart(part)),
                     qPrintable(window.StatusPart(part)->text()));

        // Per list: the rows and the columns whose texts must show whole.
        struct Case {
            QTableView* list;
            std::vector<int> rows;
            std::vector<int> columns;
        };
        const CConnectionListCtrl* connections = window.ConnectionList();
        const int wideRow = connections->Rows()->RowOf(kWideId);
        // In tab order, so cases[tab] belongs to the tab being shown: log, connections, transfers,
        // statistics.
        const Case cases[] = {
            {window.LogList(), {0}, {CLogListCtrl::kTime, CLogListCtrl::kConnection}},
            {window.ConnectionList(),
             {connections->Rows()->RowOf(999), connections->Rows()->RowOf(1), wideRow},
             {CConnectionListCtrl::kConnection, CConnectionListCtrl::kLoginTime,
              CConnectionListCtrl::kInterface, CConnectionListCtrl::kUser,
              CConnectionListCtrl::kAddress, CConnectionListCtrl::kLastCommand,
              CConnectionListCtrl::kCommandStatus}},
            {window.TransferList(),
             {0, 1},
             {CTransferListCtrl::kConnection, CTransferListCtrl::kType,
              CTransferListCtrl::kTransferred, CTransferListCtrl::kSpeed,
              CTransferListCtrl::kProgress, CTransferListCtrl::kTimeRemaining}},
            {window.StatisticsList(),
             {0, 1, 2, 3, 4, 5},
             {CStatisticsListCtrl::kStat, CStatisticsListCtrl::kValue}},
        };
        // The platform name and the device pixel ratio, so screenshots taken at different scales
        // keep apart.
        const QString scale = QStringLiteral("%1-scale%2")
                                  .arg(QGuiApplication::platformName())
                                  .arg(window.devicePixelRatio());
        const char* tabs[] = {"log", "connections", "transfers", "statistics"};
        for (int tab = 0; tab < window.Tabs()->count(); ++tab) {
            const Case& c = cases[tab];
            window.Tabs()->setCurrentIndex(tab);
            // Every column's title in each list must show whole.
            for (int column = 0; column < c.list->model()->columnCount(); ++column)
                QVERIFY2(
                    TitleShowsWhole(*c.list, column),
                    qPrintable(c.list->model()->headerData(column, Qt::Horizontal).toString()));
            for (int row : c.rows) {
                QVERIFY(row >= 0);
                c.list->scrollTo(c.list->model()->index(row, 0));
                for (int column : c.columns) {
                    const QModelIndex cell = c.list->model()->index(row, column);
                    // Scrolled to the cell, so its visual rect is the one on screen.
                    c.list->scrollTo(cell);
                    // A cell that shows whole must have no tip, so this also checks that the tip
                    // is kept for cut-off cells.
                    QVERIFY2(CellShowsWhole(*c.list, cell) && TipOfCell(*c.list, cell).isEmpty(),
                             qPrintable(QStringLiteral("%1 row %2 column %3: %4")
                                            .arg(QLatin1String(tabs[tab]))
                                            .arg(row)
                                            .arg(column)
                                            .arg(cell.data().toString())));
                }
            }
            // The screenshot shows the last checked row with the list scrolled fully left.
            c.list->scrollTo(c.list->model()->index(c.rows.back(), 0));
            c.list->horizontalScrollBar()->setValue(0);
            SaveScreenshot(
                &window, QStringLiteral("texts-whole-%1-%2").arg(QLatin1String(tabs[tab]), scale));
        }

        // "Offline" too.
        window.RunCommand(CMainWindow::kStopServer);
        QCOMPARE(window.StatusPart(2)->text(), QStringLiteral("Offline"));
        QVERIFY(ShowsWhole(window.StatusPart(2)));
    }

    // Texts far wider than their column must show whole as tips in each list, markup characters
    // included, while a cell that fits has none.
    void everyListFillsItsTabAndShowsACutOffCellWholeAsTip() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        // The "<b>" must come back in the tip as those characters, so the tip shows the text as it
        // was given.
        const QString folder = QStringLiteral(
            "/files/a folder whose name runs far past the column/and a folder below it whose "
            "name is just as long/with <b>more</b>");
        const QString logLine = QStringLiteral("CWD ") + folder;
        LOG_SYSTEM(ServerLogger(), logLine.toStdString());
        window.ConnectionAdded(kInjectedId, 0, CIPAddress("127.0.0.1"));
        window.CommandReceived(kInjectedId, logLine.toStdString());
        window.TransferStarted(
            kInjectedId,
            {"ann", (folder + QStringLiteral("/big.bin")).toStdString(), false, 0, 3145728, false});
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(logLine), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(window.TransferList()->GetItemCount(), 1, 20000);
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTabWidget* tabs = window.Tabs();
        // What each tab's cut-off cell must give as its tip; the statistics cell fits, so its tip
        // is empty.
        const struct {
            QAbstractItemView* list;
            int row, column;
            QString tip;
        } tabCases[] = {
            {window.LogList(), static_cast<int>(LogTexts(window).indexOf(logLine)),
             CLogListCtrl::kMessage, logLine},
            {window.ConnectionList(), 0, CConnectionListCtrl::kLastCommand, logLine},
            {window.TransferList(), 0, CTransferListCtrl::kFile,
             folder + QStringLiteral("/big.bin")},
            {window.StatisticsList(), 0, CStatisticsListCtrl::kStat, QString()},
        };
        for (int tab = 0; tab < tabs->count(); ++tab) {
            const auto& expected = tabCases[tab];
            tabs->setCurrentIndex(tab);
            auto* table = static_cast<QTableView*>(expected.list);
            QHeaderView* header = table->horizontalHeader();
            // Laid out: the sections reach the viewport's right edge (the last one stretched
            // to it, or beyond it when the columns need more room).
            QTRY_VERIFY_WITH_TIMEOUT(header->length() >= table->viewport()->width(), 20000);
            expected.list->scrollTo(expected.list->model()->index(expected.row, 0));
            QCOMPARE(TipOfCell(*expected.list,
                               expected.list->model()->index(expected.row, expected.column)),
                     expected.tip);
            SaveScreenshot(&window, QStringLiteral("main-window-long-cells-%1").arg(tab));
        }
        // Ends the injected transfer and removes the injected connection.
        window.TransferEnded(kInjectedId);
        window.ConnectionRemoved(kInjectedId, 0);
    }

    // After each batch of log lines the log scrolls so the last line is fully in view.
    void theLogShowsItsLastLineAfterEveryBatch() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        window.resize(800, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CLogListCtrl* log = window.LogList();
        for (int batch = 0; batch < 5; ++batch) {
            const QString last = QStringLiteral("line %1 of batch %2").arg(6).arg(batch);
            // Seven lines logged with no wait, so they reach the window as one batch.
            for (int line = 0; line < 7; ++line)
                LOG_SYSTEM(ServerLogger(), "line " << line << " of batch " << batch);
            const bool shown =
                QTest::qWaitFor([&] { return LogTexts(window).endsWith(last); }, 20000);
            QVERIFY2(shown, qPrintable(LogTexts(window).join(QLatin1Char('\n'))));
            const QRect row = log->visualRect(log->model()->index(log->GetItemCount() - 1, 0));
            // The last row's rect must lie fully inside the viewport, not just in the model.
            QVERIFY2(log->viewport()->rect().contains(row), qPrintable(last));
        }
    }

    // Stopping the server shows zero rates, clears the totals and ignores late progress; a new
    // start counts quiet ticks from zero again.
    void aStopShowsZeroRatesAndTheTotalsStartOver() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        CServer& server = CServer::GetInstance();
        // A download under way whose total has been quiet for four ticks.
        window.TransferStarted(kInjectedId, {"ann", "/big.bin", false, 0, 1 << 20, false});
        window.TransferProgressed(kInjectedId, 1000);
        window.TransferStarted(kInjectedId + 1, {"ann", "/up.bin", true, 0, 0, false});
        window.TransferTotals().SetRate(TransferDirection::Download, 1437000);
        window.TransferTotals().SetRate(TransferDirection::Upload, 2048);
        // The total moved once, so these four ticks leave it one quiet tick short of a stall.
        for (int tick = 0; tick < 4; ++tick) window.TimerTicked();
        // 1437000 bytes per second is 1437000 / 1048576, about 1.37 MB/s.
        QCOMPARE(window.StatusPart(4)->text(), QStringLiteral("D: 1.37 MB/s"));

        // The stop clears the totals and the rates shown, and the tray tip reads "Server Offline".
        window.RunCommand(CMainWindow::kStopServer);
        QVERIFY(!server.ServerStarted());
        QCOMPARE(window.StatusPart(3)->text(), QStringLiteral("U: 0.00 B/s"));
        QCOMPARE(window.StatusPart(4)->text(), QStringLiteral("D: 0.00 B/s"));
        QCOMPARE(fixture.tray->tip,
                 QStringLiteral("Server Offline\nConnections: 0\nU: 0.00 B/s  D: 0.00 B/s"));
        QCOMPARE(window.TransferTotals().Progress(TransferDirection::Download).GetPosition(), 0u);
        QCOMPARE(window.TransferTotals().Progress(TransferDirection::Upload).GetPosition(), 0u);
        // Progress still queued at the stop moves no total and shows no rate.
        window.TransferProgressed(kInjectedId, 5000);
        QCOMPARE(window.TransferTotals().Progress(TransferDirection::Download).GetPosition(), 0u);
        QCOMPARE(window.TransferTotals().Rate(TransferDirection::Download), 0u);
        window.TransferEnded(kInjectedId);
        window.TransferEnded(kInjectedId + 1);

        // The stall checks start over too: the first tick after a start that sees the total
        // move stalls nothing.
        window.RunCommand(CMainWindow::kStartServer);
        QVERIFY(server.ServerStarted());
        window.TransferStarted(kInjectedId, {"ann", "/big.bin", false, 0, 1 << 20, false});
        window.TransferTotals().Progress(TransferDirection::Download).AddPosition(1000);
        window.TransferTotals().SetRate(TransferDirection::Download, 4096);
        // The first tick after the start sees the total move, so the rate of 4096 stays and shows
        // as "D: 4.00 KB/s".
        window.TimerTicked();
        QCOMPARE(window.TransferTotals().Rate(TransferDirection::Download), 4096u);
        QCOMPARE(window.StatusPart(4)->text(), QStringLiteral("D: 4.00 KB/s"));
    }
};

VINTRELL_GUI_TEST_MAIN(MainWindowViewsTest)
#include "MainWindowViewsTest.moc"
