/*
 * Saves PNGs of widgets into a folder for each test executable. SaveScreenshot shows and exposes
 * the window before grabbing the widget. SaveScreenshotWithPopup calls SaveScreenshot for the
 * window, then overwrites that file with the window and a separate popup drawn where each sits on
 * screen. SavePromptScreenshot opens a real message box through WhileModal, captures it that way
 * and closes it with a key.
 */
#include "Screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <QtTest>

#include "ModalDriver.h"

QString ArtifactsFolder() {
    QString folder =
        QStringLiteral(VINTRELL_TEST_ARTIFACTS_DIR) + '/' + QCoreApplication::applicationName();
    QDir().mkpath(folder);
    return folder;
}

QString SaveScreenshot(QWidget* widget, const QString& name) {
    QWidget* window = widget->window();
    if (!window->isVisible()) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            qWarning("window not exposed: %s", qPrintable(name));
    }
    QCoreApplication::processEvents();
    QString path = ArtifactsFolder() + '/' + name + QStringLiteral(".png");
    if (!widget->grab().save(path))
        QTest::qFail(qPrintable("cannot write " + path), __FILE__, __LINE__);
    return path;
}

QString SaveScreenshotWithPopup(QWidget* widget, QWidget* popup, const QString& name) {
    QWidget* window = widget->window();
    // Called first so the window is shown and painted; the file it writes is replaced below.
    QString path = SaveScreenshot(window, name);
    // The picture grows to hold the popup where it sits over or beside the window.
    const QRect frame = window->geometry();
    // Both rectangles are in screen coordinates: a 400x300 window at (100,100) and a 200x100 popup
    // at (450,150) unite to a 550x300 picture, with the window drawn at (0,0) and the popup at
    // (350,50); areas neither covers stay black.
    const QRect both = frame.united(popup->geometry());
    QPixmap picture(both.size());
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.drawPixmap(frame.topLeft() - both.topLeft(), window->grab());
    painter.drawPixmap(popup->geometry().topLeft() - both.topLeft(), popup->grab());
    painter.end();
    if (!picture.save(path)) QTest::qFail(qPrintable("cannot write " + path), __FILE__, __LINE__);
    return path;
}

void SavePromptScreenshot(QWidget* owner, const FakePrompts::Call& call, const QString& name,
                          Qt::Key closeKey) {
    WhileModal(
        [&](QWidget* box) {
            SaveScreenshotWithPopup(owner, box, QString(name).replace(' ', '-'));
            QTest::keyClick(box, closeKey);
        },
        [&] {
            return CQtPrompts().MessageBox(owner, call.text, call.caption, call.icon, call.buttons);
        });
}
