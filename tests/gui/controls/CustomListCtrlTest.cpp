// The list with text, check-box and progress cells: drawing and clicks, checked on the
// pixels the real widget paints, of rows any model may hold (CCellRows).

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>
#include <memory>

#include "CellRows.h"
#include "gui/controls/CustomListCtrl.h"
#include "gui/controls/CustomListDelegate.h"
#include "gui/framework/GuiResources.h"
#include "gui/framework/PaintBudget.h"
#include "tests/gui/support/CellTips.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"

namespace {

const QColor kWhite(255, 255, 255);

// A shown list with the columns "Name" (120 px) and "Value" (width), and no rows; its row
// images are icons 287, 329 and 328.
std::unique_ptr<CCustomListCtrl> MakeList(int valueWidth = 200, QSize size = QSize(360, 220)) {
    auto list = std::make_unique<CCustomListCtrl>(
        new CCellRows({QStringLiteral("Name"), QStringLiteral("Value")},
                      {LoadIconResource(287), LoadIconResource(329), LoadIconResource(328)}));
    WatchModels(list.get());
    list->setColumnWidth(0, 120);
    list->setColumnWidth(1, valueWidth);
    list->resize(size);
    list->show();
    if (!QTest::qWaitForWindowExposed(list.get())) qWarning("list not exposed");
    return list;
}

CCellRows& Rows(CCustomListCtrl& list) { return *static_cast<CCellRows*>(list.model()); }

QImage Pixels(CCustomListCtrl& list) { return list.viewport()->grab().toImage(); }

QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The list's window as it is on the screen (what its paints left there).
QImage OnScreen(CCustomListCtrl& list) {
    return list.screen()->grabWindow(list.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QRect CellRect(CCustomListCtrl& list, int row, int column) {
    QRect cell;
    if (!list.GetCellRect(row, column, &cell)) qWarning("no cell %d,%d", row, column);
    return cell;
}

// The square of a check box as its outline shows it: the first column, from the cell's left,
// that is not the background on the box's middle line.
int FirstNonBackgroundColumn(const QImage& image, const QRect& cell, const QColor& background) {
    const int y = cell.y() + (cell.height() - 1) / 2;
    for (int x = cell.x(); x < cell.x() + cell.width(); ++x)
        if (At(image, x, y) != background) return x;
    return -1;
}

}  // namespace

class CustomListCtrlTest : public QObject {
    Q_OBJECT

private slots:
    void progressCellShowsLabelFillAndTrough_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("negative: background only") << -1 << QString();
        QTest::newRow("zero") << 0 << QStringLiteral("0%");
        QTest::newRow("a third") << 33 << QStringLiteral("33%");
        QTest::newRow("half") << 50 << QStringLiteral("50%");
        QTest::newRow("complete") << 100 << QStringLiteral("Complete");
    }

    void progressCellShowsLabelFillAndTrough() {
        QFETCH(int, value);
        QFETCH(QString, label);
        auto list = MakeList(201);
        Rows(*list).AddRow(QStringLiteral("file.bin"));
        Rows(*list).SetKind(0, 1, CellKind::Progress);
        Rows(*list).SetValue(0, 1, value);
        QCOMPARE(list->GetCellValue(0, 1), value);

        const QRect cell = CellRect(*list, 0, 1);
        const QImage image = Pixels(*list);
        const QColor highlight = list->palette().color(QPalette::Highlight);
        if (value < 0) {
            for (int x = cell.x(); x < cell.x() + cell.width(); ++x)
                for (int y = cell.y(); y < cell.y() + cell.height(); ++y)
                    QCOMPARE(At(image, x, y), kWhite);
            return;
        }
        QCOMPARE(ProgressLabel(value), label);
        // The trough lies 1 + 2 pixels in from the left, 2 + 2 from the right, 2 from the top.
        const int troughLeft = cell.x() + 3;
        const int troughWidth = cell.width() - 7;
        const int troughTop = cell.y() + 2;
        const int filled = troughWidth * value / 100;
        // Left and right of the label, the trough's top line shows the fill or the trough.
        const int labelWidth = list->fontMetrics().horizontalAdvance(label);
        const int labelCentre = cell.x() + (cell.width() - 3) / 2;
        for (int x = troughLeft; x < troughLeft + troughWidth; ++x) {
            if (std::abs(x - labelCentre) <= labelWidth / 2 + 2) continue;
            const QColor expected = x < troughLeft + filled ? highlight : kProgressTrough;
            QVERIFY2(At(image, x, troughTop) == expected,
                     qPrintable(QStringLiteral("x=%1 filled=%2").arg(x).arg(filled)));
        }
        // The edge around the trough is not the trough's colour.
        QVERIFY(At(image, troughLeft - 1, troughTop + 2) != kProgressTrough);
        // The label is drawn: dark text beside the fill, or light text on it.
        int labelPixels = 0;
        const int middle = troughTop + (cell.height() - 5) / 2;
        for (int x = troughLeft; x < troughLeft + troughWidth; ++x) {
            const QColor pixel = At(image, x, middle);
            if (pixel != highlight && pixel != kProgressTrough) ++labelPixels;
        }
        QVERIFY(labelPixels > 3);
    }

    // The label over the filled part takes the colour the palette gives text on the
    // highlight, whatever the row's background: here yellow on navy beside a white row.
    void theLabelOverTheFillIsInTheHighlightedTextColour_data() {
        QTest::addColumn<bool>("shaded");
        QTest::newRow("white row") << false;
        QTest::newRow("shaded row") << true;
    }
    void theLabelOverTheFillIsInTheHighlightedTextColour() {
        QFETCH(bool, shaded);
        auto list = MakeList(201);
        QPalette palette = list->palette();
        palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
        palette.setColor(QPalette::HighlightedText, QColor(255, 255, 0));
        list->setPalette(palette);
        list->SetAlternateRows(shaded);
        for (int row = 0; row < 2; ++row) {
            Rows(*list).AddRow(QStringLiteral("file.bin"));
            Rows(*list).SetKind(row, 1, CellKind::Progress);
            Rows(*list).SetValue(row, 1, 100);  // "Complete", all of it over the fill
        }
        const int row = shaded ? 1 : 0;
        const QRect cell = CellRect(*list, row, 1);
        const QImage image = Pixels(*list);
        // Inside the trough: the navy fill, and the label's yellow (blended into the navy at
        // its edges); never a light pixel of the row's background.
        int yellow = 0;
        int light = 0;
        for (int x = cell.x() + 3; x < cell.x() + cell.width() - 4; ++x) {
            for (int y = cell.y() + 2; y < cell.y() + cell.height() - 3; ++y) {
                const QColor pixel = At(image, x, y);
                if (pixel.red() > 200 && pixel.blue() < 100) ++yellow;
                if (pixel.red() > 200 && pixel.blue() > 200) ++light;
            }
        }
        QVERIFY2(yellow > 10, qPrintable(QString::number(yellow)));
        QCOMPARE(light, 0);
        if (!shaded) SaveScreenshot(list.get(), QStringLiteral("custom-list-progress-label"));
    }

    // Where the bar's end passes under the label, the label goes on: the column at the end
    // is drawn too (in the text colour), so no glyph loses a stroke there.
    void theLabelIsWholeWhereTheBarsEndPassesUnderIt() {
        auto list = MakeList(201);
        Rows(*list).AddRow(QStringLiteral("file.bin"));
        Rows(*list).SetKind(0, 1, CellKind::Progress);
        const QRect cell = CellRect(*list, 0, 1);
        const QColor highlight = list->palette().color(QPalette::Highlight);
        const int troughLeft = cell.x() + 3;
        const int troughWidth = cell.width() - 7;
        const int troughTop = cell.y() + 2;
        const int troughBottom = cell.y() + cell.height() - 4;
        // The bar's end at every column under the label: at some of them a glyph has ink.
        int inkedEnds = 0;
        for (int value = 40; value <= 60; ++value) {
            Rows(*list).SetValue(0, 1, value);
            const QImage image = Pixels(*list);
            const int end = troughLeft + troughWidth * value / 100;
            for (int y = troughTop; y <= troughBottom; ++y) {
                const QColor pixel = At(image, end, y);
                if (pixel != highlight && pixel != kProgressTrough) {
                    ++inkedEnds;
                    break;
                }
            }
        }
        QVERIFY2(inkedEnds > 0, "the column at the bar's end is never drawn");
        Rows(*list).SetValue(0, 1, 50);
        SaveScreenshot(list.get(), QStringLiteral("custom-list-progress-half"));
    }

    void checkBoxSitsNinePixelsInOrCentredWithoutText() {
        auto list = MakeList();
        Rows(*list).AddRow(QStringLiteral("Allow Logins"));
        Rows(*list).AddRow(QStringLiteral("Centred"));
        Rows(*list).SetKind(0, 1, CellKind::CheckBox);
        Rows(*list).SetText(0, 1, QStringLiteral("Yes"));
        Rows(*list).SetKind(1, 1, CellKind::CheckBox);
        const QImage image = Pixels(*list);

        const QRect withText = CellRect(*list, 0, 1);
        QCOMPARE(FirstNonBackgroundColumn(image, withText, kWhite), withText.x() + 10);
        const CheckBoxGeometry geometry = ComputeCheckBoxGeometry(withText, 0, false);
        QCOMPARE(geometry.box.size(), QSize(withText.height() - 1, withText.height() - 1));
        QCOMPARE(geometry.text.x(), geometry.box.x() + geometry.box.width() + 4);
        // The text is there, right of the box.
        bool textDrawn = false;
        for (int x = geometry.text.x(); x < geometry.text.x() + 30 && !textDrawn; ++x)
            for (int y = withText.y(); y < withText.y() + withText.height(); ++y)
                if (At(image, x, y) != kWhite) textDrawn = true;
        QVERIFY(textDrawn);

        const QRect empty = CellRect(*list, 1, 1);
        const int side = empty.height() - 1;
        QCOMPARE(FirstNonBackgroundColumn(image, empty, kWhite),
                 empty.x() + empty.width() / 2 - side / 2);
    }

    void checkBoxWithImageStartsAfterIt() {
        auto list = MakeList();
        Rows(*list).AddRow(QStringLiteral("Row"), 0);
        Rows(*list).SetKind(0, 0, CellKind::CheckBox);
        const QRect cell = CellRect(*list, 0, 0);
        const QImage image = Pixels(*list);
        // The image starts 3 pixels in; the box 9 + 1 pixels past image width + 2.
        QCOMPARE(FirstNonBackgroundColumn(image, cell, kWhite), cell.x() + 3);
        const CheckBoxGeometry geometry = ComputeCheckBoxGeometry(cell, 16 + 2, false);
        QCOMPARE(geometry.box.x(), cell.x() + 16 + 2 + 10);
        // A click on that box toggles it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, geometry.box.center());
        QCOMPARE(list->GetCellValue(0, 0), 1);
    }

    void checkBoxValueTwoIsDrawnUncheckedAndAClickClearsIt() {
        auto list = MakeList();
        for (int row = 0; row < 3; ++row) {
            Rows(*list).AddRow(QStringLiteral("Row %1").arg(row));
            Rows(*list).SetKind(row, 1, CellKind::CheckBox);
        }
        Rows(*list).SetValue(0, 1, 0);
        Rows(*list).SetValue(1, 1, 1);
        Rows(*list).SetValue(2, 1, 2);
        const QImage image = Pixels(*list);
        auto boxImage = [&](int row) {
            const QRect cell = CellRect(*list, row, 1);
            return image.copy(ComputeCheckBoxGeometry(cell, 0, true).box);
        };
        QCOMPARE(boxImage(2), boxImage(0));
        QVERIFY(boxImage(1) != boxImage(0));

        QSignalSpy clicked(list.get(), &CCustomListCtrl::checkBoxClicked);
        const QPoint point = ComputeCheckBoxGeometry(CellRect(*list, 2, 1), 0, true).box.center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QCOMPARE(list->GetCellValue(2, 1), 0);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked[0][0].toInt(), 2);
        QCOMPARE(clicked[0][1].toInt(), 1);
        QCOMPARE(clicked[0][2].toPoint(), point);
        // The click also selected the row, as any click does.
        QCOMPARE(list->GetSelectedIndex(), 2);

        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QCOMPARE(list->GetCellValue(2, 1), 1);
        QCOMPARE(clicked.count(), 2);
    }

