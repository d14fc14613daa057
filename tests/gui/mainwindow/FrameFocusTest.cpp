// The configuration frames from the keyboard, each run by its command of the main window on
// the real engine: Tab from the frame's last button reaches the shown page's first control,
// and the view the pages scroll in is no stop of the Tab chain.

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QtTest>

#include "gui/framework/OptionsDlg.h"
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

private:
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
