// CKeyedRowsModel on its own: rows that come, go, come back and change between commits. After
// every step the test checks the rows a view sees (ids, texts, RowOf, IdAt), the signals the
// step emitted and what a lookup by id finds. QAbstractItemModelTester watches every model.

#include <QAbstractItemModelTester>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "gui/mainwindow/models/KeyedRowsModel.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

// The row type the model keys by id; the steps below use ids from 1 up, and IdAt answers 0 for a
// row outside the model, as each step checks.
struct TextRow {
    unsigned id = 0;
    QString text;
};

// Column 0 shows the id, column 1 the text.
class CTextRowsModel : public CKeyedRowsModel<TextRow> {
public:
    using CKeyedRowsModel::Add;
    using CKeyedRowsModel::Live;
    using CKeyedRowsModel::Remove;

    // Only the invisible root has columns, so the model is a flat list whose rows have no
    // children, as QAbstractItemModelTester expects.
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : 2;
    }
    // Rows come from ShownAt, the rows a view sees; that includes a row whose removal waits, which
    // keeps the text it had when removed ("~2y" after "-2" still reads "2x"). Column 0 is the id
    // in decimal, which Shown() compares with IdAt.
    QVariant data(const QModelIndex& index, int role) const override {
        // checkIndex rejects invalid indexes and indexes of another model before ShownAt is read;
        // only the display role is answered.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::DisplayRole)
            return QVariant();
        const TextRow& row = ShownAt(index.row());
        return index.column() == 0 ? QString::number(row.id) : row.text;
    }

    // Changes a row as the list models do, through its live row; the touch comes whether or
    // not a row was found, since Touch must leave alone a row that is not shown.
    bool Set(unsigned id, const QString& text) {
        // Live finds the row as the operations so far left it, or null for an id removed or never
        // added.
        TextRow* row = Live(id);
        if (row) row->text = text;
        // Called even when no row was found, so the steps can check that a change to a missing or
        // leaving id emits nothing at the next commit.
        Touch(id);
        // The test compares this with whether the id had a live row, so "~2x" after "-2" must
        // answer false.
        return row != nullptr;
    }

    // Counts the calls of Committed: one per Commit, even when nothing changed, and none from Add,
    // Remove or Set.
    int commits = 0;
    // Stays -1 until the first commit; afterwards it holds the row count seen inside Committed,
    // which must already equal the count after Commit returns.
    int rowsAtCommitted = -1;

protected:
    // Called from the model's Commit; the test uses it to check when Committed runs and how many
    // rows there are at that moment.
    void Committed() override {
        ++commits;
        rowsAtCommitted = rowCount();
    }
};

// The rows a view sees, as "<id><text>" in view order: a row whose removal waits (RowOf -1)
// gets "*", a row whose RowOf or id column disagrees with IdAt gets "!".
QString Shown(const CTextRowsModel& model) {
    QStringList rows;
    // Walks the rows in view order and checks each one against both IdAt and RowOf.
    for (int row = 0; row < model.rowCount(); ++row) {
        const unsigned id = model.IdAt(row);
        QString shown = QString::number(id) + model.index(row, 1).data().toString();
        const int rowOf = model.RowOf(id);
        // RowOf is -1 for a shown row whose removal waits for the commit: after "-2" on "1a 2b 3c"
        // this reads "1a 2b* 3c".
        if (rowOf < 0)
            shown += QLatin1Char('*');
        else if (rowOf != row)
            shown += QLatin1Char('!');
        // Column 0 must name the same id as IdAt for that row, or the row is marked.
        if (model.index(row, 0).data().toString() != QString::number(id)) shown += QLatin1Char('!');
        rows << shown;
    }
    return rows.join(QLatin1Char(' '));
}

