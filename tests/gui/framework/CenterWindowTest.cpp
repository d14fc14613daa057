// Centring over the parent's client area, the owner or the work area.

#include <QDialog>
#include <QtTest>

#include "gui/framework/CenterWindow.h"
#include "gui/framework/GuiServices.h"
#include "tests/gui/support/FakeScreenMetrics.h"
#include "tests/gui/support/GuiTestMain.h"

// The pure arithmetic is tested through CenteredPosition; the rest goes through real widgets, with
// a fake screen where the work area matters.
class CenterWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the window size, the rectangle to centre over, the work area, and the
    // expected top-left. For "centred": (1920 − 400) / 2 = 760 and (1080 − 300) / 2 = 390.
    void centredPosition_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("over");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("centred") << QSize(400, 300) << screen << screen << QPoint(760, 390);
        // Halves are integer: 1001 / 2 − 401 / 2 = 500 − 200 = 300, and 601 / 2 − 301 / 2 = 300 −
        // 150 = 150.
        QTest::newRow("odd sizes truncate")
            << QSize(401, 301) << QRect(0, 0, 1001, 601) << screen << QPoint(300, 150);
        // A window larger than the area goes to the area's top-left, here (0, 0) and below (50,
        // 30).
        QTest::newRow("larger than the area")
            << QSize(2000, 1200) << screen << screen << QPoint(0, 0);
        QTest::newRow("area with an offset") << QSize(2000, 1200) << QRect(0, 0, 100, 100)
                                             << QRect(50, 30, 1870, 1050) << QPoint(50, 30);
        // The centre (1800, 975) less half the size gives (1600, 825). That is pulled back to 1920
        // − 400 = 1520 and 1080 − 300 = 780.
        QTest::newRow("beyond the right and bottom")
            << QSize(400, 300) << QRect(1700, 900, 200, 150) << screen << QPoint(1520, 780);
        // The centre (−50, 0) less half the size gives (−250, −150), which is clamped to (0, 0).
        QTest::newRow("beyond the left and top")
            << QSize(400, 300) << QRect(-100, -50, 100, 100) << screen << QPoint(0, 0);
    }

    void centredPosition() {
        QFETCH(QSize, size);
        QFETCH(QRect, over);
        QFETCH(QRect, area);
        QFETCH(QPoint, expected);
        QCOMPARE(CenteredPosition(size, over, area), expected);
    }

    // A child is centred in its parent's client area: 500 / 2 − 101 / 2 = 200 across and 400 / 2 −
    // 51 / 2 = 175 down.
    void aChildCentresInItsParentsClientArea() {
        QWidget parent;
        parent.resize(500, 400);
        QWidget child(&parent);
        child.resize(101, 51);
        QVERIFY(CenterWindow(&child));
        QCOMPARE(child.pos(), QPoint(250 - 50, 200 - 25));
        // Over a sibling, still inside the parent.
        QWidget sibling(&parent);
        // Centred over the sibling, x would be 420 + 30 − 50 = 400. The parent's width clamps it
        // to 500 − 101 = 399; y is 30 − 25 = 5.
        sibling.setGeometry(420, 10, 60, 40);
        QVERIFY(CenterWindow(&child, &sibling));
        QCOMPARE(child.pos(), QPoint(500 - 101, (10 + 50) / 2 - 51 / 2));
    }

    void aTopLevelCentresOverItsVisibleOwnerElseTheWorkArea() {
        // The screen is 1600 × 900 with a work area from y 40 to 900, so the centre of the work
        // area is (800, 470).
        FakeScreenMetrics screen(QSize(1600, 900), QRect(0, 40, 1600, 860));
        ScopedGuiServices services(nullptr, nullptr, &screen);
        QWidget owner;
        owner.setGeometry(100, 100, 600, 400);
        QDialog dialog(&owner);
        dialog.resize(200, 100);

        // A hidden owner is left out: the work area counts.
        QVERIFY(CenterWindow(&dialog));
        QCOMPARE(dialog.frameGeometry().topLeft(),
                 QPoint(800 - dialog.frameGeometry().width() / 2,
                        (40 + 900) / 2 - dialog.frameGeometry().height() / 2));

        // Once the owner is visible, the dialog is centred over the owner's frame.
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        QVERIFY(CenterWindow(&dialog));
        const QRect over = owner.frameGeometry();
        // Not shown yet, the dialog has no frame: it is taken to get the owner's.
        const QSize ownerFrame = owner.frameGeometry().size() - owner.size();
        QVERIFY(!ownerFrame.isNull());
        QCOMPARE(dialog.frameGeometry().topLeft(),
                 CenteredPosition(dialog.size() + ownerFrame, over, screen.WorkArea()));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Once shown with its real frame, the dialog's centre must reach the owner's, polled for
        // up to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.frameGeometry().center(), over.center(), 20000);

        // A window larger than the work area sits at its left and top edges.
        QDialog large(&owner);
        // A window of 2000 × 1000 cannot fit 1600 × 860, so it goes to the work area's top-left,
        // (0, 40).
        large.resize(2000, 1000);
        QVERIFY(CenterWindow(&large));
        QCOMPARE(large.frameGeometry().topLeft(), QPoint(0, 40));
    }

    // The minimised owner is ignored, so the dialog is centred on the 1000 × 800 screen: (500 −
    // 50, 400 − 50).
    void aMinimisedOwnerIsLeftOut() {
        FakeScreenMetrics screen(QSize(1000, 800));
        ScopedGuiServices services(nullptr, nullptr, &screen);
        QWidget owner;
        owner.setGeometry(0, 0, 200, 200);
        owner.showMinimized();
        QVERIFY(owner.isMinimized());
        QDialog dialog(&owner);
        dialog.resize(100, 100);
        QVERIFY(CenterWindow(&dialog));
        // Qt places a window that was never shown by its guess of the frame: allow a pixel.
        const QPoint expected(500 - 100 / 2, 400 - 100 / 2);
        QVERIFY((dialog.frameGeometry().topLeft() - expected).manhattanLength() <= 2);
    }
};

VINTRELL_GUI_TEST_MAIN(CenterWindowTest)
#include "CenterWindowTest.moc"
