// Small windows of the GUI for the real X session tests.
//
// Without arguments: shows the About box as a window of its own, says whether a system tray is
// there, and runs until it is terminated. Prints "tray: yes" or "tray: no", then "shown" once
// the window is on the screen.
//
// "popups x y width height": shows a window "Owner" with that frame, then runs each small
// popup modally over it in turn, once the owner is on the screen: the About box, the password
// and the value "Change Property" popups, the certificate popup. Prints "owner" once the owner
// shows, "ended <dialog id> <result>" as each popup ends, and ends after the last.

#include <QApplication>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "gui/certificates/PropertyDlg.h"
#include "gui/certificates/SelfSignedDlg.h"
#include "gui/mainwindow/AboutDlg.h"

namespace {

void Say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

int ShowAboutBox() {
    Say(QSystemTrayIcon::isSystemTrayAvailable() ? "tray: yes\n" : "tray: no\n");
    CAboutDlg about;
    about.Create(nullptr);
    about.show();
    QTimer::singleShot(0, [] { Say("shown\n"); });
    return QApplication::exec();
}

// Each popup as its callers make it.
std::unique_ptr<CEmbeddedDlg> MakePopup(int dialogId) {
    switch (dialogId) {
        case CAboutDlg::kDialogId: return std::make_unique<CAboutDlg>();
        case CPropertyDlg::kPasswordDialogId: {
            auto popup = std::make_unique<CPropertyDlg>(dialogId);
            popup->SetPasswordMode(true);
            return popup;
        }
        case CPropertyDlg::kValueDialogId: {
            auto popup = std::make_unique<CPropertyDlg>(dialogId);
            popup->SetSecondText("10");
            popup->SetFirstText("10");
            popup->SetRadioState(CPropertyDlg::kValue);
            return popup;
        }
        default: return std::make_unique<CSelfSignedDlg>(CSelfSignedDlg::kDialogId);
    }
}

void RunPopups(QWidget& owner) {
    for (const int id : {CAboutDlg::kDialogId, CPropertyDlg::kPasswordDialogId,
                         CPropertyDlg::kValueDialogId, CSelfSignedDlg::kDialogId}) {
        const std::unique_ptr<CEmbeddedDlg> popup = MakePopup(id);
        const int result = popup->DoModal(&owner);
        std::printf("ended %d %d\n", id, result);
        std::fflush(stdout);
    }
    QApplication::quit();
}

// Runs the popups once the owner is on the screen, as the administrator opens them.
void RunPopupsOnceExposed(QWidget& owner) {
    if (!owner.windowHandle() || !owner.windowHandle()->isExposed()) {
        QTimer::singleShot(20, [&owner] { RunPopupsOnceExposed(owner); });
        return;
    }
    Say("owner\n");
    RunPopups(owner);
}

int ShowPopups(char** frame) {
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("Owner"));
    owner.move(std::atoi(frame[0]), std::atoi(frame[1]));
    owner.resize(std::atoi(frame[2]), std::atoi(frame[3]));
    owner.show();
    QTimer::singleShot(0, [&owner] { RunPopupsOnceExposed(owner); });
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (argc == 6 && std::string_view(argv[1]) == "popups") return ShowPopups(argv + 2);
    return ShowAboutBox();
}
