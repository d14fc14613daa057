// The main window's frame without a server: menus, toolbar, tabs, status bar, layout, and
// what closing, hiding and the view commands do.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QtTest>

#include "gui/framework/GuiResources.h"
#include "gui/status/StatusDlg.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// "-" is a separator; otherwise the text and the command id.
struct Item {
    // The item's text as QAction::text returns it, with its '&' markers, so a test checks the
    // mnemonics as well as the words.
    const char* text;
    // The command id, which the window also uses in each action's object name; 0 is kept for
    // separators, so no real item may use it.
    int id;
};
// Only the 0 id matters here: Entries turns it into "-" and never reads the text.
constexpr Item kSep{"-", 0};

// Items of a menu as "text=id" lines, separators as "-".
QStringList Entries(const QMenu* menu) {
    // Builds one line per action so a failing QCOMPARE prints the whole menu next to the expected
    // one, not just the first differing item.
    QStringList entries;
    // The id comes from the object name with its first character dropped: an action named "c32780"
    // gives "S&tart Server=32780", so the text and the object name are checked together.
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-")
                                          : action->text() + '=' + action->objectName().mid(1));
    return entries;
}

// Builds the expected side in the same "text=id" form; any item with id 0 becomes "-" whatever its
// text.
QStringList Entries(std::initializer_list<Item> items) {
    QStringList entries;
    for (const Item& item : items)
        entries << (item.id == 0 ? QStringLiteral("-")
                                 : QString::fromLatin1(item.text) + '=' + QString::number(item.id));
    return entries;
}

// Matches the title exactly, '&' included, against the menu bar's top-level actions; gives nullptr
// when no title matches.
QMenu* TopMenu(CMainWindow& window, const QString& title) {
    for (QAction* action : window.menuBar()->actions())
        if (action->text() == title) return action->menu();
    return nullptr;
}

