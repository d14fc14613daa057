// The parts of the desktop run: the end of the run that stays asked for, the display check,
// the last word of an uncaught exception, and the login popup.

#include <sys/wait.h>
#include <unistd.h>

#include <QDialog>
#include <QtTest>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "gui/framework/GuiServices.h"
#include "gui/mainwindow/DesktopRun.h"
#include "gui/mainwindow/LoginNotifyWnd.h"
#include "gui/mainwindow/ProductAddresses.h"
#include "gui/mainwindow/StickyQuit.h"
#include "gui/mainwindow/UnexpectedException.h"
#include "tests/gui/support/FakeScreenMetrics.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// Sets the variables for its lifetime (an empty value unsets), then puts them back.
class ScopedEnvironment {
public:
    // Each name's earlier value is saved before it is changed, as nullopt when the variable was
    // unset, so the destructor can tell an unset variable from one that had a value.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            // Only the first character is tested, so an empty value unsets the variable rather
            // than setting it to an empty string.
            if (*value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    // Puts each saved value back with setenv, and unsets again every variable that had no value
    // before the constructor ran.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace

class DesktopRunPartsTest : public QObject {
    Q_OBJECT

private slots:
    // The first Request fixes the exit code: a dialog open at that moment ends as Rejected, a
    // second Request with 5 leaves the code at 3, and dialogs opened afterwards end at once.
    void theFirstRequestToEndHoldsAndEndsDialogsOpenAndLater() {
        CStickyQuit quit;
        QDialog open;
        // The request is made from the first callable while the second is blocked in open.exec(),
        // so it arrives while a modal loop is running.
        const int ended =
            WhileModal([&](QWidget*) { quit.Request(3); }, [&] { return open.exec(); });
        QCOMPARE(ended, int(QDialog::Rejected));
        quit.Request(5);
        QCOMPARE(quit.ExitCode(), 3);
        // Without a driver this dialog would wait for its 10 s abandon.
        QDialog later;
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(later.exec(), int(QDialog::Rejected));
        // Five seconds is half the 10 s abandon time, so passing here means the earlier request
        // closed the dialog, not the timeout.
        QVERIFY(elapsed.elapsed() < 5000);
        // The event loop does not start after the request.
        QCOMPARE(quit.Exec(), 3);
    }

    void theEventLoopRunsUntilTheRequest() {
        CStickyQuit quit;
        // A zero-time shot runs only once Exec's loop is turning, so the request comes from inside
        // the loop and Exec returns its code, 7.
        QTimer::singleShot(0, [&] { quit.Request(7); });
        QCOMPARE(quit.Exec(), 7);
    }

    void theDisplayCheckSaysWhyNoWindowCanShow_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("why");
        // Each row gives the three variables (an empty string unsets one through
        // ScopedEnvironment), whether a display is found, and a part the reason must contain.
        QTest::newRow("offscreen") << "offscreen"
                                   << ""
                                   << "" << true << "";
        QTest::newRow("nothing named") << ""
                                       << ""
                                       << "" << false << "no display is named";
        QTest::newRow("no X server") << ""
                                     << ":9999"
                                     << "" << false << "no X server answers on DISPLAY=:9999";
        QTest::newRow("xcb asked, no X server") << "xcb"
                                                << ":9999"
                                                << "" << false << "DISPLAY=:9999";
        QTest::newRow("wayland without its plugin") << ""
                                                    << ""
                                                    << "wayland-0" << false << "Wayland";
    }

    void theDisplayCheckSaysWhyNoWindowCanShow() {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(bool, opens);
        QFETCH(QString, why);
        // The byte arrays keep the three C strings alive while ScopedEnvironment's constructor
        // reads them.
        const QByteArray platformValue = platform.toLatin1(), displayValue = display.toLatin1(),
                         waylandValue = wayland.toLatin1();
        ScopedEnvironment environment({{"QT_QPA_PLATFORM", platformValue.constData()},
                                       {"DISPLAY", displayValue.constData()},
                                       {"WAYLAND_DISPLAY", waylandValue.constData()}});
        std::string reason;
        const std::optional<CServiceModule::DesktopDisplay> found = FindDisplay(reason);
        QCOMPARE(found.has_value(), opens);
        // An empty why is contained in any string, so the offscreen row checks only that a display
        // was found; the other rows name part of the reason.
        QVERIFY2(QString::fromStdString(reason).contains(why), reason.c_str());
        // A platform Qt is asked for by name is taken as it is.
        if (found) QCOMPARE(QString::fromStdString(found->platform), platform);
    }

    void anUncaughtExceptionOffTheGuiThreadIsSaidAndEndsWith255() {
        const std::string text = UnexpectedErrorText();
        QVERIFY(
            text.starts_with("Vintrell FTP Server has encountered an unexpected error. To help "
                             "\nmake Vintrell a better program, please inform the author of "
                             "the exact \ncircumstances of this error by filling out a bug "
                             "report and emailing \nit to "));
        QVERIFY(text.ends_with(std::string(kSupportMailAddress) + "."));

        // The child's standard error is sent into this pipe so the parent can read what the
        // handler printed.
        int errors[2];
        QCOMPARE(pipe(errors), 0);
        const pid_t child = fork();
        // In the child: the handler is installed, then std::terminate runs on a second thread, so
        // the failure happens away from the main thread; if the process went on to _exit(0), the
        // 255 check below would fail.
        if (child == 0) {
            dup2(errors[1], STDERR_FILENO);
            InstallUnexpectedExceptionHandler();
            std::thread([] { std::terminate(); }).join();
            _exit(0);
        }
        // The parent closes its write end so that read returns 0 once the child exits; with it
        // still open the read loop would never end.
        close(errors[1]);
        std::string said;
        char buffer[512];
        for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<size_t>(got));
        close(errors[0]);
        int status = 0;
        // Reaping the child gives its status: it must have exited normally with 255, not died of
        // the abort signal that std::terminate raises by default.
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 255);
        QVERIFY2(said.find(text) != std::string::npos, said.c_str());
    }

    void thePopupSitsAtTheWorkAreasCornerAndShowsTheLastTextForItsTime() {
        // A 1920x1080 screen whose work area stops at 1040, so the popup's place shows which of
        // the two it is fitted to.
        FakeScreenMetrics screen(QSize(1920, 1080), QRect(0, 0, 1920, 1040));
        ScopedGuiServices services(nullptr, nullptr, &screen);
        CLoginNotifyWnd popup;
        QVERIFY(popup.Create());
        // The 170x45 popup touches the work area's bottom-right corner: 1920 - 170 = 1750 and 1040
        // - 45 = 995, above the 40 pixels the work area leaves out.
        QCOMPARE(popup.geometry(), QRect(1750, 995, 170, 45));
        QVERIFY(popup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(popup.windowFlags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(popup.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(popup.GetText(), QStringLiteral("User Connected..."));
        QVERIFY(!popup.isVisible());

        // Three events in a row: the last text shows, for the show time after the last.
        popup.SetShowTime(400);
        popup.SetText(QStringLiteral("User Logging in from\n 127.0.0.1"));
        popup.Show();
        QTest::qWait(250);
        popup.SetText(QStringLiteral("User 'ann'\n Attempting login..."));
        popup.Show();
        QTest::qWait(250);
        popup.SetText(QStringLiteral("User 'ann'\n Login failed"));
        popup.Show();
        QTest::qWait(250);
        // The last Show came at 500 ms and this check runs at 750 ms: 250 ms after it, inside its
        // 400 ms, though already 750 ms past the first Show.
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.GetText(), QStringLiteral("User 'ann'\n Login failed"));
        SaveScreenshot(&popup, QStringLiteral("login-popup-failed"));
        // With no further call the popup hides by itself, within two seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 2000);
    }
};

VINTRELL_GUI_TEST_MAIN(DesktopRunPartsTest)
#include "DesktopRunPartsTest.moc"
