// CTransferListModel at its commits: a row redraws only the cells whose text or bar changed,
// and a connection's next transfer, or another connection's, takes the place of a row that
// goes, so that the rows around it are not redrawn.

#include <QAbstractItemModelTester>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include "gui/mainwindow/models/TransferListModel.h"
#include "server/core/ServerEvents.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

using Model = CTransferListModel;

TransferStart Download(const char* file) {
    return TransferStart{"tester", file, false, 0, uint64_t{10} << 20, false};
}

// The columns the commit's change signals named, for the row given.
QSet<int> ChangedColumns(const QSignalSpy& changes, int row) {
    QSet<int> columns;
    for (const QList<QVariant>& change : changes) {
        const auto first = change.at(0).value<QModelIndex>();
        const auto last = change.at(1).value<QModelIndex>();
        if (first.row() > row || last.row() < row) continue;
        for (int column = first.column(); column <= last.column(); ++column) columns << column;
    }
    return columns;
}

// Downloads of connections 7, 8 and 9, shown by a commit.
struct ThreeDownloads {
    Model model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};

    ThreeDownloads() {
        for (unsigned id : {7u, 8u, 9u}) model.StartTransfer(id, Download("a.bin"));
        model.Commit();
    }
};

}  // namespace

class TransferListModelTest : public QObject {
    Q_OBJECT

private slots:
    void aCommitRedrawsOnlyTheCellsThatChanged() {
        ThreeDownloads shown;
        Model& model = shown.model;
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        model.UpdateProgress(8, uint64_t{1} << 20);
        model.Commit();
        const QSet<int> progressed = ChangedColumns(changes, 1);
        QVERIFY(progressed.contains(Model::kTransferred));
        QVERIFY(progressed.contains(Model::kProgress));
        for (int unchanged :
             {int(Model::kConnection), int(Model::kUser), int(Model::kType), int(Model::kFile)})
            QVERIFY2(!progressed.contains(unchanged), qPrintable(QString::number(unchanged)));
        QVERIFY(ChangedColumns(changes, 0).isEmpty());
        QVERIFY(ChangedColumns(changes, 2).isEmpty());

        // The same position again draws nothing.
        changes.clear();
        model.UpdateProgress(8, uint64_t{1} << 20);
        model.Commit();
        QCOMPARE(changes.size(), 0);
    }

    void aNextTransferTakesThePlaceOfTheRowThatGoes() {
        ThreeDownloads shown;
        Model& model = shown.model;
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);

        // Connection 8's next transfer, and connection 11's in the place of 7's.
        model.EndTransfer(8);
        model.StartTransfer(8, Download("b.bin"));
        model.EndTransfer(7);
        model.StartTransfer(11, Download("a.bin"));
        model.Commit();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.IdAt(0), 11u);
        QCOMPARE(model.IdAt(1), 8u);
        QCOMPARE(model.IdAt(2), 9u);
        QCOMPARE(removals.size(), 0);
        QCOMPARE(insertions.size(), 0);
        QCOMPARE(model.index(1, Model::kFile).data().toString(), QStringLiteral("b.bin"));
        QCOMPARE(ChangedColumns(changes, 1), QSet<int>{Model::kFile});
        QCOMPARE(ChangedColumns(changes, 0), QSet<int>{Model::kConnection});
        QVERIFY(ChangedColumns(changes, 2).isEmpty());
    }
};

VINTRELL_GUI_TEST_MAIN(TransferListModelTest)
#include "TransferListModelTest.moc"