// Records what the model tells its views, with the ids of the rows each signal names.
class SignalLog {
public:
    // Removals are recorded from the about-to signal, while IdAt still names the rows that go.
    // Insertions and changes are recorded after they happen, so IdAt names the new rows.
    explicit SignalLog(CTextRowsModel& model) : m_model(model) {
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved,
                         [this](const QModelIndex&, int first, int last) {
                             Record(QStringLiteral("-"), first, last);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             Record(QStringLiteral("+"), first, last);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             Record(QStringLiteral("~"), topLeft.row(), bottomRight.row());
                         });
        // Reset, layout and move are logged as bare words. No step expects them, so any of them
        // fails that step.
        QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset,
                         [this] { m_entries << QStringLiteral("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutAboutToBeChanged,
                         [this] { m_entries << QStringLiteral("layout"); });
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeMoved,
                         [this] { m_entries << QStringLiteral("move"); });
    }

    // What was recorded since the last call, as "-[2 3] ~[1] +[4]".
    QString Take() {
        // Emptying the log here makes each step's expected signals cover that step alone.
        QString taken = m_entries.join(QLatin1Char(' '));
        m_entries.clear();
        return taken;
    }

private:
    void Record(const QString& kind, int first, int last) {
        // Turns a row range into the ids in it. For example, removing rows 1 to 2 of "1a 2b 3c"
        // records "-[2 3]".
        QStringList ids;
        for (int row = first; row <= last; ++row) ids << QString::number(m_model.IdAt(row));
        m_entries << kind + QLatin1Char('[') + ids.join(QLatin1Char(' ')) + QLatin1Char(']');
    }

    CTextRowsModel& m_model;
    QStringList m_entries;
};

// "+2b", "-2", "~2x" or "C".
const QRegularExpression kOperation(QStringLiteral("^([-+~])(\\d+)(\\w*)$|^C$"));

}  // namespace

