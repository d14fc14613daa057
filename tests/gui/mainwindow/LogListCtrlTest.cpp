// The on-screen log as a list of coloured rows: each line in its category's colour on white,
// a cut-off line whole in its tip, and the message column taking the rest of the list.

#include <QScrollBar>
#include <QtTest>
#include <vector>

#include "foundation/Messages.h"
#include "gui/controls/ColorRef.h"
#include "gui/mainwindow/models/LogListCtrl.h"
#include "tests/gui/support/CellTips.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// Antialiased text reaches its colour only where a stroke covers a whole pixel.
bool Near(const QColor& a, const QColor& b) {
    // Each of red, green and blue may be off by up to 24; the test needs only one pixel of a cell
    // to come that close.
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
           std::abs(a.blue() - b.blue()) <= 24;
}

// A log line for a connection and a category; the first two fields are 0 and false for every line
// built here.
CLogListModel::Line Line(int connection, const char* text, int category) {
    return CLogListModel::Line{0, false, connection, QString::fromLatin1(text), category};
}

}  // namespace

class LogListCtrlTest : public QObject {
    Q_OBJECT

private slots:
    void logRowsTakeTheirColourOnWhite() {
        CLogListCtrl list;
        WatchModels(&list);
        list.resize(560, 160);
        const struct {
            const char* text;
            int category;
        } rows[] = {{"220-Welcome to Vintrell FTP Server", LogCategory::Connection},
                    {"USER tester", LogCategory::Command},
                    {"530 Not logged in.", LogCategory::Error},
                    {"Vintrell FTP Server started", LogCategory::System}};
        std::vector<CLogListModel::Line> lines;
        for (const auto& row : rows) lines.push_back(Line(1, row.text, row.category));
        // The four lines go in under a limit of 100 rows, so none is dropped and row numbers match
        // the rows array.
        list.AppendLines(std::move(lines), 100);
        // Row 2 is the Error line and its item data is that category's colour; row 9 lies past the
        // four rows and gives 0.
        QCOMPARE(list.GetItemData(2), MakeColorRef(187, 0, 16));
        QCOMPARE(list.GetItemData(9), 0u);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QImage pixels = list.viewport()->grab().toImage();
        for (int row = 0; row < 4; ++row) {
            // The message cell of the row, in viewport coordinates, the same ones the viewport's
            // grab uses.
            const QRect cell = list.visualRect(list.model()->index(row, CLogListCtrl::kMessage));
            // Rows other than the current one must be pure white two pixels in from the cell's
            // right edge, away from the text at its left.
            const QColor colour =
                ColorFromColorRef(CLogListCtrl::ColourOfCategory(rows[row].category));
            QCOMPARE(list.GetItemData(row), CLogListCtrl::ColourOfCategory(rows[row].category));
            // The current row wears the style's focus frame.
            if (row != list.currentIndex().row())
                QCOMPARE(pixels.pixelColor(cell.right() - 2, cell.center().y()), QColor(Qt::white));
            // Scans the first 120 pixels of the cell, column by column and top to bottom, stopping
            // at the first pixel near the category's colour.
            bool inColour = false;
            for (int x = cell.left(); x < cell.left() + 120 && !inColour; ++x)
                for (int y = cell.top(); y <= cell.bottom() && !inColour; ++y)
                    inColour = Near(pixels.pixelColor(x, y), colour);
            QVERIFY2(inColour, rows[row].text);
        }
        SaveScreenshot(&list, QStringLiteral("log-list"));
        // Keeping the last three drops the first row, the Connection line, so USER tester moves up
        // to row 0 and keeps its Command colour.
        list.KeepLastRows(3);
        QCOMPARE(list.GetItemText(0, CLogListCtrl::kMessage), QStringLiteral("USER tester"));
        QCOMPARE(list.GetItemData(0), CLogListCtrl::ColourOfCategory(LogCategory::Command));
    }

