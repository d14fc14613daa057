// The window's display turn: a stream of changes and repaints is shown and painted once per
// turn, a slow turn spaces the next ones out, and the administrator's input brings the next
// turn back to the shortest interval.

#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>
#include <chrono>
#include <thread>

#include "gui/framework/DisplayTurn.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

using namespace std::chrono_literals;

// Counts the paints of a widget.
class PaintCount : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The display turn of window, shown, after a first run as slow as a busy machine makes it (the
// next waits the longest interval); turns counts the runs, the later ones quick.
CDisplayTurn* TurnAfterASlowOne(QWidget& window, int& turns) {
    auto* turn = new CDisplayTurn(&window, 100ms, [&turns] {
        if (++turns == 1)
            std::this_thread::sleep_for(CDisplayTurn::kMaxInterval / CDisplayTurn::kShare + 20ms);
    });
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) qWarning("window not exposed");
    turn->Schedule();
    if (!QTest::qWaitFor([&turns] { return turns >= 1; }, 20000)) qWarning("no first turn");
    return turn;
}

}  // namespace

class DisplayTurnTest : public QObject {
    Q_OBJECT

private slots:
    void repaintsWaitForTheTurnAndArePaintedOnce() {
        QWidget window;
        auto* label = new QLabel(QStringLiteral("0"), &window);
        (new QVBoxLayout(&window))->addWidget(label);
        int turns = 0;
        auto* turn = new CDisplayTurn(&window, 200ms, [&] { ++turns; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(300);
        PaintCount count;
        label->installEventFilter(&count);

        // A change of the label in each turn of the event loop, for at least a second.
        QElapsedTimer clock;
        clock.start();
        int changes = 0;
        while (clock.elapsed() < 1000) {
            label->setText(QString::number(++changes));
            turn->Schedule();
            QTest::qWait(1);
        }
        const qint64 elapsedMs = clock.elapsed();
        QVERIFY2(count.paints <= turns + 1,
                 qPrintable(QStringLiteral("%1 paints in %2 turns").arg(count.paints).arg(turns)));
        QVERIFY2(turns <= elapsedMs / 200 + 2, qPrintable(QString::number(turns)));
        QVERIFY2(count.paints >= 2, "the label stood still meanwhile");
    }

    void aSlowTurnSpacesTheNextOutUntilTheAdministratorActs() {
        QWidget window;
        auto* label = new QLabel(QStringLiteral("text"), &window);
        (new QVBoxLayout(&window))->addWidget(label);
        int turns = 0;
        CDisplayTurn* turn = TurnAfterASlowOne(window, turns);
        QCOMPARE(turns, 1);
        QCOMPARE(turn->Interval(), CDisplayTurn::kMaxInterval);

        // A change now waits the long interval; a key pressed in the window cuts it short.
        turn->Schedule();
        QElapsedTimer sinceKey;
        sinceKey.start();
        QTest::keyClick(label, Qt::Key_A);
        QCOMPARE(turn->Interval(), std::chrono::milliseconds(100));
        QTRY_COMPARE_WITH_TIMEOUT(turns, 2, 20000);
        QVERIFY2(sinceKey.elapsed() < CDisplayTurn::kMaxInterval.count(),
                 qPrintable(QString::number(sinceKey.elapsed())));
    }

    // A widget that grows or shrinks with what it shows (a list's scroll bar coming and going
    // as its rows do) is no administrator: only the window's own resize cuts the interval.
    void onlyTheWindowsOwnResizeCutsASlowTurnsInterval() {
        QWidget window;
        auto* label = new QLabel(QStringLiteral("text"), &window);
        (new QVBoxLayout(&window))->addWidget(label);
        window.resize(400, 200);  // room for the longer text below
        int turns = 0;
        CDisplayTurn* turn = TurnAfterASlowOne(window, turns);
        QCOMPARE(turns, 1);
        QCOMPARE(turn->Interval(), CDisplayTurn::kMaxInterval);

        label->setText(QStringLiteral("a much longer text than before"));
        label->resize(label->width() + 40, label->height() + 10);
        QCoreApplication::processEvents();
        QCOMPARE(turn->Interval(), CDisplayTurn::kMaxInterval);

        window.resize(window.width() + 40, window.height() + 10);
        QTRY_COMPARE_WITH_TIMEOUT(turn->Interval(), std::chrono::milliseconds(100), 20000);
    }
};

VINTRELL_GUI_TEST_MAIN(DisplayTurnTest)
#include "DisplayTurnTest.moc"