class KeyedRowsModelTest : public QObject {
    Q_OBJECT

private slots:
    // Each step is "operation | rows shown after it | signals it emitted":
    //   "+2b" adds row 2 with text "b" (a row 2 had goes), "-2" removes row 2, "~2x" changes
    //   row 2's text to "x" through Live and touches it, "C" commits;
    //   the rows as Shown() writes them;
    //   "-[2 3]" rows 2 and 3 removed as one block, "~[1 2]" the rows from 1 to 2 changed,
    //   "+[4]" row 4 inserted, in the order emitted. Only a commit may emit anything.
    // What Live finds and what Remove answers are checked against the latest operations.
    void viewsSeeChangesOnlyAtCommitsAndEachIdAtMostOnce_data() {
        QTest::addColumn<QStringList>("steps");
        // Three adds and then one commit, which shows all three rows as a single insertion.
        const QStringList threeRows{"+1a |", "+2b |", "+3c |", "C | 1a 2b 3c | +[1 2 3]"};
        const QStringList fiveRows{"+1a |", "+2b |", "+3c |",
                                   "+4d |", "+5e |", "C | 1a 2b 3c 4d 5e | +[1 2 3 4 5]"};

        // Before the commit, "-2" drops the pending row, so "~2x" finds nothing. After the commit,
        // "-2" answers false and "+3c", "~3x", "-3" leave no trace.
        QTest::newRow("an id added and removed before a commit is never shown")
            << QStringList{"+1a |",   "+2b |",    "-2 |",     "~2x |",   "C | 1a | +[1]",
                           "-2 | 1a", "+3c | 1a", "~3x | 1a", "-3 | 1a", "C | 1a"};
        QTest::newRow("a commit without changes emits nothing")
            << QStringList{"C |", "-1 |", "~1x |", "C |"} + threeRows + QStringList{"C | 1a 2b 3c"};
        // Removing a shown id and adding it back keeps its place; the commit emits only a change
        // for it.
        QTest::newRow("an id removed and added again before a commit shows its latest row there")
            << threeRows + QStringList{"-2 | 1a 2b* 3c", "+2n | 1a 2n 3c", "~2m | 1a 2m 3c",
                                       "C | 1a 2m 3c | ~[2]", "C | 1a 2m 3c"};
        QTest::newRow("an id added again while shown takes its own row's place")
            << threeRows + QStringList{"~1x | 1x 2b 3c", "+1n | 1n 2b 3c", "C | 1n 2b 3c | ~[1]"};
        // The second add of id 1 replaces the first, so 1 ends up after 2 at the commit.
        QTest::newRow("an id added twice before a commit is shown once, as added last")
            << QStringList{"+1a |", "+2b |", "+1c |", "C | 2b 1c | +[2 1]"};
        QTest::newRow("an id removed and added again across commits ends as one row")
            << threeRows +
                   QStringList{"-2 | 1a 2b* 3c",      "C | 1a 3c | -[2]", "+2n | 1a 3c",
                               "C | 1a 3c 2n | +[2]", "-2 | 1a 3c 2n*",   "+2p | 1a 3c 2p",
                               "-2 | 1a 3c 2p*",      "+2q | 1a 3c 2q",   "C | 1a 3c 2q | ~[2]"};
        QTest::newRow("an id removed, added and removed again before a commit goes")
            << threeRows + QStringList{"-2 | 1a 2b* 3c", "+2n | 1a 2n 3c",  "-2 | 1a 2n* 3c",
                                       "-2 | 1a 2n* 3c", "~2x | 1a 2n* 3c", "C | 1a 3c | -[2]"};
        QTest::newRow("a change to a leaving row shows nothing new and the row goes")
            << threeRows + QStringList{"-2 | 1a 2b* 3c", "~2x | 1a 2b* 3c", "C | 1a 3c | -[2]"};
        QTest::newRow("a row changed and then removed goes without a change signal")
            << threeRows + QStringList{"~2x | 1a 2x 3c", "-2 | 1a 2x* 3c", "~2y | 1a 2x* 3c",
                                       "C | 1a 3c | -[2]"};
        QTest::newRow("a change to a row that is waiting to be shown shows at its insertion")
            << threeRows +
                   QStringList{"+4d | 1a 2b 3c", "~4x | 1a 2b 3c", "C | 1a 2b 3c 4x | +[4]"};
        // The removal is emitted first, then the change at the row where 3 now sits.
        QTest::newRow("a change below a removal is signalled at the row's new place")
            << threeRows + QStringList{"~3x | 1a 2b 3x", "-1 | 1a* 2b 3x", "C | 2b 3x | -[1] ~[3]"};
        QTest::newRow("changes to rows apart are a signal each, the rows between unchanged")
            << fiveRows + QStringList{"~2x | 1a 2x 3c 4d 5e", "~4y | 1a 2x 3c 4y 5e",
                                      "~2z | 1a 2z 3c 4y 5e", "C | 1a 2z 3c 4y 5e | ~[2] ~[4]"};
        // The lower block is removed first, so the row numbers of the block above it still hold
        // when its removal is emitted.
        QTest::newRow("removals in two blocks remove exactly those rows")
            << fiveRows + QStringList{"-2 | 1a 2b* 3c 4d 5e", "-4 | 1a 2b* 3c 4d* 5e",
                                      "C | 1a 3c 5e | -[4] -[2]"};
        // Rows 2 and 3 are neighbours and go as one block; 5 goes alone, and first because it is
        // lowest.
        QTest::newRow("neighbouring removals go as one block")
            << fiveRows + QStringList{"-3 | 1a 2b 3c* 4d 5e", "-5 | 1a 2b 3c* 4d 5e*",
                                      "-2 | 1a 2b* 3c* 4d 5e*", "C | 1a 4d | -[5] -[2 3]"};
        QTest::newRow("removing every row is one block")
            << threeRows + QStringList{"-3 | 1a 2b 3c*",
                                       "-1 | 1a* 2b 3c*",
                                       "-2 | 1a* 2b* 3c*",
                                       "C | | -[1 2 3]",
                                       "-2 |",
                                       "C |"};
        // Ids 7 and 6 are added in that order and take the places of 1 and 4, the first two rows
        // that go, top down. Each is emitted as a change, not as a removal and an insertion.
        QTest::newRow("new rows take the places of rows that go, top down, as they came")
            << fiveRows + QStringList{
                              "+7g | 1a 2b 3c 4d 5e",   "-1 | 1a* 2b 3c 4d 5e",
                              "~3x | 1a* 2b 3x 4d 5e",  "-4 | 1a* 2b 3x 4d* 5e",
                              "+6f | 1a* 2b 3x 4d* 5e", "~5y | 1a* 2b 3x 4d* 5y",
                              "~7h | 1a* 2b 3x 4d* 5y", "C | 7h 2b 3x 6f 5y | ~[7] ~[6] ~[3] ~[5]"};
        // With only 6 to place, 6 takes 2's place and 4 is removed. Later 7 takes 3's place, and
        // 8, which has no place left, is inserted at the end.
        QTest::newRow("rows that go beyond the new ones are removed, new ones beyond come last")
            << fiveRows + QStringList{"-2 | 1a 2b* 3c 4d 5e",   "-4 | 1a 2b* 3c 4d* 5e",
                                      "+6f | 1a 2b* 3c 4d* 5e", "C | 1a 6f 3c 5e | ~[6] -[4]",
                                      "-3 | 1a 6f 3c* 5e",      "+7g | 1a 6f 3c* 5e",
                                      "+8h | 1a 6f 3c* 5e",     "C | 1a 6f 7g 5e 8h | ~[7] +[8]"};
    }

