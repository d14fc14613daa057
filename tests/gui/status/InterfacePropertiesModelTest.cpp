// The status page's property rows on their own: the values of the interface shown, the
// "Allow Logins" box and its text as one value, a connection that ends, no interface shown,
// and changes that emit only what changed.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "foundation/Messages.h"
#include "gui/controls/CustomListCells.h"
#include "gui/framework/GuiResources.h"
#include "gui/status/InterfacePropertiesModel.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

using Model = CInterfacePropertiesModel;

// Builds a record for interface 3 from the given values. The login flag is stored as 1 or 0, so
// callers pass true or false and Box later reads the same 1 or 0 back.
CInterfaceMsg Record(int connections, unsigned limit, unsigned port, bool allow) {
    CInterfaceMsg record;
    record.SetInterfaceId(3);
    record.SetConnectionCount(connections);
    record.SetConnectionLimit(limit);
    record.SetListenPort(port);
    record.SetAllowLogin(allow ? 1 : 0);
    return record;
}

// Collects the value column's text for every row from top to bottom, so one QCOMPARE checks all
// five rows at once. The row without a label always reads as an empty string.
QStringList Values(const Model& model) {
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.index(row, Model::kValue).data().toString();
    return values;
}

// Reads the "Allow Logins" check box through the CellValue role on the property column, not the
// value column: 1 means checked and 0 means cleared.
int Box(const Model& model) {
    return model.index(Model::kAllowLogins, Model::kProperty)
        .data(CustomListRole::CellValue)
        .toInt();
}

}  // namespace

class InterfacePropertiesModelTest : public QObject {
    Q_OBJECT

private slots:
    void theRowsShowTheInterfacesValues() {
        Model model;
        // The tester checks the model's structure and signals on every change for the rest of the
        // slot. Each Show, setData and Clear below is therefore also checked for well-formed
        // notifications.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), Model::kRowCount);
        QStringList labels;
        for (int row = 0; row < model.rowCount(); ++row)
            labels << model.index(row, Model::kProperty).data().toString();
        QCOMPARE(labels, (QStringList{"Current Connections", "Max Connections", "Listen Port", "",
                                      "Allow Logins"}));
        // Only the first three rows carry an icon. The unlabelled row, the "Allow Logins" row and
        // the value cell of row 0 must return no decoration at all.
        const int icons[] = {287, 329, 328};
        for (int row = 0; row < 3; ++row)
            QCOMPARE(qvariant_cast<QIcon>(model.index(row, 0).data(Qt::DecorationRole)).cacheKey(),
                     LoadIconResource(icons[row]).cacheKey());
        QVERIFY(!model.index(3, 0).data(Qt::DecorationRole).isValid());
        QVERIFY(!model.index(Model::kAllowLogins, 0).data(Qt::DecorationRole).isValid());
        QVERIFY(!model.index(0, Model::kValue).data(Qt::DecorationRole).isValid());
        QCOMPARE(model.index(Model::kAllowLogins, 0).data(CustomListRole::CellKind).toInt(),
                 static_cast<int>(CellKind::CheckBox));
        // Before any Show, every value is empty and the box is cleared.
        QCOMPARE(Values(model), QStringList(5, QString()));
        QCOMPARE(Box(model), 0);

        // Limits and ports are shown as the signed numbers they always were.
        model.Show(Record(2, 4294967295u, 2121, true));
        // 4294967295u is 2^32 - 1, which as a signed 32-bit number is -1, so the limit row reads
        // "-1". The port 2121 reads the same either way.
        QCOMPARE(Values(model), (QStringList{"2", "-1", "2121", "", "Yes"}));
        QCOMPARE(Box(model), 1);
        QVERIFY(model.AllowLogins());
        // A second Show replaces every value, and the box follows the new record's flag back to 0.
        model.Show(Record(0, 5, 21, false));
        QCOMPARE(Values(model), (QStringList{"0", "5", "21", "", "No"}));
        QCOMPARE(Box(model), 0);
    }

    // The box and "Yes"/"No" change together, by a click or by the page; a connection that
    // ends counts one less, and nothing while no interface is shown.
    void theBoxAndItsTextAreOneValue() {
        Model model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.Show(Record(2, 5, 21, true));
        // A click reaches the model as setData with CellValue on column 0 of the Allow Logins row.
        // It returns true and also rewrites the value text and AllowLogins().
        QVERIFY(model.setData(model.index(Model::kAllowLogins, 0), 0, CustomListRole::CellValue));
        QCOMPARE(Values(model).value(Model::kAllowLogins), QStringLiteral("No"));
        QVERIFY(!model.AllowLogins());
        model.SetAllowLogins(true);
        QCOMPARE(Values(model).value(Model::kAllowLogins), QStringLiteral("Yes"));
        QCOMPARE(Box(model), 1);
        // setData refuses any other cell: the listen-port row, and column 1 of the Allow Logins
        // row, both return false.
        QVERIFY(!model.setData(model.index(Model::kListenPort, 0), 1, CustomListRole::CellValue));
        QVERIFY(!model.setData(model.index(Model::kAllowLogins, 1), 0, CustomListRole::CellValue));

        // ConnectionRemoved lowers the shown count by one, from the record's 2 to 1.
        model.ConnectionRemoved();
        QCOMPARE(Values(model).value(Model::kCurrentConnections), QStringLiteral("1"));
        model.Clear();
        QCOMPARE(Values(model), QStringList(5, QString()));
        QCOMPARE(Box(model), 0);
        // The spy starts after Clear, so it only counts what a ConnectionRemoved does while no
        // interface is shown. It must emit nothing and leave every value empty.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.ConnectionRemoved();
        QCOMPARE(changes.size(), 0);
        QCOMPARE(Values(model), QStringList(5, QString()));
    }

    void onlyWhatChangedIsRedrawn() {
        Model model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.Show(Record(2, 5, 21, true));
        // The spy starts after the first Show so that it counts the identical second Show and a
        // box set to the value it already holds. Neither may emit anything.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.Show(Record(2, 5, 21, true));
        model.SetAllowLogins(true);
        QCOMPARE(changes.size(), 0);
        // Only the connection count differs (2 to 3), so exactly one dataChanged is emitted, for
        // that row.
        model.Show(Record(3, 5, 21, true));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].toModelIndex().row(), static_cast<int>(Model::kCurrentConnections));
        model.Clear();
        // Clear adds one change for each row that held a value, so the total goes from 1 to 1 + 4
        // = 5. The unlabelled row adds none.
        QCOMPARE(changes.size(), 5);  // and the four rows that had values
        // A second Clear on an already empty model emits nothing, so the count stays at 5.
        model.Clear();
        QCOMPARE(changes.size(), 5);
    }
};

VINTRELL_GUI_TEST_MAIN(InterfacePropertiesModelTest)
#include "InterfacePropertiesModelTest.moc"