// A window with a fake tray, never fed by a server.
struct Frame {
    // The URL opener is passed as nullptr because nothing in these tests opens a link. The tray
    // fake is made here so the test keeps a pointer to it after the window takes ownership.
    Frame() : services(&prompts, nullptr, &screen) {
        auto fakeTray = std::make_unique<FakeTrayIcon>();
        tray = fakeTray.get();
        // The window owns the fake tray from here on; the raw pointer kept in tray stays valid
        // only while window lives.
        window = std::make_unique<CMainWindow>(module, quit, std::move(fakeTray));
    }
    // Declared before services so they exist when services takes their addresses in the
    // initialiser list.
    FakePrompts prompts;
    FakeScreenMetrics screen;
    ScopedGuiServices services;
    CServiceModule module;
    CStickyQuit quit;
    FakeTrayIcon* tray;
    // Declared last, so it is destroyed first, while the module, the quit object and the GUI
    // services it was built with still exist.
    std::unique_ptr<CMainWindow> window;
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the menu bar, each top menu, the tray menu and the row menu item by item, including
    // their order and separators.
    void menusCarryTheirTextsAndIds() {
        Frame frame;
        CMainWindow& window = *frame.window;
        QStringList titles;
        for (QAction* action : window.menuBar()->actions()) titles << action->text();
        // The order of the titles is the order of the menu bar's actions.
        QCOMPARE(titles, (QStringList{"&File", "&View", "&Tools", "&Configuration", "&Help"}));
        QCOMPARE(Entries(TopMenu(window, "&File")), Entries({{"S&tart Server", 32780},
                                                             {"St&op Server", 32781},
                                                             {"&Restart Server", 32782},
                                                             kSep,
                                                             {"Save &Log As...", 32779},
                                                             kSep,
                                                             {"Shutdown and E&xit", 32783}}));
        QCOMPARE(Entries(TopMenu(window, "&View")), Entries({{"&Clear Screen Log", 32785},
                                                             kSep,
                                                             {"&Server", 32796},
                                                             {"&Toolbar", 32792},
                                                             {"&Status Bar", 32793},
                                                             {"&Hot Toolbar", 32801}}));
        QCOMPARE(Entries(TopMenu(window, "&Tools")), Entries({{"&Generate Statistics", 32794},
                                                              {"&Terminate a User", 32786},
                                                              {"&Block User", 101},
                                                              kSep,
                                                              {"B&ackup Users", 32812},
                                                              {"&Restore Users Backup", 32813}}));
        QCOMPARE(Entries(TopMenu(window, "&Configuration")), Entries({{"&Server Manager", 32788},
                                                                      {"&User Manager", 32789},
                                                                      {"&IP Manager", 32790},
                                                                      kSep,
                                                                      {"Setup &Wizard", 32810}}));
        QCOMPARE(Entries(TopMenu(window, "&Help")),
                 Entries({{"&Contents", 32795}, kSep, {"&About Vintrell FTP Server...", 32791}}));
        // The tray menu reuses the File menu's command ids in a different order and with different
        // mnemonics ("&Stop Server" against "St&op Server"), so both menus are compared
        // separately.
        QCOMPARE(Entries(window.TrayMenu()), Entries({{"&Restart Server", 32782},
                                                      {"&Stop Server", 32781},
                                                      {"S&tart Server", 32780},
                                                      kSep,
                                                      {"S&how/Hide Server", 32796},
                                                      kSep,
                                                      {"Shutdown and &Exit", 32783}}));
        // The row menu shares its ids with the Tools menu, so a command gives the same result from
        // either place.
        QCOMPARE(Entries(window.RowMenu()),
                 Entries({{"Terminate User", 32786}, {"Block Address", 101}}));
        // The fake records the menu that SetContextMenu received; the window must have handed its
        // tray menu over by the end of its construction.
        QCOMPARE(frame.tray->menu, window.TrayMenu());
        // Server, Toolbar and Status Bar start checked; Hot Toolbar follows UseNewToolbar (0).
        for (int id : {32796, 32792, 32793}) QVERIFY(window.Action(id)->isChecked());
        QVERIFY(!window.Action(32801)->isChecked());
        // Screenshot names drop the '&', so "&File" is saved as "menu-File".
        for (const char* title : {"&File", "&View", "&Tools", "&Configuration", "&Help"})
            SaveScreenshot(TopMenu(window, title),
                           QStringLiteral("menu-%1").arg(title).remove('&'));
        SaveScreenshot(window.TrayMenu(), QStringLiteral("menu-tray"));
    }

