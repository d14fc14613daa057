// The models the report lists share: typed rows that keep their cells when the rows around
// them come and go, property rows whose boxes and texts stay one value, and changes that emit
// only what changed. Every model runs under QAbstractItemModelTester.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "CellRows.h"
#include "gui/controls/PropertyListModel.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

// Two properties: a port (text) and a switch (a box with "on" or "off" beside it).
class CSwitchModel : public CPropertyListModel {
public:
    // The third member, true, marks "Switch" as the row with a box. It is read back below as a
    // CheckBox kind in column 0 of row 1. The model has no parent.
    CSwitchModel()
        : CPropertyListModel(
              {{QStringLiteral("Port"), QIcon()}, {QStringLiteral("Switch"), QIcon(), true}},
              nullptr) {}
    // The fields are set inside Change and then the rows are shown. Repeating the same values
    // emits no dataChanged; changing the port emits one signal, for row 0 alone.
    void Show(unsigned port, bool on) {
        Change([&] {
            m_port = port;
            m_on = on;
        });
        ShowRows();
    }
    void Hide() { HideRows(); }

protected:
    // Row 0 shows the port as a number; any other row shows "on" or "off" from m_on.
    QString ValueText(int row) const override {
        return row == 0 ? QString::number(m_port)
               : m_on   ? QStringLiteral("on")
                        : QStringLiteral("off");
    }
    // This answers m_on whatever the row, yet the test still reads IsChecked(0) as false for the
    // port's text row.
    bool Checked(int) const override { return m_on; }
    // A click on the box arrives here, so ValueText on the next read already says "on" or "off" to
    // match.
    void SetChecked(int, bool checked) override { m_on = checked; }

private:
    unsigned m_port = 0;
    bool m_on = false;
};

// The kind travels as an int in the CellKind role and is cast back for comparison.
CellKind KindAt(const QAbstractItemModel& model, int row, int column) {
    return static_cast<CellKind>(model.index(row, column).data(CustomListRole::CellKind).toInt());
}

// The cell's number in the CellValue role: a progress percentage, or 1 or 0 for a box.
int ValueAt(const QAbstractItemModel& model, int row, int column) {
    return model.index(row, column).data(CustomListRole::CellValue).toInt();
}

}  // namespace

