/*
 * Makes every GUI test run alike: the offscreen platform unless QT_QPA_PLATFORM is already set,
 * then Fusion, its standard palette and 9-point DejaVu Sans.
 */
#include "GuiTestMain.h"

#include <QFont>
#include <QStyle>
#include <QStyleFactory>

void PrepareGuiTestEnvironment() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

void PrepareGuiTestApplication(QApplication& app) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(9);
    QApplication::setFont(font);
    (void)app;
}