    // One row per command, named after its id, so a failure names the command whose help text
    // differs.
    void everyCommandHasItsHelpTextAsStatusTip_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("help");
        const std::pair<int, const char*> help[] = {
            {32779, "Save a copy of the screen log to a file"},
            {32780, "Start the Server"},
            {32781, "Stop the Server"},
            {32782, "Restart the Server"},
            {32783, "Shutdown all connections and Exit"},
            {32785, "Clear the log screen"},
            {32786, "Terminates the selected connection"},
            {101, "Adds a user's IP Address to the blocked list"},
            {32788, "Configure the server options"},
            {32789, "Configure the user options"},
            {32790, "Allows the administrator to allow or deny specific IP addresses"},
            {32791, "Display program information, version number and copyright"},
            {32792, "Show or hide the toolbar"},
            {32793, "Show or hide the status bar"},
            {32794, "Generate an HTML file with Server statistics"},
            {32795, "Displays the Vintrell FTP Server help file"},
            {32796, "Toggles displaying the main application window"},
            {32801, "When selected, a toolbar image only appears in color when highlighted"},
            {32810, "Launch the \"Getting Started Wizard\""},
            {32812,
             "Allows the administrator to create and select a save location for backup of the "
             "users file"},
            {32813, "Allows the administrator to restore a previously saved users backup file"},
        };
        // QByteArray::number gives each row a name such as "32780"; the help text goes through
        // fromLatin1 since every text here is plain ASCII.
        for (const auto& [id, text] : help)
            QTest::newRow(QByteArray::number(id)) << id << QString::fromLatin1(text);
    }

    // A fresh window per row, so a status text left by one command cannot show up in another row.
    void everyCommandHasItsHelpTextAsStatusTip() {
        QFETCH(int, id);
        QFETCH(QString, help);
        Frame frame;
        QCOMPARE(frame.window->Action(id)->statusTip(), help);
        // Hovering an item puts its help into part 0; leaving it, "Ready".
        frame.window->Action(id)->showStatusText(frame.window.get());
        QCOMPARE(frame.window->StatusPart(0)->text(), help);
        // An empty status-tip event is what Qt sends when the pointer leaves a menu item; the
        // window must show "Ready" for it instead of an empty part.
        QStatusTipEvent leave{QString()};
        QCoreApplication::sendEvent(frame.window.get(), &leave);
        QCOMPARE(frame.window->StatusPart(0)->text(), QStringLiteral("Ready"));
    }

    // Checks the toolbar's name, its icon size and each button's place, tooltip and image.
    void theToolbarHasItsButtonsInOrderWithTips() {
        Frame frame;
        QToolBar* toolBar = frame.window->ToolBar();
        QCOMPARE(toolBar->objectName(), QStringLiteral("c5000"));
        QCOMPARE(toolBar->iconSize(), QSize(24, 24));
        QStringList buttons;
        for (QAction* action : toolBar->actions()) {
            buttons << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
            if (action->isSeparator()) continue;
            // The tooltip is the resource string with the action's id: "c32786" gives
            // LoadResourceString(32786).
            QCOMPARE(action->toolTip(), LoadResourceString(action->objectName().mid(1).toInt()));
            QVERIFY(!action->icon().isNull());
        }
        // Separators show as "-"; the object names keep their "c" so the order and the names are
        // checked together.
        QCOMPARE(buttons, (QStringList{"c32779", "-", "c32786", "c101", "-", "c32788", "c32789",
                                       "c32790", "-", "c32781", "c32780", "-", "c32791"}));
    }

    // The texts are read before the window is shown; the geometry checks need it shown and
    // exposed, since only then is the layout final.
    void tabsStatusBarAndStatusPageAreLaidOutAsTheClientAreaAllows() {
        Frame frame;
        CMainWindow& window = *frame.window;
        QTabWidget* tabs = window.Tabs();
        QStringList titles, tips;
        for (int tab = 0; tab < tabs->count(); ++tab) {
            titles << tabs->tabText(tab);
            tips << tabs->tabToolTip(tab);
        }
        QCOMPARE(titles, (QStringList{"Log", "Connections", "Transfers", "Statistics"}));
        QCOMPARE(tips, (QStringList{
                           "Displays the server log", "Information about currently connected users",
                           "Information about current file transfers", "Statistics information"}));
        // With no server feeding the window, the connection part shows its label with no number
        // and the state part shows "Online".
        const QStringList parts{"Ready", "Current Connections:", "Online", "U: 0.0 KB/s",
                                "D: 0.0 KB/s"};
        for (int part = 0; part < CMainWindow::kStatusPartCount; ++part)
            QCOMPARE(window.StatusPart(part)->text(), parts[part]);
        QVERIFY(!window.StateIcon()->pixmap().isNull());
        QCOMPARE(window.statusBar()->objectName(), QStringLiteral("c5001"));

        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QSize client = window.centralWidget()->size();
        // The status page is 227 wide, 10 from the right edge, 27 from the top and reaches the
        // bottom: with a client area 880 wide it would start at x 643.
        QCOMPARE(window.StatusPage()->geometry(),
                 QRect(client.width() - 227 - 10, 27, 227, client.height() - 27));
        QCOMPARE(window.StatusPage()->objectName(), QStringLiteral("c250"));
        // The 17 pixels beyond the page's 227 are the 2 on the left, a 5 pixel gap to the page and
        // the page's 10 on the right.
        QCOMPARE(tabs->geometry(), QRect(2, 5, client.width() - 227 - 17, client.height() - 5));
        // The parts after the first are at least 150, 100, 100 and 100 pixels wide (more where
        // their widest text needs it), at the right.
        QVERIFY(window.StatusPart(1)->width() >= 150);
        // Part 2's label is measured through its parent widget, which is what stands in the status
        // bar, so the minimum holds for that container.
        QVERIFY(window.StatusPart(2)->parentWidget()->width() >= 100);
        QVERIFY(window.StatusPart(3)->width() >= 100);
        QVERIFY(window.StatusPart(4)->width() >= 100);
        // Part 1 comes before part 3 from left to right, so the later parts line up to its right.
        QVERIFY(window.StatusPart(1)->x() < window.StatusPart(3)->x());
        SaveScreenshot(&window, QStringLiteral("main-window-empty"));
    }

    // Asks for a size below the minimum and checks that the window stops at its minimum with
    // nothing cut off.
    void atItsSmallestTheWindowKeepsMenusToolbarAndStatusBarWhole() {
        Frame frame;
        CMainWindow& window = *frame.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The resize is applied after the window is exposed, so the platform can clamp it; the
        // clamping may arrive later, hence the wait.
        window.resize(200, 150);
        QTRY_VERIFY_WITH_TIMEOUT(window.width() > 200 && window.height() > 150, 20000);
        // The size the window ended at must be exactly its minimum size, not something larger.
        QCOMPARE(window.size(), window.minimumSize());

        // The status bar's parts side by side, none over another, "Ready" whole.
        QStatusBar* bar = window.statusBar();
        const QWidget* parts[] = {window.StatusPart(0), window.StatusPart(1),
                                  window.StatusPart(2)->parentWidget(), window.StatusPart(3),
                                  window.StatusPart(4)};
        // The right edge of the previous part; each part must start at or after it, so no two
        // parts overlap.
        int right = 0;
        for (const QWidget* part : parts) {
            // Each part is mapped into the bar's coordinates because part 2 sits in its own parent
            // widget and would otherwise be measured in different coordinates.
            const QRect box(part->mapTo(bar, QPoint(0, 0)), part->size());
            QVERIFY2(box.left() >= right, qPrintable(part->objectName()));
            right = box.left() + box.width();
        }
        // The last part must end inside the bar, or it would be cut off at the right.
        QVERIFY(right <= bar->width());
        QVERIFY(window.StatusPart(0)->width() >=
                window.StatusPart(0)->fontMetrics().horizontalAdvance(QStringLiteral("Ready")));
        // Every menu title and toolbar button shows, none behind an extension button.
        for (QAction* menu : window.menuBar()->actions()) {
            // An empty geometry means the menu bar moved the title into its extension button.
            const QRect title = window.menuBar()->actionGeometry(menu);
            QVERIFY2(!title.isEmpty() && title.right() < window.menuBar()->width(),
                     qPrintable(menu->text()));
        }
        for (QAction* action : window.ToolBar()->actions()) {
            if (action->isSeparator()) continue;
            QWidget* button = window.ToolBar()->widgetForAction(action);
            // A button that moved into the toolbar's extension menu has no visible widget, so a
            // null or hidden widget fails here with its object name.
            QVERIFY2(button && button->isVisible(), qPrintable(action->objectName()));
        }
        // The status page shows whole beside every tab's title.
        QVERIFY(window.StatusPage()->height() >= window.StatusPage()->minimumSizeHint().height());
        QVERIFY(window.Tabs()->width() >= window.Tabs()->tabBar()->sizeHint().width());
        SaveScreenshot(&window, QStringLiteral("main-window-smallest"));
    }

    // With or without a tray, and whether the window is put away by closing it or by starting
    // hidden.
    void puttingAwayHidesToTheTrayOrMinimisesWithoutOne_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("atStart");
        QTest::newRow("closed, with a tray") << true << false;
        QTest::newRow("closed, without a tray") << false << false;
        QTest::newRow("hidden at start, with a tray") << true << true;
        QTest::newRow("hidden at start, without a tray") << false << true;
    }

    // Covers both paths that put the window away and checks how Show/Hide and a tray double click
    // bring it back or send it away again.
    void puttingAwayHidesToTheTrayOrMinimisesWithoutOne() {
        QFETCH(bool, tray);
        QFETCH(bool, atStart);
        Frame frame;
        // Set before the window is shown or closed, because the window asks the tray whether it is
        // available at that moment.
        frame.tray->available = tray;
        CMainWindow& window = *frame.window;
        if (atStart) {
            window.ShowAtStart(true);
        } else {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(!window.close());  // refused: only Shutdown and Exit ends the program
        }
        // With a tray the window hides; without one it stays visible but minimised, so the program
        // stays reachable from the taskbar.
        QCOMPARE(window.isVisible(), !tray);
        QCOMPARE(window.isMinimized(), !tray);
        // Show/Hide is unchecked in both cases, so its check mark follows whether the window is in
        // view, not whether it is visible.
        QVERIFY(!window.Action(CMainWindow::kShowHide)->isChecked());
        // Show/Hide brings it back.
        window.RunCommand(CMainWindow::kShowHide);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        QVERIFY(window.Action(CMainWindow::kShowHide)->isChecked());
        // A double click on the tray icon puts it away again.
        frame.tray->onDoubleClick();
        QCOMPARE(window.isVisible(), !tray);
    }

    // ShowAtStart(false) must leave the window shown and not minimised, with Show/Hide checked.
    void notHiddenAtStartTheWindowShows() {
        Frame frame;
        frame.window->ShowAtStart(false);
        QVERIFY(frame.window->isVisible());
        QVERIFY(!frame.window->isMinimized());
        QVERIFY(frame.window->Action(CMainWindow::kShowHide)->isChecked());
    }

    // Each view command toggles its bar and its check mark; running it a second time restores the
    // bar.
    void viewCommandsToggleTheBarsAndTheToolbarLook() {
        Frame frame;
        CMainWindow& window = *frame.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.RunCommand(CMainWindow::kViewToolbar);
        QVERIFY(window.ToolBar()->isHidden());
        QVERIFY(!window.Action(CMainWindow::kViewToolbar)->isChecked());
        window.RunCommand(CMainWindow::kViewStatusBar);
        QVERIFY(window.statusBar()->isHidden());
        QVERIFY(!window.Action(CMainWindow::kViewStatusBar)->isChecked());
        window.RunCommand(CMainWindow::kViewToolbar);
        window.RunCommand(CMainWindow::kViewStatusBar);
        QVERIFY(!window.ToolBar()->isHidden());
        QVERIFY(!window.statusBar()->isHidden());

        // Grey until hovered, then colour: the stop button's normal image has no colour.
        const auto isGrey = [&](const QIcon& icon, QIcon::Mode mode) {
            const QImage image = icon.pixmap(24, 24, mode).toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    if (qAlpha(pixel) > 0 &&
                        (qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel)))
                        return false;
                }
            return true;
        };
        // With UseNewToolbar at 0, the stop button's normal image is grey and its active (hovered)
        // image is coloured.
        const QIcon before = window.Action(CMainWindow::kStopServer)->icon();
        QVERIFY(isGrey(before, QIcon::Normal));
        QVERIFY(!isGrey(before, QIcon::Active));
        // The command turns UseNewToolbar to 1, so the stop button's normal image is coloured too;
        // running it again turns it back to 0.
        window.RunCommand(CMainWindow::kHotToolbar);
        QCOMPARE(window.UISettings().UseNewToolbar, 1);
        QVERIFY(window.Action(CMainWindow::kHotToolbar)->isChecked());
        QVERIFY(!isGrey(window.Action(CMainWindow::kStopServer)->icon(), QIcon::Normal));
        SaveScreenshot(window.ToolBar(), QStringLiteral("toolbar-colour"));
        window.RunCommand(CMainWindow::kHotToolbar);
        QCOMPARE(window.UISettings().UseNewToolbar, 0);
        QVERIFY(!window.Action(CMainWindow::kHotToolbar)->isChecked());
    }
};

VINTRELL_GUI_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
