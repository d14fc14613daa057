// The configuration frames from the keyboard, each run by its command of the main window on
// the real engine: Tab from the frame's last button reaches the shown page's first control,
// and the view the pages scroll in is no stop of the Tab chain. A round of Tab (and one of
// Shift+Tab) through a manager or the main window stops once on every control, and a list
// with rows is one stop: Tab leaves it and leaves its current row as it was.

#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <map>
#include <set>

#include "gui/controls/CustomListCtrl.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/mainwindow/models/ConnectionListCtrl.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/Controls.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// The control that has the keyboard in frame: the control ("c<id>") it is or is a part of,
// else the widget itself.
QWidget* FocusedControl(QWidget* frame) {
    static const QRegularExpression controlName(QStringLiteral("^c\\d+$"));
    QWidget* focused = frame->focusWidget();
    for (QWidget* widget = focused; widget && widget != frame; widget = widget->parentWidget())
        if (controlName.match(widget->objectName()).hasMatch()) return widget;
    return focused;
}

QString NameOf(const QWidget* widget) {
    if (!widget) return QStringLiteral("nothing");
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The control that stands for widget: the control ("c<id>") it is or is a part of, else
// itself.
QWidget* ControlOf(QWidget* widget, QWidget* window) {
    static const QRegularExpression controlName(QStringLiteral("^c\\d+$"));
    for (QWidget* part = widget; part && part != window; part = part->parentWidget())
        if (controlName.match(part->objectName()).hasMatch()) return part;
    return widget;
}

// The controls of window that Tab should stop on: shown, enabled, taking Tab.
std::set<QWidget*> TabStops(QWidget* window) {
    std::set<QWidget*> stops;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (widget->focusProxy()) continue;
        stops.insert(ControlOf(widget, window));
    }
    return stops;
}

QString Names(const std::set<QWidget*>& widgets) {
    QStringList names;
    for (const QWidget* widget : widgets) names << NameOf(widget);
    names.sort();
    return names.join(QLatin1Char(' '));
}

// Goes once round window's Tab chain from start with key (Tab or Backtab) and checks that it
// comes back to start having stopped once on every control, and that no list it passed has
// a new current row.
void CheckTabRound(QWidget* window, QWidget* start, Qt::Key key) {
    std::map<QAbstractItemView*, QModelIndex> currentRows;
    for (auto* list : window->findChildren<QAbstractItemView*>())
        if (list->isVisible()) currentRows[list] = list->currentIndex();
    start->setFocus(Qt::TabFocusReason);
    QCOMPARE(ControlOf(window->focusWidget(), window), start);
    std::set<QWidget*> reached;
    QWidget* stop = start;
    for (int stops = 0; stops < 100; ++stops) {
        QTest::keyClick(window->focusWidget(), key);
        stop = ControlOf(window->focusWidget(), window);
        QVERIFY(stop);
        if (stop == start) break;
        QVERIFY2(reached.insert(stop).second, qPrintable(NameOf(stop) + " twice"));
    }
    QCOMPARE(NameOf(stop), NameOf(start));
    reached.insert(start);
    QCOMPARE(Names(reached), Names(TabStops(window)));
    for (const auto& [list, row] : currentRows)
        QVERIFY2(list->currentIndex() == row, qPrintable(NameOf(list)));
}

}  // namespace

class FrameFocusTest : public QObject {
    Q_OBJECT

private slots:
    void tabFromTheLastButtonReachesThePagesFirstControl_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("lastButton");
        QTest::addColumn<QString>("firstControl");
        // The first controls: "&Use idle connection timeout", the users tree, the addresses
        // list and "&Create initial user".
        QTest::newRow("Server Manager") << int(CMainWindow::kServerManager)
                                        << COptionsDlg::kCancelId << QStringLiteral("c1042");
        QTest::newRow("User Manager")
            << int(CMainWindow::kUserManager) << COptionsDlg::kOkId << QStringLiteral("c230");
        QTest::newRow("IP Manager")
            << int(CMainWindow::kIPManager) << COptionsDlg::kOkId << QStringLiteral("c1054");
        QTest::newRow("wizard") << int(CMainWindow::kSetupWizard) << COptionsDlg::kCancelId
                                << QStringLiteral("c239");
    }

    void tabFromTheLastButtonReachesThePagesFirstControl() {
        QFETCH(int, command);
        QFETCH(int, lastButton);
        QFETCH(QString, firstControl);
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        fixture.window->show();
        bool ran = false;
        WhenModalShown([&](QWidget* frame) {
            ran = true;
            CheckTabChain(frame, lastButton, firstControl);
            QTest::keyClick(frame, Qt::Key_Escape);
        });
        fixture.window->RunCommand(command);
        QVERIFY(ran);
    }

    void aTabRoundStopsOnceOnEveryControlAndLeavesEveryList_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("IP Manager") << int(CMainWindow::kIPManager);
        QTest::newRow("User Manager") << int(CMainWindow::kUserManager);
        QTest::newRow("main window") << 0;
    }

    void aTabRoundStopsOnceOnEveryControlAndLeavesEveryList() {
        QFETCH(int, command);
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CServer& server = CServer::GetInstance();
        QCOMPARE(server.AddBlockEntry(CIPBlockEntry::kSingle, "10.0.0.2", ""),
                 AddBlockResult::Added);
        QCOMPARE(server.AddBlockEntry(CIPBlockEntry::kSingle, "10.0.0.3", ""),
                 AddBlockResult::Added);
        fixture.window->show();
        QVERIFY(QTest::qWaitForWindowActive(fixture.window.get()));
        if (command == 0) {
            CheckMainWindowRounds(fixture);
            return;
        }
        bool ran = false;
        WhenModalShown([&](QWidget* frame) {
            ran = true;
            CheckFrameRounds(frame, command);
            QTest::keyClick(frame, Qt::Key_Escape);
        });
        fixture.window->RunCommand(command);
        QVERIFY(ran);
    }