class ReportModelsTest : public QObject {
    Q_OBJECT

private slots:
    // A row that goes never hands its cells to the row below: a finished transfer's progress
    // stays its own.
    void removingARowKeepsEveryRowsCells() {
        CCellRows rows({QStringLiteral("Name"), QStringLiteral("Value")});
        // The tester watches every signal and index of the model and fails the test through QtTest
        // on any inconsistency.
        QAbstractItemModelTester tester(&rows,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.AddRow(QStringLiteral("finished"));
        rows.SetKind(0, 1, CellKind::Progress);
        rows.SetValue(0, 1, 100);
        rows.AddRow(QStringLiteral("running"));
        rows.SetKind(1, 1, CellKind::Progress);
        rows.SetValue(1, 1, 40);
        rows.AddRow(QStringLiteral("plain"));
        rows.AddRow(QStringLiteral("checked"));
        rows.SetKind(3, 1, CellKind::CheckBox);
        rows.SetValue(3, 1, 1);

        // After row 0 goes, each row moves up with its own cells. The running row keeps Progress
        // 40 at row 0, the plain row is Text at row 1, and the checked row is CheckBox 1 at row 2.
        rows.RemoveRow(0);
        QCOMPARE(rows.rowCount(), 3);
        QCOMPARE(KindAt(rows, 0, 1), CellKind::Progress);
        QCOMPARE(ValueAt(rows, 0, 1), 40);
        QCOMPARE(KindAt(rows, 1, 1), CellKind::Text);
        QCOMPARE(KindAt(rows, 2, 1), CellKind::CheckBox);
        QCOMPARE(ValueAt(rows, 2, 1), 1);
        // A new row starts with text cells and leaves the others theirs.
        rows.AddRow(QStringLiteral("new"));
        QCOMPARE(KindAt(rows, 3, 1), CellKind::Text);
        QCOMPARE(KindAt(rows, 2, 1), CellKind::CheckBox);
        QCOMPARE(ValueAt(rows, 2, 1), 1);
        QCOMPARE(rows.index(3, 0).data().toString(), QStringLiteral("new"));
    }

    void aValueSetToWhatItIsEmitsNothing() {
        CCellRows rows({QStringLiteral("Name")});
        QAbstractItemModelTester rowsTester(&rows,
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.AddRow(QStringLiteral("row"));
        QSignalSpy rowChanges(&rows, &QAbstractItemModel::dataChanged);
        // Setting the same text emits nothing. The first SetKind is a change and emits once;
        // repeating it emits nothing, so the count is 1.
        rows.SetText(0, 0, QStringLiteral("row"));
        rows.SetKind(0, 0, CellKind::Progress);
        rows.SetKind(0, 0, CellKind::Progress);
        QCOMPARE(rowChanges.size(), 1);  // the kind, once

        CSwitchModel properties;
        QAbstractItemModelTester tester(&properties,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first Show comes before the spy exists, so its signals are not counted.
        properties.Show(21, false);
        QSignalSpy changes(&properties, &QAbstractItemModel::dataChanged);
        properties.Show(21, false);
        QCOMPARE(changes.size(), 0);
        // Only the port changes, 21 to 2121, so the one signal's first and last index are both row
        // 0.
        properties.Show(2121, false);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].toModelIndex().row(), 0);
        QCOMPARE(changes[0][1].toModelIndex().row(), 0);
    }

    void propertyRowsShowTheirBoxesAndTextsAsOneValue() {
        CSwitchModel properties;
        QAbstractItemModelTester tester(&properties,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Before Show there are no rows, but the two columns and their "Property" and "Value"
        // headers are already there.
        QCOMPARE(properties.rowCount(), 0);
        QCOMPARE(properties.columnCount(), 2);
        QCOMPARE(properties.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Property"));
        QCOMPARE(properties.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Value"));
        // With the switch on, row 1 has a box in column 0 holding 1 and the text "on" in column 1;
        // the port row 0 is plain text.
        properties.Show(21, true);
        QCOMPARE(properties.rowCount(), 2);
        QCOMPARE(properties.index(1, 0).data().toString(), QStringLiteral("Switch"));
        QCOMPARE(KindAt(properties, 1, 0), CellKind::CheckBox);
        QCOMPARE(KindAt(properties, 1, 1), CellKind::Text);
        QCOMPARE(KindAt(properties, 0, 0), CellKind::Text);
        QCOMPARE(ValueAt(properties, 1, 0), 1);
        QCOMPARE(properties.index(1, 1).data().toString(), QStringLiteral("on"));
        QVERIFY(properties.IsChecked(1));
        QVERIFY(!properties.IsChecked(0));

        // A click's new state reaches the box and its text together; a text cell takes none.
        QSignalSpy changes(&properties, &QAbstractItemModel::dataChanged);
        // Value 0 on the box cell unchecks the switch. The text column follows to "off" and one
        // dataChanged covers both cells.
        QVERIFY(properties.setData(properties.index(1, 0), 0, CustomListRole::CellValue));
        QCOMPARE(properties.index(1, 1).data().toString(), QStringLiteral("off"));
        QCOMPARE(ValueAt(properties, 1, 0), 0);
        QCOMPARE(changes.size(), 1);
        // These three are refused: a cell of a text row, the value column of the box row, and any
        // role other than CellValue.
        QVERIFY(!properties.setData(properties.index(0, 0), 1, CustomListRole::CellValue));
        QVERIFY(!properties.setData(properties.index(1, 1), 1, CustomListRole::CellValue));
        QVERIFY(!properties.setData(properties.index(1, 0), 1, Qt::EditRole));
        // A value other than 1 clears the box.
        properties.setData(properties.index(1, 0), 1, CustomListRole::CellValue);
        QVERIFY(properties.setData(properties.index(1, 0), 2, CustomListRole::CellValue));
        QVERIFY(!properties.IsChecked(1));

        // Hide empties the rows, a second Hide is harmless, and Show brings both rows back.
        properties.Hide();
        QCOMPARE(properties.rowCount(), 0);
        properties.Hide();
        properties.Show(21, true);
        QCOMPARE(properties.rowCount(), 2);
    }
};

VINTRELL_GUI_TEST_MAIN(ReportModelsTest)
#include "ReportModelsTest.moc"
