/*
 * Converts dialog-unit rectangles to pixels for a font. The horizontal base is the font's average
 * width over the 52 Latin letters and the vertical base is its line height. Each coordinate is
 * scaled by base/4 across or base/8 down, rounded to nearest.
 */
#include "DialogUnits.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Rounded, as the dialog manager's MulDiv rounds.
int Scale(int value, int base, int divisor) { return (value * base + divisor / 2) / divisor; }

}  // namespace

QRect DialogUnitsToPixels(const QFont& font, const QRect& dialogUnits) {
    const QFontMetrics metrics(font);
    const int letters = static_cast<int>(sizeof kAlphabet) - 1;
    // sizeof counts the terminating null, hence the minus one. A 52-letter run 364 px wide gives
    // baseX = (364 + 26) / 52 = 7, so an x of 10 units becomes (70 + 2) / 4 = 18 px.
    const int baseX =
        (metrics.horizontalAdvance(QString::fromLatin1(kAlphabet)) + letters / 2) / letters;
    const int baseY = metrics.height();
    return QRect(Scale(dialogUnits.x(), baseX, 4), Scale(dialogUnits.y(), baseY, 8),
                 Scale(dialogUnits.width(), baseX, 4), Scale(dialogUnits.height(), baseY, 8));
}

void PlaceInDialogUnits(QWidget* widget, const QRect& dialogUnits) {
    QRect pixels = DialogUnitsToPixels(widget->font(), dialogUnits);
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))
        pixels.setSize(pixels.size().expandedTo(widget->sizeHint()));
    widget->setGeometry(pixels);
}