private:
    // The rounds of Tab and Shift+Tab through a manager's frame, its lists with rows.
    static void CheckFrameRounds(QWidget* frame, int command) {
        QVERIFY(QTest::qWaitForWindowActive(frame));
        auto* close = Find<QPushButton>(frame, COptionsDlg::kOkId);
        if (command == CMainWindow::kUserManager) {
            // Rows in all three lists: a user's properties and a root's permissions.
            auto* users = Find<QTreeWidget>(frame, 230);
            users->setCurrentItem(users->topLevelItem(0)->child(0));
            auto* roots = Find<QTreeWidget>(frame, 231);
            roots->setCurrentItem(roots->topLevelItem(0)->child(0));
            for (const int id : {1019, 1064}) {
                auto* list = Find<CCustomListCtrl>(frame, id);
                QVERIFY(list->GetItemCount() > 1);
                list->setCurrentIndex(list->model()->index(1, 0));
            }
        } else {
            auto* list = Find<CCustomListCtrl>(frame, 1054);
            QCOMPARE(list->GetItemCount(), 2);
            list->SelectItem(0);
        }
        const QString name =
            command == CMainWindow::kUserManager ? QStringLiteral("user") : QStringLiteral("ip");
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            CheckTabRound(frame, close, key);
            if (QTest::currentTestFailed()) return;
        }
        // Tab leaves the last list of the page too (the round came back to Close).
        QWidget* lastList =
            Find<QWidget>(frame, command == CMainWindow::kUserManager ? 1064 : 1054);
        lastList->setFocus(Qt::TabFocusReason);
        SaveScreenshot(frame, QStringLiteral("tab-round-%1-list-focused").arg(name));
        QTest::keyClick(frame->focusWidget(), Qt::Key_Tab);
        QVERIFY(ControlOf(frame->focusWidget(), frame) != lastList);
        SaveScreenshot(frame, QStringLiteral("tab-round-%1-after-tab").arg(name));
    }

    // Every tab of the main window, its list with rows where the engine gives them.
    static void CheckMainWindowRounds(MainWindowFixture& fixture) {
        CMainWindow& window = *fixture.window;
        window.LogList()->AppendLines({{0, false, -1, QStringLiteral("first"), 0},
                                       {0, false, -1, QStringLiteral("second"), 0}},
                                      100);
        PythonClient client(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
        QTRY_COMPARE_WITH_TIMEOUT(window.ConnectionCount(), 1, 20000);
        for (int tab = 0; tab < window.Tabs()->count(); ++tab) {
            window.Tabs()->setCurrentIndex(tab);
            auto* list = qobject_cast<QAbstractItemView*>(window.Tabs()->currentWidget());
            QVERIFY(list);
            if (list->model()->rowCount() > 1) list->setCurrentIndex(list->model()->index(1, 0));
            for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
                CheckTabRound(&window, list, key);
                if (QTest::currentTestFailed()) return;
            }
        }
        window.Tabs()->setCurrentIndex(CMainWindow::kLogTab);
        window.LogList()->setFocus(Qt::TabFocusReason);
        SaveScreenshot(&window, QStringLiteral("tab-round-main-window-log-focused"));
        QTest::keyClick(window.LogList(), Qt::Key_Tab);
        QVERIFY(!window.LogList()->hasFocus());
        SaveScreenshot(&window, QStringLiteral("tab-round-main-window-after-tab"));
        client.Release();
        QCOMPARE(client.Wait(), 0);
    }

    static void CheckTabChain(QWidget* frame, int lastButton, const QString& firstControl) {
        QVERIFY(QTest::qWaitForWindowActive(frame));
        auto* view = frame->findChild<QScrollArea*>(QStringLiteral("pageView"));
        QVERIFY(view);
        auto* last = Find<QPushButton>(frame, lastButton);
        QVERIFY(last && last->isVisible());
        last->setFocus(Qt::TabFocusReason);

        QTest::keyClick(last, Qt::Key_Tab);
        QCOMPARE(NameOf(FocusedControl(frame)), firstControl);
        SaveScreenshot(
            frame,
            QStringLiteral("tab-from-the-last-button-%1")
                .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').toLower()));
        QTest::keyClick(frame->focusWidget(), Qt::Key_Backtab);
        QCOMPARE(frame->focusWidget(), static_cast<QWidget*>(last));

        // A whole round of Tab stops only on shown controls, never on the view, and comes
        // back to the last button.
        QWidget* stop = last;
        for (int stops = 0; stops < 100; ++stops) {
            QTest::keyClick(stop, Qt::Key_Tab);
            stop = frame->focusWidget();
            QVERIFY(stop);
            QVERIFY2(stop != view && stop != view->viewport(), qPrintable(NameOf(stop)));
            QVERIFY2(stop->isVisible(), qPrintable(NameOf(stop)));
            if (stop == last) break;
        }
        QCOMPARE(stop, static_cast<QWidget*>(last));
        QVERIFY(!(view->focusPolicy() & Qt::TabFocus));
    }
};

VINTRELL_GUI_TEST_MAIN(FrameFocusTest)
#include "FrameFocusTest.moc"
