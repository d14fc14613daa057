// The rows of the User Manager's lists on their own: a user's properties, a root's
// permissions, a user's roots and this machine's accounts, each under the model tester.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "gui/controls/CustomListCells.h"
#include "gui/usermanager/AccountListModel.h"
#include "gui/usermanager/PermissionListModel.h"
#include "gui/usermanager/RootListModel.h"
#include "gui/usermanager/UserPropertiesModel.h"
#include "server/users/ProfileRecord.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

// The model tester checks each model's structure and signals as it changes, and with this mode a
// broken rule fails the running test function through QtTest.
constexpr auto kReport = QAbstractItemModelTester::FailureReportingMode::QtTest;

// Reads the display text of every row in one column, so a whole column is compared in one QCOMPARE
// and a wrong order or count shows in the failure message.
QStringList Column(const QAbstractItemModel& model, int column) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

// Reads each row's check box state from column 0 as an int (1 checked, 0 not); rows with no box
// give 0, as the password and logins rows do below.
QList<int> Boxes(const QAbstractItemModel& model) {
    QList<int> boxes;
    for (int row = 0; row < model.rowCount(); ++row)
        boxes << model.index(row, 0).data(CustomListRole::CellValue).toInt();
    return boxes;
}

}  // namespace

// Checks the list models alone, with no page around them: what rows Show builds, what setData
// accepts, and which dataChanged signals follow.
class UsersPageModelsTest : public QObject {
    Q_OBJECT

private slots:
    // A limit of -1 shows as "Unlimited", and 0 shows as the number "0", not as unlimited; the
    // flags vary so each box row is seen both on and off.
    void aUsersPropertiesShowItsFlagsAndLimit_data() {
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<int>("maxLogins");
        QTest::addColumn<bool>("simple");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QString>("logins");
        QTest::newRow("unlimited") << false << -1 << true << false << "Unlimited";
        QTest::newRow("none at all") << true << 0 << false << true << "0";
        QTest::newRow("three") << false << 3 << false << false << "3";
    }
    void aUsersPropertiesShowItsFlagsAndLimit() {
        QFETCH(bool, anonymous);
        QFETCH(int, maxLogins);
        QFETCH(bool, simple);
        QFETCH(bool, disabled);
        QFETCH(QString, logins);
        CUserPropertiesModel model;
        // The tester is attached before Show, so it sees the rows inserted by Show and removed by
        // Clear.
        QAbstractItemModelTester tester(&model, kReport);
        // A model that has been shown nothing has no rows.
        QCOMPARE(model.rowCount(), 0);
        CProfileRecord user;
        user.SetName("ann");
        user.SetAnonymous(anonymous);
        user.SetMaxLogins(maxLogins);
        user.SetSimpleDirectories(simple);
        user.SetDisabled(disabled);
        model.Show(user);
        // The text column spells each flag as TRUE or FALSE beside its box.
        const auto flag = [](bool on) {
            return on ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        };
        QCOMPARE(Column(model, 0), (QStringList{"Is Anonymous", "Password", "Simultaneous Logins",
                                                "Simple Directories", "Account is Disabled"}));
        QCOMPARE(Column(model, 1),
                 (QStringList{flag(anonymous), "*******", logins, flag(simple), flag(disabled)}));
        // The password and logins rows are text rows (checked just below), so their CellValue
        // reads as 0 whatever the user holds.
        QCOMPARE(Boxes(model), (QList<int>{anonymous, 0, 0, simple, disabled}));
        for (const int row : {CUserPropertiesModel::kPasswordRow, CUserPropertiesModel::kLoginsRow})
            QCOMPARE(model.index(row, 0).data(CustomListRole::CellKind).toInt(),
                     static_cast<int>(CellKind::Text));

        // A click shows the new state at once, box and text; the page then stores it.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // The value written is the inverse of the current state, so it toggles the disabled row,
        // e.g. disabled=false writes 1 and the row then reads checked with "TRUE".
        QVERIFY(model.setData(model.index(CUserPropertiesModel::kDisabledRow, 0), disabled ? 0 : 1,
                              CustomListRole::CellValue));
        QCOMPARE(model.IsChecked(CUserPropertiesModel::kDisabledRow), !disabled);
        QCOMPARE(model.index(CUserPropertiesModel::kDisabledRow, 1).data().toString(),
                 flag(!disabled));
        // A text row takes no CellValue: setData returns false and emits nothing, so the spy still
        // counts only the accepted click.
        QVERIFY(!model.setData(model.index(CUserPropertiesModel::kLoginsRow, 0), 1,
                               CustomListRole::CellValue));
        QCOMPARE(changes.size(), 1);
        // The user as it is again: the click's row only is redrawn.
        model.Show(user);
        // The second Show differs from the model's state only in the disabled row, so exactly one
        // more dataChanged is counted, not one per row.
        QCOMPARE(changes.size(), 2);
        model.Clear();
        QCOMPARE(model.rowCount(), 0);
    }

