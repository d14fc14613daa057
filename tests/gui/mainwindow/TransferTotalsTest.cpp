// The rate figures of the status bar and the tray on their own: what the reports moved, the
// rates measured from it, and totals that fall to 0 when their transfers stand still.

#include <QtTest>

#include "gui/mainwindow/TransferTotals.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/support/FakeClock.h"

namespace {

constexpr auto kDownload = TransferDirection::Download;
constexpr auto kUpload = TransferDirection::Upload;

}  // namespace

class TransferTotalsTest : public QObject {
    Q_OBJECT

private slots:
    void eachDirectionCountsItsBytesAndMeasuresItsRate() {
        FakeClock clock;
        CTransferTotals totals(clock);
        totals.Count(kDownload, 1000);
        // The rate is measured at most every two seconds.
        QCOMPARE(totals.Rate(kDownload), 0u);
        clock.AdvanceMs(2000);
        totals.Count(kDownload, 3000);
        QCOMPARE(totals.Progress(kDownload).GetPosition(), 4000u);
        QCOMPARE(totals.Rate(kDownload), 2000u);  // 4000 bytes in 2 s
        QCOMPARE(totals.Progress(kUpload).GetPosition(), 0u);
        QCOMPARE(totals.Rate(kUpload), 0u);
        clock.AdvanceMs(4000);
        totals.Count(kUpload, 8000);
        QCOMPARE(totals.Rate(kUpload), 1333u);  // since the upload total began, 6 s ago
        QCOMPARE(totals.Rate(kDownload), 2000u);
    }

    // Ticks after the last move: a total stands still for four ticks and falls on the fifth;
    // a move in between starts the count again.
    void aTotalThatStandsStillForMoreThanFourTicksFallsToZero_data() {
        QTest::addColumn<QList<int>>("movedAtTicks");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<bool>("fallen");
        QTest::newRow("four quiet ticks") << QList<int>{0} << 5 << false;
        QTest::newRow("five quiet ticks") << QList<int>{0} << 6 << true;
        QTest::newRow("a move starts the count again") << QList<int>{0, 4} << 9 << false;
        QTest::newRow("then five more") << QList<int>{0, 4} << 10 << true;
    }

    void aTotalThatStandsStillForMoreThanFourTicksFallsToZero() {
        QFETCH(QList<int>, movedAtTicks);
        QFETCH(int, ticks);
        QFETCH(bool, fallen);
        FakeClock clock;
        CTransferTotals totals(clock);
        for (int tick = 0; tick < ticks; ++tick) {
            if (movedAtTicks.contains(tick)) {
                totals.Count(kDownload, 100);
                totals.SetRate(kDownload, 1536);
            }
            totals.CheckForStall();
            clock.AdvanceMs(2000);
        }
        QCOMPARE(totals.Progress(kDownload).GetPosition() == 0, fallen);
        QCOMPARE(totals.Rate(kDownload), fallen ? 0u : 1536u);
        // The upload total never moved: it fell long ago and stays at 0.
        QCOMPARE(totals.Progress(kUpload).GetPosition(), 0u);
        QCOMPARE(totals.Rate(kUpload), 0u);
    }

    // An idle direction reads 0 at once; its measurement goes on, so the next report shows the
    // rate measured before (the other direction keeps its own).
    void anIdleDirectionReadsZeroUntilItsNextReport() {
        FakeClock clock;
        CTransferTotals totals(clock);
        clock.AdvanceMs(2000);
        totals.Count(kDownload, 4000);
        totals.Count(kUpload, 6000);
        QCOMPARE(totals.Rate(kDownload), 2000u);
        totals.Idle(kDownload);
        QCOMPARE(totals.Rate(kDownload), 0u);
        QCOMPARE(totals.Rate(kUpload), 3000u);
        clock.AdvanceMs(500);
        totals.Count(kDownload, 100);
        QCOMPARE(totals.Rate(kDownload), 2000u);
        QCOMPARE(totals.Progress(kDownload).GetPosition(), 4100u);
    }

    void aResetStartsBothTotalsAndTheirChecksOver() {
        FakeClock clock;
        CTransferTotals totals(clock);
        totals.Count(kDownload, 500);
        totals.Count(kUpload, 700);
        totals.SetRate(kDownload, 4096);
        for (int tick = 0; tick < 4; ++tick) totals.CheckForStall();
        totals.Reset();
        QCOMPARE(totals.Progress(kDownload).GetPosition(), 0u);
        QCOMPARE(totals.Progress(kUpload).GetPosition(), 0u);
        QCOMPARE(totals.Rate(kDownload), 0u);
        // The quiet ticks before the reset count no more: a move after it stands four ticks.
        totals.Count(kDownload, 10);
        totals.SetRate(kDownload, 2048);
        for (int tick = 0; tick < 5; ++tick) totals.CheckForStall();
        QCOMPARE(totals.Rate(kDownload), 2048u);
    }
};

VINTRELL_GUI_TEST_MAIN(TransferTotalsTest)
#include "TransferTotalsTest.moc"
