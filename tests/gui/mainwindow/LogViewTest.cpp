// The on-screen log under traffic from real clients on the real engine: scrolled up, it stays
// on the lines being read while new ones arrive; at its bottom it follows them. Ctrl+C copies
// the selected rows whole.

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>
#include <string>

#include "gui/mainwindow/models/LogListCtrl.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// Logs in as argv[2]/argv[3] on port argv[1], sends argv[4] NOOPs and quits.
const char kNoopScript[] = R"(
import ftplib, sys
client = ftplib.FTP()
client.connect("127.0.0.1", int(sys.argv[1]), timeout=30)
client.login(sys.argv[2], sys.argv[3])
for _ in range(int(sys.argv[4])):
    client.voidcmd("NOOP")
client.quit()
)";

// Sends count NOOPs as the fixture's user and waits until the log shows at least twice as
// many new rows (each command and its reply).
void SendNoops(MainWindowFixture& fixture, int count) {
    const int before = fixture.window->LogList()->GetItemCount();
    PythonClient client(kNoopScript, {fixture.Port(), CEngineFixture::kUser,
                                      CEngineFixture::kPassword, std::to_string(count)});
    QCOMPARE(client.Wait(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.window->LogList()->GetItemCount() >= before + 2 * count,
                             20000);
}

// The row at the top of the list's view.
int TopRow(const CLogListCtrl* log) { return log->indexAt(QPoint(0, 0)).row(); }

bool LastRowInView(const CLogListCtrl* log) {
    const QRect last = log->visualRect(log->model()->index(log->GetItemCount() - 1, 0));
    return log->viewport()->rect().contains(last);
}

}  // namespace

class LogViewTest : public QObject {
    Q_OBJECT

private slots:
    void aLogScrolledUpStaysWhileLinesArriveAndFollowsAgainAtTheBottom() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        window.resize(900, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Tabs()->setCurrentIndex(CMainWindow::kLogTab);
        CLogListCtrl* log = window.LogList();
        QScrollBar* bar = log->verticalScrollBar();

        SendNoops(fixture, 40);
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 20 && LastRowInView(log), 20000);
        bar->setValue(bar->maximum() / 2);
        const int top = TopRow(log);
        const QString topLine = log->Lines().at(top);
        SendNoops(fixture, 100);
        QTest::qWait(300);  // a display turn or two after the last lines
        QCOMPARE(TopRow(log), top);
        QCOMPARE(log->Lines().at(TopRow(log)), topLine);
        QVERIFY(!LastRowInView(log));
        SaveScreenshot(&window, QStringLiteral("log-scrolled-up-under-traffic"));

        // Back at the bottom, it follows again.
        bar->setValue(bar->maximum());
        SendNoops(fixture, 20);
        QTRY_VERIFY_WITH_TIMEOUT(LastRowInView(log), 20000);
        QCOMPARE(bar->value(), bar->maximum());
        SaveScreenshot(&window, QStringLiteral("log-following-at-the-bottom"));
    }

    void ctrlCCopiesTheSelectedRowsWholeAndCtrlAThenCtrlCCopiesThemAll() {
        ScreenLogging logging;
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Tabs()->setCurrentIndex(CMainWindow::kLogTab);
        CLogListCtrl* log = window.LogList();
        SendNoops(fixture, 5);
        log->setFocus();
        QApplication::clipboard()->clear();
        const QAbstractItemModel* rows = log->model();
        log->selectionModel()->select(
            QItemSelection(rows->index(2, 0), rows->index(4, CLogListCtrl::kMessage)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        const QStringList lines = log->Lines();
        QCOMPARE(QApplication::clipboard()->text(),
                 lines.mid(2, 3).join(QLatin1Char('\n')) + QLatin1Char('\n'));

        QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), log->Lines().join(QLatin1Char('\n')) + '\n');
        SaveScreenshot(&window, QStringLiteral("log-all-rows-selected"));
    }
};

VINTRELL_GUI_TEST_MAIN(LogViewTest)
#include "LogViewTest.moc"
