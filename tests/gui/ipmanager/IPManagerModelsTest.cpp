// The rows of the IP Manager's lists on their own: block list entries and watched addresses,
// each row keeping what the page acts on, under the model tester.

#include <QAbstractItemModelTester>
#include <QtTest>

#include "gui/ipmanager/BlockListModel.h"
#include "gui/ipmanager/IPManager.h"
#include "gui/ipmanager/WatchedAddressModel.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

// In QtTest mode the model tester reports a broken model rule as a failure of the running test
// instead of aborting the process.
constexpr auto kReport = QAbstractItemModelTester::FailureReportingMode::QtTest;

// The display text of each column of one row, in column order.
QStringList Row(const QAbstractItemModel& model, int row) {
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column)
        cells << model.index(row, column).data().toString();
    return cells;
}

// A block entry of the given type and addresses that starts at since, a fixed time unless one is
// given, and lasts blockFor minutes.
CIPBlockEntry Entry(int type, const char* from, const char* to, int blockFor,
                    int64_t since = 1700000000) {
    CIPBlockEntry entry(type, CIPAddress(from), CIPAddress(to), since);
    entry.SetBlockFor(blockFor);
    return entry;
}

}  // namespace

class IPManagerModelsTest : public QObject {
    Q_OBJECT

private slots:
    void blockListRowsShowTheirEntries() {
        CBlockListModel model;
        QAbstractItemModelTester tester(&model, kReport);
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Until"));
        // Both kForever and a negative duration read "Forever". 30 minutes from 1700000000 ends at
        // 1700001800, shown through FormatIPManagerTime.
        model.Append({Entry(CIPBlockEntry::kSingle, "10.0.0.1", "", CIPBlockEntry::kForever),
                      Entry(CIPBlockEntry::kRange, "10.0.0.1", "10.0.0.9", -5),
                      Entry(CIPBlockEntry::kSingle, "192.168.1.7", "", 30)});
        QCOMPARE(Row(model, 0), (QStringList{"10.0.0.1", "", "Forever"}));
        QCOMPARE(Row(model, 1), (QStringList{"10.0.0.1", "10.0.0.9", "Forever"}));
        QCOMPARE(Row(model, 2),
                 (QStringList{"192.168.1.7", "", FormatIPManagerTime(1700000000 + 30 * 60)}));
        QCOMPARE(model.EntryAt(1).GetType(), CIPBlockEntry::kRange);
        QCOMPARE(model.EntryAt(1).GetAddressTo(), CIPAddress("10.0.0.9"));
        // A row past the end yields an entry whose address is not set, not a crash.
        QVERIFY(!model.EntryAt(3).GetAddress().IsSet());
    }

    // A row that goes takes its entry with it: the rows below keep theirs.
    void removingARowKeepsEveryRowsEntry() {
        CBlockListModel model;
        QAbstractItemModelTester tester(&model, kReport);
        model.Append({Entry(CIPBlockEntry::kSingle, "10.0.0.1", "", -1),
                      Entry(CIPBlockEntry::kRange, "10.0.0.2", "10.0.0.3", -1),
                      Entry(CIPBlockEntry::kSingle, "10.0.0.4", "", 30)});
        model.Remove(0);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.EntryAt(0).GetType(), CIPBlockEntry::kRange);
        QCOMPARE(Row(model, 0), (QStringList{"10.0.0.2", "10.0.0.3", "Forever"}));
        QCOMPARE(model.EntryAt(1).GetAddress(), CIPAddress("10.0.0.4"));
        QCOMPARE(model.EntryAt(1).GetBlockFor(), 30);
        // Removing a row that does not exist changes nothing.
        model.Remove(5);
        QCOMPARE(model.rowCount(), 2);
        // Append adds after the rows already there, so the new entry lands at row 2 behind
        // 10.0.0.4.
        model.Append({Entry(CIPBlockEntry::kSingle, "10.0.0.5", "", -1)});
        QCOMPARE(Row(model, 2).value(0), QStringLiteral("10.0.0.5"));
        QCOMPARE(Row(model, 1).value(0), QStringLiteral("10.0.0.4"));
    }

    void watchedRowsShowTheirAddressesAndCounts() {
        CWatchedAddressModel model;
        QAbstractItemModelTester tester(&model, kReport);
        // Each watched row shows the address, the failure count and the time. After Remove(0) the
        // second address moves up to row 0, and the now-missing row 1 reads as unset.
        CFailedLoginEntry first(CIPAddress("10.0.0.200"), 1700000000);
        first.count = 3;
        CFailedLoginEntry second(CIPAddress("10.0.0.201"), 1700000100);
        second.count = 1;
        model.Append({first, second});
        QCOMPARE(Row(model, 0), (QStringList{"10.0.0.200", "3", FormatIPManagerTime(1700000000)}));
        QCOMPARE(model.AddressAt(1), CIPAddress("10.0.0.201"));
        model.Remove(0);
        QCOMPARE(model.AddressAt(0), CIPAddress("10.0.0.201"));
        QCOMPARE(Row(model, 0).value(1), QStringLiteral("1"));
        QVERIFY(!model.AddressAt(1).IsSet());
    }
};

VINTRELL_GUI_TEST_MAIN(IPManagerModelsTest)
#include "IPManagerModelsTest.moc"
