/*
 * Copies the application font and forces normal weight.
 */
#include "GuiFont.h"

#include <QApplication>

QFont CreateNormalGuiFont() {
    QFont font = QApplication::font();
    font.setWeight(QFont::Normal);
    return font;
}