    void clickWithShiftOrCtrlOrBesideTheBoxChangesNoCell_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("dx");
        QTest::newRow("shift") << int(Qt::ShiftModifier) << 0;
        QTest::newRow("ctrl") << int(Qt::ControlModifier) << 0;
        QTest::newRow("beside the box") << int(Qt::NoModifier) << 30;
    }

    void clickWithShiftOrCtrlOrBesideTheBoxChangesNoCell() {
        QFETCH(int, modifiers);
        QFETCH(int, dx);
        auto list = MakeList();
        Rows(*list).AddRow(QStringLiteral("first"));
        Rows(*list).AddRow(QStringLiteral("second"));
        Rows(*list).SetKind(1, 1, CellKind::CheckBox);
        Rows(*list).SetText(1, 1, QStringLiteral("text"));
        QSignalSpy clicked(list.get(), &CCustomListCtrl::checkBoxClicked);
        const QRect box = ComputeCheckBoxGeometry(CellRect(*list, 1, 1), 0, false).box;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers),
                          box.center() + QPoint(dx, 0));
        QCOMPARE(list->GetCellValue(1, 1), 0);
        QCOMPARE(clicked.count(), 0);
        // The list's own selection handling still ran.
        QCOMPARE(list->currentIndex().row(), 1);
    }

    void firstColumnShadeReachesBelowTheRowsAndFollowsScrolling() {
        auto list = MakeList(600, QSize(300, 220));
        list->SetShadedFirstColumn(true);
        Rows(*list).AddRow(QStringLiteral("only row"));
        QImage image = Pixels(*list);
        const int below = CellRect(*list, 0, 0).bottom() + 40;
        QVERIFY(below < list->viewport()->height());
        QCOMPARE(At(image, 60, below), kShadedBackground);
        QCOMPARE(At(image, 119, below), kShadedBackground);
        QCOMPARE(At(image, 121, below), kWhite);
        QCOMPARE(At(image, 60, CellRect(*list, 0, 0).center().y()), kShadedBackground);

        list->horizontalScrollBar()->setValue(50);
        image = Pixels(*list);
        QCOMPARE(At(image, 60, below), kShadedBackground);
        QCOMPARE(At(image, 69, below), kShadedBackground);
        QCOMPARE(At(image, 71, below), kWhite);
    }

    void alternateRowsShadeOddRows() {
        auto list = MakeList();
        list->SetAlternateRows(true);
        for (int row = 0; row < 3; ++row) Rows(*list).AddRow(QString());
        const QImage image = Pixels(*list);
        QCOMPARE(At(image, 300, CellRect(*list, 0, 1).center().y()), kWhite);
        QCOMPARE(At(image, 300, CellRect(*list, 1, 1).center().y()), kShadedBackground);
        QCOMPARE(At(image, 300, CellRect(*list, 2, 1).center().y()), kWhite);
    }

    void aChangeIsDrawnByTheNextPaintAndTheSameValueChangesNothing() {
        auto list = MakeList();
        Rows(*list).AddRow(QStringLiteral("row"));
        Rows(*list).SetKind(0, 1, CellKind::Progress);
        QTest::qWait(20);  // the first paints are done
        // Paints of the viewport, counted as they happen.
        struct PaintCount : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) ++paints;
                return false;
            }
        } count;
        list->viewport()->installEventFilter(&count);
        QSignalSpy changes(list->model(), &QAbstractItemModel::dataChanged);

        Rows(*list).SetValue(0, 1, 40);
        Rows(*list).SetText(0, 0, QStringLiteral("renamed"));
        list->RedrawCell(0, 0);
        // Nothing painted inside the calls: the display is not waited for.
        QCOMPARE(count.paints, 0);
        QCOMPARE(changes.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(count.paints > 0, 20000);

        // What a cell has already changes nothing and emits nothing.
        Rows(*list).SetValue(0, 1, 40);
        Rows(*list).SetText(0, 0, QStringLiteral("renamed"));
        Rows(*list).SetKind(0, 0, CellKind::Progress);
        Rows(*list).SetKind(0, 0, CellKind::Progress);
        QCOMPARE(changes.size(), 3);  // the first kind of (0, 0) only
    }

    // A row added at the end or removed redraws the rows from the first that moved on, never
    // the rows above it (the view would redraw the whole list).
    void rowsComingAndGoingRedrawOnlyFromTheFirstThatMoved() {
        auto list = MakeList(200, QSize(360, 400));
        list->SetAlternateRows(true);
        for (int row = 0; row < 12; ++row) Rows(*list).AddRow(QStringLiteral("row %1").arg(row));
        QTest::qWait(20);  // the first paints are done
        struct PaintedRegion : QObject {
            QRegion region;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint)
                    region += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } painted;
        list->viewport()->installEventFilter(&painted);
        const auto topOf = [&](int row) { return list->rowViewportPosition(row); };

        Rows(*list).AddRow(QStringLiteral("row 12"));
        QTRY_VERIFY_WITH_TIMEOUT(!painted.region.isEmpty(), 20000);
        QCOMPARE(painted.region.boundingRect().top(), topOf(12));

        painted.region = QRegion();
        Rows(*list).RemoveRow(5);
        QTRY_VERIFY_WITH_TIMEOUT(!painted.region.isEmpty(), 20000);
        QCOMPARE(painted.region.boundingRect().top(), topOf(5));
        // The rows that moved up show their texts and their new shading.
        const QImage image = Pixels(*list);
        QCOMPARE(list->GetItemText(5, 0), QStringLiteral("row 6"));
        QCOMPARE(At(image, 300, CellRect(*list, 5, 1).center().y()), kShadedBackground);
        QCOMPARE(At(image, 300, CellRect(*list, 6, 1).center().y()), kWhite);
        QCOMPARE(At(image, 300, CellRect(*list, 11, 1).center().y()), kShadedBackground);
        QCOMPARE(At(image, 300, topOf(11) + list->rowHeight(11) + 4), kWhite);
    }

    // Under the display turn's budget, used up, a repaint of every row paints the first rows
    // and asks for the rest, which keep their pixels meanwhile (no blank rows); the next paint
    // finishes them, and the list shows what one whole paint shows.
    void aSpentBudgetPaintsTheFirstRowsAndTheNextPaintTheRest() {
        auto list = MakeList(200, QSize(360, 400));
        for (int row = 0; row < 20; ++row) Rows(*list).AddRow(QStringLiteral("old %1").arg(row));
        QTest::qWait(50);
        const QImage before = OnScreen(*list);
        const auto rowOnScreen = [&](const QImage& image, int row) {
            const QRect cells = CellRect(*list, row, 0).united(CellRect(*list, row, 1));
            return image.copy(cells.translated(list->viewport()->mapTo(list.get(), QPoint())));
        };
        for (int row = 0; row < 20; ++row)
            Rows(*list).SetText(row, 1, QStringLiteral("new %1").arg(row));
        {
            CPaintBudget spent(std::chrono::nanoseconds(0));
            list->viewport()->repaint();
            QVERIFY(spent.Deferred());
        }
        const QImage partly = OnScreen(*list);
        QVERIFY(rowOnScreen(partly, 0) != rowOnScreen(before, 0));
        QCOMPARE(rowOnScreen(partly, 19), rowOnScreen(before, 19));
        QTRY_COMPARE_WITH_TIMEOUT(
            OnScreen(*list), list->grab().toImage().convertToFormat(QImage::Format_RGB32), 20000);
        QVERIFY(rowOnScreen(OnScreen(*list), 19) != rowOnScreen(before, 19));
    }

    // The quicker way the cells draw a line of text gives the very pixels Qt's own does, also
    // where the text is cut off or the line is taller or shorter than the font.
    void aCellsTextIsDrawnPixelForPixelAsQtDrawsIt() {
        const QStringList texts{QStringLiteral("benchuser"), QStringLiteral("3830 KB / 10240 KB"),
                                QStringLiteral("gjpqy ÄÖÜ"), QStringLiteral("Zoë 東京 שלום"),
                                QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWW")};
        for (const QString& text : texts) {
            for (const QRect& rect : {QRect(7, 2, 400, 17), QRect(7, 5, 40, 17), QRect(7, 2, 5, 17),
                                      QRect(7, 2, 400, 12), QRect(7, 3, 400, 23)}) {
                QImage expected(420, 32, QImage::Format_ARGB32_Premultiplied);
                expected.fill(Qt::white);
                QImage drawn = expected;
                {
                    QPainter painter(&expected);
                    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                     text);
                }
                {
                    QPainter painter(&drawn);
                    DrawCellText(&painter, rect, Qt::AlignLeft | Qt::AlignVCenter, text);
                }
                QVERIFY2(drawn == expected, qPrintable(QStringLiteral("%1 in %2x%3")
                                                           .arg(text)
                                                           .arg(rect.width())
                                                           .arg(rect.height())));
            }
        }
    }

    void cellRectsAndValuesCheckTheirBounds() {
        auto list = MakeList();
        Rows(*list).AddRow(QStringLiteral("row"));
        QRect rect;
        QVERIFY(list->GetCellRect(0, 0, &rect));
        QCOMPARE(rect.x() + rect.width(), list->columnViewportPosition(1));
        for (auto [row, column] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 2}})
            QVERIFY(!list->GetCellRect(row, column, &rect));
        Rows(*list).SetKind(0, 1, CellKind::CheckBox);
        QSignalSpy clicked(list.get(), &CCustomListCtrl::checkBoxClicked);
        for (auto [row, column] : {std::pair{5, 1}, {0, 99}, {0, -1}, {-1, 0}}) {
            QVERIFY(!list->ToggleCheckBox(row, column));
            QCOMPARE(list->GetCellValue(row, column), 0);
            QVERIFY(list->CheckBoxRect(row, column).isEmpty());
        }
        // A cell that is no check box toggles nothing.
        QVERIFY(!list->ToggleCheckBox(0, 0));
        QCOMPARE(clicked.count(), 0);
        QVERIFY(list->ToggleCheckBox(0, 1));
        QCOMPARE(list->GetCellValue(0, 1), 1);
        QCOMPARE(clicked.count(), 1);
    }

    void aCutOffCellShowsItsWholeTextAsTipAndAWholeOneNone_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("image");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("tip");
        const QString longText = QStringLiteral("C:/a folder whose name is far longer than a cell");
        const auto text = static_cast<int>(CellKind::Text);
        const auto check = static_cast<int>(CellKind::CheckBox);
        QTest::newRow("text that fits") << text << -1 << QStringLiteral("21") << false;
        QTest::newRow("text cut off") << text << -1 << longText << true;
        QTest::newRow("text cut off beside an image") << text << 0 << longText << true;
        QTest::newRow("check box text that fits") << check << -1 << QStringLiteral("Yes") << false;
        QTest::newRow("check box text cut off") << check << 0 << longText << true;
        QTest::newRow("client text is plain text")
            << text << -1 << QStringLiteral("<b>jörg</b> &amp; <i>co</i>  of the longest name")
            << true;
        QTest::newRow("progress") << static_cast<int>(CellKind::Progress) << -1 << longText
                                  << false;
    }

    void aCutOffCellShowsItsWholeTextAsTipAndAWholeOneNone() {
        QFETCH(int, kind);
        QFETCH(int, image);
        QFETCH(QString, text);
        QFETCH(bool, tip);
        auto list = MakeList(60);
        Rows(*list).AddRow(QStringLiteral("Port"), image);
        Rows(*list).SetText(0, 1, text);
        if (kind == static_cast<int>(CellKind::CheckBox))
            Rows(*list).SetKind(0, 1, CellKind::CheckBox);
        if (kind == static_cast<int>(CellKind::Progress))
            Rows(*list).SetKind(0, 1, CellKind::Progress);
        // The value column is narrow: the last column takes the rest of the list.
        list->resize(list->columnWidth(0) + 110, 120);
        QTRY_COMPARE_WITH_TIMEOUT(list->columnWidth(0) + list->columnWidth(1),
                                  list->viewport()->width(), 20000);
        QCOMPARE(TipOfCell(*list, list->model()->index(0, 1)), tip ? text : QString());
        // The first column's title-like text fits: no tip.
        QCOMPARE(TipOfCell(*list, list->model()->index(0, 0)), QString());
    }

    // While the pointer rests on a cut-off cell, its tip shows the cell's text as it is now:
    // a rate that changes, a text that comes to fit (the tip goes), a row that goes.
    void aTipFollowsItsCellsText() {
        auto list = MakeList(60);
        const QString first = QStringLiteral("1,234.5 KB/s over a long time to the last byte");
        const QString second = QStringLiteral("2,345.6 KB/s over a long time to the last byte");
        Rows(*list).AddRow(QStringLiteral("file.bin"));
        Rows(*list).AddRow(QStringLiteral("other.bin"));
        Rows(*list).SetText(0, 1, first);
        Rows(*list).SetText(1, 1, first);
        list->resize(list->columnWidth(0) + 110, 120);
        QTRY_COMPARE_WITH_TIMEOUT(list->columnWidth(0) + list->columnWidth(1),
                                  list->viewport()->width(), 20000);
        const auto shown = [] {
            return QToolTip::isVisible()
                       ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText()
                       : QString();
        };
        QCOMPARE(TipOfCell(*list, list->model()->index(0, 1)), first);
        // Another cell's change leaves the tip as it is.
        Rows(*list).SetText(1, 1, second);
        QCOMPARE(shown(), first);
        Rows(*list).SetText(0, 1, second);
        QCOMPARE(shown(), second);
        Rows(*list).SetText(0, 1, QStringLiteral("9 KB/s"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QString(), 20000);

        Rows(*list).SetText(0, 1, first);
        QCOMPARE(TipOfCell(*list, list->model()->index(0, 1)), first);
        Rows(*list).RemoveRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QString(), 20000);
        // A tip shown for no cell of the list is left alone.
        QToolTip::showText(list->mapToGlobal(QPoint(5, 5)), QStringLiteral("another tip"),
                           list.get());
        Rows(*list).SetText(0, 1, first);
        QCOMPARE(shown(), QStringLiteral("another tip"));
        QToolTip::hideText();
    }

    void theLastColumnTakesTheRestOfTheListsWidth() {
        auto list = MakeList(100, QSize(500, 200));
        const int viewport = list->viewport()->width();
        QCOMPARE(list->columnWidth(0), 120);
        QCOMPARE(list->columnWidth(0) + list->columnWidth(1), viewport);
        list->resize(700, 200);
        QTRY_COMPARE_WITH_TIMEOUT(list->columnWidth(0) + list->columnWidth(1),
                                  list->viewport()->width(), 20000);
        QCOMPARE(list->columnWidth(0), 120);
    }

    void screenshotOfEveryCellKind() {
        auto list = MakeList(220, QSize(380, 240));
        list->SetShadedFirstColumn(true);
        const struct {
            const char* name;
            int image;
        } rows[] = {{"Current Connections", 0}, {"Max Connections", 1}, {"Listen Port", 2}};
        for (int i = 0; i < 3; ++i)
            Rows(*list).AddRow(QString::fromLatin1(rows[i].name), rows[i].image);
        Rows(*list).SetText(0, 1, QStringLiteral("3"));
        Rows(*list).SetText(1, 1, QStringLiteral("Unlimited"));
        Rows(*list).SetText(2, 1, QStringLiteral("21"));
        Rows(*list).AddRow(QStringLiteral("Allow Logins"));
        Rows(*list).SetKind(3, 0, CellKind::CheckBox);
        Rows(*list).SetValue(3, 0, 1);
        Rows(*list).SetText(3, 1, QStringLiteral("Yes"));
        Rows(*list).AddRow(QString());
        Rows(*list).SetKind(4, 1, CellKind::CheckBox);
        Rows(*list).SetValue(4, 1, 1);
        const int values[] = {-1, 0, 33, 50, 100};
        for (int value : values) {
            const int row = Rows(*list).AddRow(QStringLiteral("progress %1").arg(value));
            Rows(*list).SetKind(row, 1, CellKind::Progress);
            Rows(*list).SetValue(row, 1, value);
        }
        SaveScreenshot(list.get(), QStringLiteral("custom-list-cell-kinds"));
        list->SetAlternateRows(true);
        list->SetShadedFirstColumn(false);
        list->SelectItem(1);
        SaveScreenshot(list.get(), QStringLiteral("custom-list-alternate-rows"));
    }
};

VINTRELL_GUI_TEST_MAIN(CustomListCtrlTest)
#include "CustomListCtrlTest.moc"
