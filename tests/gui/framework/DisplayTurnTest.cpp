// The window's display turn: a stream of changes and repaints is shown and painted once per
// turn, a slow turn spaces the next ones out, the administrator's input brings the next turn
// back to the shortest interval, and a long paint is painted in steps with the server's work
// between them.

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <chrono>
#include <functional>
#include <thread>

#include "gui/framework/DisplayTurn.h"
#include "gui/framework/PaintBudget.h"
#include "platform/ThreadTimes.h"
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
        return false;
    });
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) qWarning("window not exposed");
    turn->Schedule();
    if (!QTest::qWaitFor([&turns] { return turns >= 1; }, 20000)) qWarning("no first turn");
    return turn;
}

// A widget whose paint comes in parts, each costing more CPU time than a step may take, as a
// long list's does: under a budget it paints one part per paint and asks for the rest. Each
// part painted is written to the log ("part N") and hands the thread work that writes "work"
// when it runs.
class PaintInParts : public QWidget {
public:
    PaintInParts(QWidget* parent, QStringList& log, int parts)
        : QWidget(parent), m_log(log), m_parts(parts) {}

    // Called with each part's number as it is painted.
    std::function<void(int)> onPart;

    // The next paint paints every part again.
    void Change() {
        m_next = 0;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        while (m_next < m_parts) {
            const std::chrono::nanoseconds start = ThreadCpuTime();
            while (ThreadCpuTime() - start < 2 * CDisplayTurn::kStepCpu) {
            }
            m_log << QStringLiteral("part %1").arg(++m_next);
            QTimer::singleShot(0, this, [this] { m_log << QStringLiteral("work"); });
            if (onPart) onPart(m_next);
            if (m_next < m_parts && CPaintBudget::Spent()) {
                update();
                CPaintBudget::Defer();
                return;
            }
        }
    }

private:
    QStringList& m_log;
    int m_parts;
    int m_next = 0;
};

// A shown window holding only parts, and its turn, which shows in two parts: each logs
// "show N" and hands the thread work as a part painted does.
struct PartsWindow {
    QWidget window;
    QStringList log;
    PaintInParts* parts = new PaintInParts(&window, log, 3);
    CDisplayTurn* turn = nullptr;
    int shown = 0;  // turns
    int showPart = 0;

    PartsWindow() {
        (new QVBoxLayout(&window))->addWidget(parts);
        window.resize(200, 100);
        turn = new CDisplayTurn(&window, 100ms, [this] {
            showPart = showPart % 2 + 1;
            if (showPart == 1) ++shown;
            log << QStringLiteral("show %1").arg(showPart);
            QTimer::singleShot(0, &window, [this] { log << QStringLiteral("work"); });
            return showPart < 2;
        });
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) qWarning("window not exposed");
    }

    // Changes the parts and waits for the turn that shows and paints the change.
    bool TurnPaintsAChange() {
        QTest::qWait(300);  // the first paints are done, and a turn may run at once
        log.clear();
        const int before = shown;
        parts->Change();
        turn->Schedule();
        return QTest::qWaitFor(
            [&] { return shown > before && log.count(QStringLiteral("work")) == 5; }, 20000);
    }
};

}  // namespace

class DisplayTurnTest : public QObject {
    Q_OBJECT

private slots:
    void repaintsWaitForTheTurnAndArePaintedOnce() {
        QWidget window;
        auto* label = new QLabel(QStringLiteral("0"), &window);
        (new QVBoxLayout(&window))->addWidget(label);
        int turns = 0;
        auto* turn = new CDisplayTurn(&window, 200ms, [&] {
            ++turns;
            return false;
        });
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

    // Work the server is handed while the window shows and paints (a client's greeting) waits
    // for one step of the turn, never for the whole turn.
    void aTurnShowsAndPaintsInStepsWithTheThreadsOtherWorkBetweenThem() {
        PartsWindow window;
        QVERIFY(window.TurnPaintsAChange());
        QCOMPARE(window.log, QStringList({"show 1", "work", "show 2", "work", "part 1", "work",
                                          "part 2", "work", "part 3", "work"}));
    }

    // The administrator waits for what they did: the turn after their input shows and paints
    // whole, at once.
    void afterTheAdministratorsInputATurnPaintsWholeAtOnce() {
        PartsWindow window;
        QTest::qWait(300);
        QTest::keyClick(window.parts, Qt::Key_A);
        QVERIFY(window.TurnPaintsAChange());
        QCOMPARE(window.log, QStringList({"show 1", "show 2", "part 1", "part 2", "part 3", "work",
                                          "work", "work", "work", "work"}));
    }

    // A change that comes while a turn paints in steps is shown by the next turn.
    void aChangeWhileATurnPaintsIsShownByTheNextTurn() {
        PartsWindow window;
        int shownAtPart1 = -1;
        window.parts->onPart = [&](int part) {
            // In the turn below (its log begins with its show), not in the first paint.
            if (part != 1 || window.log.value(0) != QStringLiteral("show 1")) return;
            shownAtPart1 = window.shown;
            window.turn->Schedule();
        };
        QVERIFY(window.TurnPaintsAChange());
        QVERIFY(shownAtPart1 >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(window.shown, shownAtPart1 + 1, 20000);
    }
};

VINTRELL_GUI_TEST_MAIN(DisplayTurnTest)
#include "DisplayTurnTest.moc"