    void aCutOffLogLineShowsWholeAsTipAndItsColumnTakesTheRestOfTheList() {
        CLogListCtrl list;
        WatchModels(&list);
        const QString longLine = QStringLiteral(
            "550 /files/a folder with a very long name/<and> a file & more.txt: "
            "The system cannot find the file specified.");
        list.AppendLines({Line(3, "USER ann", LogCategory::Command),
                          Line(3, longLine.toLatin1().constData(), LogCategory::Error)},
                         100);
        // The message column's own width is read before the list is sized; before is the sum of
        // the widths of the columns to its left.
        const int messageWidth = list.columnWidth(CLogListCtrl::kMessage);
        int before = 0;
        for (int column = 0; column < CLogListCtrl::kMessage; ++column)
            before += list.columnWidth(column);
        // Only 150 pixels are left for the message, less than its own width, so the long line is
        // cut off and the list scrolls sideways.
        list.resize(before + 150, 120);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // Narrower than its own width, the last column keeps it (the list scrolls).
        QCOMPARE(list.columnWidth(CLogListCtrl::kMessage), messageWidth);
        list.scrollTo(list.model()->index(1, CLogListCtrl::kMessage));
        // Only the cut-off line has a tip, and it gives the text whole; the short line's message
        // and the connection cell give none.
        QCOMPARE(TipOfCell(list, list.model()->index(1, CLogListCtrl::kMessage)), longLine);
        QCOMPARE(TipOfCell(list, list.model()->index(0, CLogListCtrl::kMessage)), QString());
        QCOMPARE(TipOfCell(list, list.model()->index(0, CLogListCtrl::kConnection)), QString());
        // Wide enough for the whole line: no tip, and no empty strip beside the message.
        const int blankWidth = list.columnWidth(CLogListCtrl::kBlank);
        // Room for the whole line plus 150 pixels: the message column grows to fill the viewport,
        // so before plus its width equals the viewport's width.
        list.resize(before + list.fontMetrics().horizontalAdvance(longLine) + 150, 120);
        QTRY_COMPARE_WITH_TIMEOUT(before + list.columnWidth(CLogListCtrl::kMessage),
                                  list.viewport()->width(), 20000);
        QCOMPARE(list.columnWidth(CLogListCtrl::kBlank), blankWidth);
        QCOMPARE(TipOfCell(list, list.model()->index(1, CLogListCtrl::kMessage)), QString());
    }

    // Scrolled up, the top row shows the same line while the oldest rows make way for new
    // ones; scrolled to the bottom, the list follows them.
    void aScrolledUpLogKeepsItsTopLineWhileOldRowsGo() {
        CLogListCtrl list;
        list.resize(560, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // Makes count lines numbered from first, all for connection 1 in category 0.
        const auto lines = [](int first, int count) {
            std::vector<CLogListModel::Line> made;
            for (int number = first; number < first + count; ++number)
                made.push_back({0, false, 1, QStringLiteral("line %1").arg(number), 0});
            return made;
        };
        constexpr int kMaxRows = 300;
        // 300 lines fill the list to its limit, and the list follows them to the bottom.
        list.AppendLines(lines(0, kMaxRows), kMaxRows);
        QScrollBar* bar = list.verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(250);
        // Takes the first column's text and the message of the top row, so the row is told apart
        // by more than one cell.
        const auto topText = [&] {
            return list.indexAt(QPoint(0, 0)).data().toString() +
                   list.model()
                       ->index(list.indexAt(QPoint(0, 0)).row(), CLogListCtrl::kMessage)
                       .data()
                       .toString();
        };
        const QString top = topText();
        QVERIFY(top.endsWith(QStringLiteral("line 250")));
        for (int batch = 0; batch < 4; ++batch)
            list.AppendLines(lines(kMaxRows + batch * 50, 50), kMaxRows);
        QVERIFY(list.GetItemText(0, CLogListCtrl::kMessage) != QStringLiteral("line 0"));
        QCOMPARE(topText(), top);

        bar->setValue(bar->maximum());
        list.AppendLines(lines(1000, 10), kMaxRows);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(list.GetItemText(list.GetItemCount() - 1, CLogListCtrl::kMessage),
                 QStringLiteral("line 1009"));
    }
};

VINTRELL_GUI_TEST_MAIN(LogListCtrlTest)
#include "LogListCtrlTest.moc"
