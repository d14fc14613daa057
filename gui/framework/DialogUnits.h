#pragma once
// Dialog layouts are given in dialog units: a quarter of the font's average character width
// across, an eighth of its height down, so a layout grows with its font.

#include <QFont>
#include <QRect>

class QWidget;

// The pixel rectangle of a rectangle in dialog units (x, y, width, height) for font.
QRect DialogUnitsToPixels(const QFont& font, const QRect& dialogUnits);

// Places widget at dialogUnits of its font; a label or a button never gets less room than its
// text needs (a font wider than the layout's would cut it off).
void PlaceInDialogUnits(QWidget* widget, const QRect& dialogUnits);
