// The edit that keeps every key, the colour list and the IP address edit.

#include <QDialog>
#include <QVBoxLayout>
#include <QtTest>

#include "gui/controls/ColorListCtrl.h"
#include "gui/controls/ColorRef.h"
#include "gui/controls/CustomEditCtrl.h"
#include "gui/controls/IpAddressEdit.h"
#include "tests/gui/support/CellTips.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// Antialiased text reaches its colour only where a stroke covers a whole pixel.
bool Near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
           std::abs(a.blue() - b.blue()) <= 24;
}

}  // namespace

class EditAndListControlsTest : public QObject {
    Q_OBJECT

private slots:
    void theEditKeepsEnterTabAndEscapeInADialog() {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* edit = new CCustomEditCtrl;
        layout->addWidget(edit);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("220"));
        QTest::keyClick(edit, Qt::Key_Tab);
        QTest::keyClicks(edit, QStringLiteral("Welcome"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Escape);
        QTest::keyClicks(edit, QStringLiteral("Bye"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(edit->toPlainText(), QStringLiteral("220\tWelcome\nBye"));
        QVERIFY(edit->hasFocus());
    }

    void colourListRowsTakeTheirColourOnWhite() {
        CColorListCtrl list;
        WatchModels(&list);
        list.InsertColumn(0, QStringLiteral("Log"), 380);
        list.resize(400, 160);
        const struct {
            const char* text;
            uint32_t color;
        } rows[] = {{"(000001) 220-Welcome to Vintrell FTP Server", MakeColorRef(0, 0, 192)},
                    {"(000001) USER tester", MakeColorRef(0, 128, 0)},
                    {"(000001) 530 Not logged in.", MakeColorRef(192, 0, 0)},
                    {"Vintrell FTP Server started", 0}};
        for (const auto& row : rows) {
            const int index = list.InsertItem(list.GetItemCount(), QString::fromLatin1(row.text));
            QVERIFY(list.SetItemData(index, row.color));
        }
        QCOMPARE(list.GetItemData(2), MakeColorRef(192, 0, 0));
        QVERIFY(!list.SetItemData(9, 1));
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QImage pixels = list.viewport()->grab().toImage();
        for (int row = 0; row < 4; ++row) {
            const QRect cell = list.visualRect(list.Model()->index(row, 0));
            // The current row wears the style's focus frame.
            if (row != list.currentIndex().row())
                QCOMPARE(pixels.pixelColor(cell.right() - 2, cell.center().y()), QColor(Qt::white));
            bool inColour = false;
            for (int x = cell.left(); x < cell.left() + 120 && !inColour; ++x)
                for (int y = cell.top(); y <= cell.bottom() && !inColour; ++y)
                    inColour = Near(pixels.pixelColor(x, y), ColorFromColorRef(rows[row].color));
            QVERIFY2(inColour, rows[row].text);
        }
        SaveScreenshot(&list, QStringLiteral("colour-list"));
        QVERIFY(list.DeleteItem(0));
        QCOMPARE(list.GetItemText(0, 0), QStringLiteral("(000001) USER tester"));
        QCOMPARE(list.GetItemData(0), MakeColorRef(0, 128, 0));
    }

    void aCutOffLogLineShowsWholeAsTipAndItsColumnTakesTheRestOfTheList() {
        CColorListCtrl list;
        WatchModels(&list);
        list.InsertColumn(0, QStringLiteral("User ID"), 60);
        list.InsertColumn(1, QStringLiteral("Message"), 300);
        const QString longLine = QStringLiteral(
            "(000003) 550 /files/a folder with a very long name/<and> a file & more.txt: "
            "The system cannot find the file specified.");
        for (const QString& text : {QStringLiteral("USER ann"), longLine}) {
            const int row = list.InsertItem(list.GetItemCount(), QStringLiteral("3"));
            list.SetItemText(row, 1, text);
        }
        list.resize(300, 120);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // Narrower than its own width, the last column keeps it (the list scrolls).
        QCOMPARE(list.columnWidth(1), 300);
        QCOMPARE(TipOfCell(list, list.model()->index(1, 1)), longLine);
        QCOMPARE(TipOfCell(list, list.model()->index(0, 1)), QString());
        QCOMPARE(TipOfCell(list, list.model()->index(0, 0)), QString());
        // Wide enough for the whole line: no tip, and no empty strip beside the message.
        list.resize(list.fontMetrics().horizontalAdvance(longLine) + 150, 120);
        QTRY_COMPARE_WITH_TIMEOUT(list.columnWidth(0) + list.columnWidth(1),
                                  list.viewport()->width(), 20000);
        QCOMPARE(list.columnWidth(0), 60);
        QCOMPARE(TipOfCell(list, list.model()->index(1, 1)), QString());
    }

    void ipAddressesReadAsNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("address");
        QTest::newRow("full") << QStringLiteral("192.168.1.20") << true << 0xC0A80114u;
        QTest::newRow("blank") << QString() << true << 0u;
        QTest::newRow("blank fields") << QStringLiteral("10..3.") << true << 0x0A000300u;
        QTest::newRow("highest") << QStringLiteral("255.255.255.255") << true << 0xFFFFFFFFu;
        QTest::newRow("field too big") << QStringLiteral("256.1.1.1") << false << 0u;
        QTest::newRow("five fields") << QStringLiteral("1.2.3.4.5") << false << 0u;
        QTest::newRow("letters") << QStringLiteral("1.a.3.4") << false << 0u;
    }

    void ipAddressesReadAsNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(uint, address);
        uint32_t parsed = 0;
        QCOMPARE(IpAddressEdit::ParseAddress(text, &parsed), valid);
        if (valid) QCOMPARE(parsed, address);
    }

    void theIpEditSetsGetsAndClears() {
        IpAddressEdit edit;
        edit.SetAddress(0x7F000001);
        QCOMPARE(edit.text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(edit.GetAddress(), 0x7F000001u);
        edit.ClearAddress();
        QVERIFY(edit.IsBlank());
        QCOMPARE(edit.GetAddress(), 0u);
        // Typing cannot make an address that is not one.
        QTest::keyClicks(&edit, QStringLiteral("300.10.x2.3.9"));
        uint32_t parsed = 0;
        QVERIFY(IpAddressEdit::ParseAddress(edit.text(), &parsed));
    }
};

VINTRELL_GUI_TEST_MAIN(EditAndListControlsTest)
#include "EditAndListControlsTest.moc"