    void viewsSeeChangesOnlyAtCommitsAndEachIdAtMostOnce() {
        QFETCH(QStringList, steps);
        CTextRowsModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        SignalLog log(model);
        QMap<unsigned, QString> latest;  // what each id holds after the operations so far
        // Every id any step named, so Live, AnyLive and RowOf are checked for ids that are gone as
        // well.
        QSet<unsigned> seen;
        for (const QString& step : steps) {
            // A step that leaves out the signals field splits into two parts ("+1a |" gives "+1a "
            // and ""), which means it expects no signals.
            const QStringList parts = step.split(QLatin1Char('|'));
            QVERIFY2(parts.size() == 2 || parts.size() == 3, qPrintable(step));
            const QString operation = parts[0].trimmed();
            const QRegularExpressionMatch match = kOperation.match(operation);
            QVERIFY2(match.hasMatch(), qPrintable(step));
            const int commitsBefore = model.commits;
            if (operation == QLatin1String("C")) {
                model.Commit();
                QVERIFY2(model.commits == commitsBefore + 1, qPrintable(step));
                QVERIFY2(model.rowsAtCommitted == model.rowCount(), qPrintable(step));
            } else {
                const unsigned id = match.captured(2).toUInt();
                const QString text = match.captured(3);
                seen.insert(id);
                // The expected answer of Remove and Set: whether the id has a live row before this
                // operation.
                const bool had = latest.contains(id);
                if (operation.startsWith(QLatin1Char('+'))) {
                    model.Add(TextRow{id, text});
                    latest.insert(id, text);
                } else if (operation.startsWith(QLatin1Char('-'))) {
                    QVERIFY2(model.Remove(id) == had, qPrintable(step));
                    latest.remove(id);
                } else {
                    QVERIFY2(model.Set(id, text) == had, qPrintable(step));
                    // A change to a missing id leaves the expected state as it was.
                    if (had) latest.insert(id, text);
                }
                // Only "C" may reach Committed.
                QVERIFY2(model.commits == commitsBefore, qPrintable(step));
            }

            const QString shown = Shown(model);
            const QString emitted = log.Take();
            const auto failure = [&](const char* what, const QString& actual,
                                     const QString& expected) {
                return QStringLiteral("after \"%1\": %2 \"%3\", expected \"%4\"")
                    .arg(step, QLatin1String(what), actual, expected);
            };
            QVERIFY2(shown == parts[1].trimmed(),
                     qPrintable(failure("rows", shown, parts[1].trimmed())));
            const QString expectedSignals = parts.size() == 3 ? parts[2].trimmed() : QString();
            QVERIFY2(emitted == expectedSignals,
                     qPrintable(failure("signals", emitted, expectedSignals)));
            // The rows just outside the model read as id 0.
            QCOMPARE(model.IdAt(-1), 0u);
            QCOMPARE(model.IdAt(model.rowCount()), 0u);
            QSet<unsigned> shownIds;
            for (int row = 0; row < model.rowCount(); ++row) shownIds.insert(model.IdAt(row));
            for (const unsigned id : std::as_const(seen)) {
                // std::as_const picks the const overload of Live; Set uses the other one.
                const TextRow* live = std::as_const(model).Live(id);
                const QString found = live ? live->text : QStringLiteral("(none)");
                const QString expected = latest.value(id, QStringLiteral("(none)"));
                QVERIFY2(found == expected, qPrintable(failure("Live", found, expected)));
                // AnyLive must find a matching row exactly when the id is live, whether or not a
                // view shows it.
                const bool anyLive =
                    model.AnyLive([id](const TextRow& row) { return row.id == id; });
                QVERIFY2(anyLive == latest.contains(id),
                         qPrintable(failure("AnyLive", QString::number(anyLive),
                                            QString::number(latest.contains(id)))));
                // Shown rows had their RowOf checked by Shown().
                if (!shownIds.contains(id))
                    QVERIFY2(model.RowOf(id) == -1,
                             qPrintable(failure("RowOf", QString::number(model.RowOf(id)),
                                                QStringLiteral("-1"))));
            }
        }
    }

