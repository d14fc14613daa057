// A small window of the GUI for the real X session test: shows the About box as a window of
// its own, says whether a system tray is there, and runs until it is terminated.
//
// Prints "tray: yes" or "tray: no", then "shown" once the window is on the screen.

#include <QApplication>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

#include "gui/mainwindow/AboutDlg.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    std::printf("tray: %s\n", QSystemTrayIcon::isSystemTrayAvailable() ? "yes" : "no");
    CAboutDlg about;
    about.Create(nullptr);
    about.show();
    QTimer::singleShot(0, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    std::fflush(stdout);
    return app.exec();
}