    // Six permission rows in a fixed order, each with a box and a TRUE/FALSE text.
    void aRootsPermissionsAreItsBoxes() {
        CPermissionListModel model;
        QAbstractItemModelTester tester(&model, kReport);
        // 0x100 is set beside Download and Delete to check that a bit with no row is neither shown
        // nor returned by Bits.
        model.Show(DirectoryPermission::Download | DirectoryPermission::Delete | 0x100);
        QCOMPARE(Column(model, 0), (QStringList{"Download", "Upload", "Rename", "Delete",
                                                "Create Directory", "Display Hidden"}));
        QCOMPARE(Boxes(model), (QList<int>{1, 0, 0, 1, 0, 0}));
        QCOMPARE(Column(model, 1),
                 (QStringList{"TRUE", "FALSE", "FALSE", "TRUE", "FALSE", "FALSE"}));
        // Bits no box shows are none of the boxes'.
        QCOMPARE(model.Bits(), DirectoryPermission::Download | DirectoryPermission::Delete);
        // Row 5 (Display Hidden) on and row 0 (Download) off: Bits then holds Delete and
        // DisplayHidden only, and the 0x100 given to Show is gone.
        QVERIFY(model.setData(model.index(5, 0), 1, CustomListRole::CellValue));
        QVERIFY(model.setData(model.index(0, 0), 0, CustomListRole::CellValue));
        QCOMPARE(model.Bits(), DirectoryPermission::Delete | DirectoryPermission::DisplayHidden);
        QCOMPARE(model.index(5, 1).data().toString(), QStringLiteral("TRUE"));
        model.Clear();
        QCOMPARE(model.rowCount(), 0);
        // After Clear the model can be shown again; All sets every one of the six boxes.
        model.Show(DirectoryPermission::All);
        QCOMPARE(Boxes(model), (QList<int>{1, 1, 1, 1, 1, 1}));
    }

    // Roots in byte order of their names, their letters, their names kept as the engine's
    // bytes and renamed in place.
    void aUsersRootsAreRowsFoundByName() {
        // Rows are sorted by the bytes of their names: "C" (0x43) comes before "a" and "b", and
        // the Latin-1 name starting with "g" comes last, at row 3.
        CRootListModel model;
        QAbstractItemModelTester tester(&model, kReport);
        const std::string latin1 = "gr\xFC\xDF";
        model.Show(
            {CVirtualDirectory("b", "/srv/b", DirectoryPermission::All),
             CVirtualDirectory("C", "/srv/c", 0),
             CVirtualDirectory(latin1, "/srv/g", DirectoryPermission::Upload),
             CVirtualDirectory("a", "/srv/a",
                               DirectoryPermission::Download | DirectoryPermission::Rename)});
        // Only the first three folder texts are compared; row 3 is checked by its raw bytes
        // through NameAt instead of by its display text.
        QCOMPARE(Column(model, CRootListModel::kFolder).mid(0, 3), (QStringList{"C", "a", "b"}));
        QCOMPARE(model.NameAt(3), latin1);
        // Each path column entry follows its root's sorted row, not the order given to Show.
        QCOMPARE(Column(model, CRootListModel::kPath),
                 (QStringList{"/srv/c", "/srv/a", "/srv/b", "/srv/g"}));
        // One permission text per row in the sorted order C, a, b, then the Latin-1 root: a root
        // with no bits shows only blanks, All shows every letter.
        QCOMPARE(Column(model, CRootListModel::kPermissions),
                 (QStringList{QString(12, ' '), "D  R      ", "DURXCS", "  U        "}));
        // Only the folder column is editable, so a rename can start only on a name.
        QVERIFY(model.flags(model.index(0, CRootListModel::kFolder)) & Qt::ItemIsEditable);
        QVERIFY(!(model.flags(model.index(0, CRootListModel::kPath)) & Qt::ItemIsEditable));
        // The folder column carries an icon and other columns carry none.
        QVERIFY(!qvariant_cast<QIcon>(model.index(0, 0).data(Qt::DecorationRole)).isNull());
        QVERIFY(!model.index(0, 1).data(Qt::DecorationRole).isValid());
        // A row past the end gives an empty name rather than failing.
        QCOMPARE(model.NameAt(4), std::string());

        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // Rename finds the row by its old name and changes it in place at row 1 without resorting,
        // with one dataChanged.
        model.Rename("a", "zz");
        QCOMPARE(model.NameAt(1), std::string("zz"));
        QCOMPARE(changes.size(), 1);
        // An unknown old name and a rename to the same name both change nothing, so the spy stays
        // at one.
        model.Rename("nothing", "other");
        model.Rename("zz", "zz");
        QCOMPARE(changes.size(), 1);
        // Showing an empty list removes every row.
        model.Show({});
        QCOMPARE(model.rowCount(), 0);
    }

    // Account rows carry an image chosen from their state, and a failure to list accounts is a row
    // of its own.
    void accountsAndAFailureHaveTheirImages() {
        CAccountListModel model;
        QAbstractItemModelTester tester(&model, kReport);
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Users"));
        // The third field of the second entry is true, and that row is expected to take the
        // disabled image; its name is Latin-1 bytes.
        model.Append({{"ann", {}, false}, {"j\xF6rg", {}, true}});
        // The failure text becomes a row after the accounts, with the error image and no account
        // name.
        model.AppendFailure(QStringLiteral("Access Denied: Unable to Query"));
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.ImageAt(0), CAccountListModel::kAccountImage);
        QCOMPARE(model.ImageAt(1), CAccountListModel::kDisabledImage);
        QCOMPARE(model.ImageAt(2), CAccountListModel::kErrorImage);
        QCOMPARE(*model.AccountAt(1), std::string("j\xF6rg"));
        // AccountAt gives null both for the failure row and for a row past the end, so callers
        // tell a real account from a message by it.
        QVERIFY(!model.AccountAt(2));
        QVERIFY(!model.AccountAt(3));
        QCOMPARE(model.TextAt(2), QStringLiteral("Access Denied: Unable to Query"));
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("ann"));
        // Every row, the failure included, has a non-null icon.
        for (int row = 0; row < 3; ++row)
            QVERIFY(!qvariant_cast<QIcon>(model.index(row, 0).data(Qt::DecorationRole)).isNull());
        model.Clear();
        QCOMPARE(model.rowCount(), 0);
    }
};

// Builds the test program's main around this class.
VINTRELL_GUI_TEST_MAIN(UsersPageModelsTest)
#include "UsersPageModelsTest.moc"