    // A row the view holds (selected) is never given to another id: a command would reach a
    // connection the administrator did not choose.
    void aHeldRowIsNotGivenToAnotherId() {
        CTextRowsModel model;
        SignalLog log(model);
        // Holds whichever row shows id 1; the predicate gets view row numbers.
        model.SetHeldRows([&model](int row) { return model.IdAt(row) == 1; });
        model.Add(TextRow{1, QStringLiteral("a")});
        model.Add(TextRow{2, QStringLiteral("b")});
        model.Commit();
        log.Take();
        // Both shown rows go. 3 comes first but cannot take row 0, held by 1, so it takes 2's
        // place, and the re-added 1 keeps its held row: "1n 3c", emitted as two changes.
        model.Remove(1);
        model.Remove(2);
        model.Add(TextRow{3, QStringLiteral("c")});
        model.Add(TextRow{1, QStringLiteral("n")});
        model.Commit();
        QCOMPARE(Shown(model), QStringLiteral("1n 3c"));
        QCOMPARE(log.Take(), QStringLiteral("~[3] ~[1]"));
        // 4 may not take the held row, so 1 is removed and 4 is inserted after 3.
        model.Remove(1);
        model.Add(TextRow{4, QStringLiteral("d")});
        model.Commit();
        QCOMPARE(Shown(model), QStringLiteral("3c 4d"));
        QCOMPARE(log.Take(), QStringLiteral("-[1] +[4]"));
    }

    // Every set of six rows removed in one commit: the others stay in order with their texts,
    // one removal per block of neighbouring rows.
    void removingAnySetOfRowsKeepsTheOthersInOrder() {
        constexpr unsigned kRows = 6;
        // Each of the 64 masks of six rows; bit r removes the row with id r+1.
        for (unsigned removed = 0; removed < (1u << kRows); ++removed) {
            CTextRowsModel model;
            QAbstractItemModelTester tester(&model,
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
            QStringList kept;
            int blocks = 0;
            for (unsigned row = 0; row < kRows; ++row) {
                const QString text(QLatin1Char(static_cast<char>('a' + row)));
                model.Add(TextRow{row + 1, text});
                const bool goes = removed & (1u << row);
                if (!goes) kept << QString::number(row + 1) + text;
                // A removed row starts a new block when it is row 0 or the row above it stays.
                // Mask 101101 (rows 0, 2, 3 and 5) gives 3 blocks.
                if (goes && (row == 0 || !(removed & (1u << (row - 1))))) ++blocks;
            }
            model.Commit();
            // Created after the first commit, so it counts only the removals of the second.
            QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
            for (unsigned row = 0; row < kRows; ++row)
                if (removed & (1u << row)) QVERIFY(model.Remove(row + 1));
            model.Commit();
            // The mask is printed in binary, so a failure names the rows that went.
            const QString what = QStringLiteral("removed rows mask %1").arg(removed, 0, 2);
            QVERIFY2(Shown(model) == kept.join(QLatin1Char(' ')), qPrintable(what));
            QVERIFY2(removals.size() == blocks, qPrintable(what));
        }
    }
};

VINTRELL_GUI_TEST_MAIN(KeyedRowsModelTest)
#include "KeyedRowsModelTest.moc"
