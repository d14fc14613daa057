#include "Screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <QtTest>

QString ArtifactsFolder() {
    const QString folder =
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
    const QString path = ArtifactsFolder() + '/' + name + QStringLiteral(".png");
    if (!widget->grab().save(path))
        QTest::qFail(qPrintable("cannot write " + path), __FILE__, __LINE__);
    return path;
}
