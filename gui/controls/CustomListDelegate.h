#pragma once
// Draws the cells of a CCustomListCtrl: text cells, check-box cells and progress bars, on the
// list's background (shaded on odd rows and in the first column when the list asks for it).
// The geometry is given by the pure functions below, which the list's hit-testing shares.
// A text cut off gets its whole text as tool tip (CLabelTipDelegate).

#include <QColor>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QRect>
#include <QString>

#include "LabelTipDelegate.h"

class CCustomListCtrl;

// The shaded background of odd rows and the first column, and the progress bar's trough.
inline const QColor kShadedBackground{245, 245, 245};
inline const QColor kProgressTrough{224, 224, 224};

// The cell image of a check-box cell starts this far in; what follows it starts past the
// image and this gap.
inline constexpr int kCellImageIndent = 3;
inline constexpr int kCellImageGap = 2;

struct CheckBoxGeometry {
    QRect box;   // the square drawn and hit: side = cell height - 1, at the cell's top
    QRect text;  // from 4 pixels right of the box to the cell's right edge
};

// The check box of a cell whose image took imageOffset pixels (0 without image): 9 pixels
// (+1) into the rest of the cell, or centred in it (+1) when the text is empty.
CheckBoxGeometry ComputeCheckBoxGeometry(const QRect& cell, int imageOffset, bool emptyText);

struct ProgressGeometry {
    QRect bar;     // the cell less 1 pixel left, 2 right, 1 below: the sunken edge's rectangle
    QRect trough;  // 2 pixels inside the bar on every side
    QRect filled;  // the trough's left trough width x value / 100 pixels (none below 0)
    QRect rest;    // the trough right of the filled part
    QRect label;   // where the label is centred
};

ProgressGeometry ComputeProgressGeometry(const QRect& cell, int value);
// The narrowest text cell that shows a text textWidth pixels wide whole, past an image
// imageWidth pixels wide (0: none).
int TextCellWidth(int textWidth, int imageWidth);
// "Complete" at exactly 100, else the value and '%'.
QString ProgressLabel(int value);
// Draws text on one line in rect as QPainter::drawText(rect, alignment | TextSingleLine, text)
// does, and clipped to rect, at less cost; a text known to be textWidth pixels wide (-1: not
// known) needs no clip when it fits.
void DrawCellText(QPainter* painter, const QRect& rect, Qt::Alignment alignment,
                  const QString& text, int textWidth = -1);
// The cell's image (Qt::DecorationRole); null when it has none.
QIcon CellImage(const QModelIndex& index);

class CCustomListDelegate : public CLabelTipDelegate {
    Q_OBJECT

public:
    explicit CCustomListDelegate(CCustomListCtrl* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The cell's background: shaded on odd rows (alternate rows) and in column 0 (shaded
    // first column), the window colour elsewhere.
    QColor CellBackground(int row, int column) const;

protected:
    // The text of a text cell or a check-box cell; none for a progress cell (its label always
    // shows whole).
    QRect LabelRect(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // Where a text cell draws its text, past its image.
    QRect TextCellRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // How far a check-box cell's image moves what follows it.
    int CellImageOffset(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void PaintText(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                   const QColor& background) const;
    // The cell image of a check-box cell; returns how far it moves what follows.
    int PaintCellImage(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index) const;
    void PaintCheckBox(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index, const QColor& background) const;
    void PaintProgress(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index, const QColor& background) const;
    // Fills a cell with its background, unless the viewport filled it with that colour.
    void FillBackground(QPainter* painter, const QRect& cell, const QColor& color) const;
    // text elided to width pixels of font (as is when it fits, then its width in textWidth).
    QString Elided(const QString& text, const QFont& font, int width,
                   int* textWidth = nullptr) const;
    // This cell's part of the dotted frame around the row that has the focus.
    void PaintFocusMark(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const;

    CCustomListCtrl* m_list;
    // The widths of the texts drawn lately in m_widthsFont: a list redraws the same texts
    // (names, types, files) again and again, and measuring one is most of drawing it.
    mutable QHash<QString, int> m_textWidths;
    mutable QFont m_widthsFont;
};
