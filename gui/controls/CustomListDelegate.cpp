/*
 * Paints the cells of a CCustomListCtrl. paint picks the cell's background and reads its kind. It
 * clips only where needed, hands the cell to the text, check-box or progress painter, and lays the
 * focus frame over it. The geometry lives in free functions that the list also calls, so the check
 * box the list hit-tests is the one drawn here. Elided caches text widths per font, and LabelRect
 * reports where each kind puts its label.
 */
#include "CustomListDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "CustomListCtrl.h"

namespace {

// This is the check box's distance from its region's left edge when the cell has text.
constexpr int kBoxIndent = 9;
// This is the gap between the check box and its text.
constexpr int kTextAfterBox = 4;
// This is the padding on each side of a text, in text cells and in TextCellWidth.
constexpr int kTextMargin = 4;
// This is the indent of a text cell's image, also written as the literal 2 in PaintText.
constexpr int kTextImageIndent = 2;

// Draws a sunken two-pixel edge inside rect, as window frames draw a soft sunken border.
void DrawSunkenEdge(QPainter* painter, const QRect& rect, const QPalette& palette) {
    // One-pixel fills rather than lines: a list of bars redraws them many times a second.
    auto frame = [&](const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
        // The top and left strokes stop one pixel short, so the bottom-right corners take the
        // bottomRight colour: a 10-wide rect gets a 9-pixel top and a full right column.
        painter->fillRect(r.left(), r.top(), r.width() - 1, 1, topLeft);
        painter->fillRect(r.left(), r.top(), 1, r.height() - 1, topLeft);
        painter->fillRect(r.left(), r.bottom(), r.width(), 1, bottomRight);
        painter->fillRect(r.right(), r.top(), 1, r.height(), bottomRight);
    };
    // The outer ring (Mid over Light) and the inner ring (Dark over Midlight) together give the
    // two-pixel sunken edge.
    frame(rect, palette.color(QPalette::Mid), palette.color(QPalette::Light));
    frame(rect.adjusted(1, 1, -1, -1), palette.color(QPalette::Dark),
          palette.color(QPalette::Midlight));
}

}  // namespace

void DrawCellText(QPainter* painter, const QRect& rect, Qt::Alignment alignment,
                  const QString& text, int textWidth) {
    // Left-aligned and centred upright, the common case, is drawn at its baseline: the
    // rectangle's form lays the text out as a paragraph first, at several times the cost.
    if ((alignment & Qt::AlignHorizontal_Mask) != Qt::AlignLeft ||
        (alignment & Qt::AlignVertical_Mask) != Qt::AlignVCenter || text.isEmpty()) {
        // Any other alignment, and empty text, go through the rectangle form, kept to one line.
        painter->drawText(rect, static_cast<int>(alignment | Qt::TextSingleLine), text);
        return;
    }
    const QFontMetricsF metrics(painter->font());
    // The text block is centred vertically: for height 17, ascent 11 and descent 3, top is y + 1.5
    // and the baseline is y + 12.5.
    const qreal top = rect.top() + (rect.height() - (metrics.ascent() + metrics.descent())) / 2;
    const QPointF baseline(rect.left(), top + metrics.ascent());
    // The clip is skipped only when the width is known (not -1) and both width and font height
    // fit. Text that Elided shortened comes with -1 and is clipped.
    if (textWidth >= 0 && textWidth <= rect.width() && metrics.height() <= rect.height()) {
        painter->drawText(baseline, text);
        return;
    }
    painter->save();
    // IntersectClip keeps any clip the caller set, such as paint's cell clip.
    painter->setClipRect(rect, Qt::IntersectClip);
    painter->drawText(baseline, text);
    painter->restore();
}

// The box is a square of side height - 1 at the cell's top. With text it sits at the region's left
// plus kBoxIndent; without text it is centred. For a cell at x 0, 100 wide and 17 high, with no
// image: with no text, side is 16 and left is 50 - 8 - 1 + 1 = 42; with text, left is 10 and the
// text starts at 30, 70 wide.
CheckBoxGeometry ComputeCheckBoxGeometry(const QRect& cell, int imageOffset, bool emptyText) {
    const int regionLeft = cell.x() + imageOffset;
    const int regionWidth = cell.width() - imageOffset;
    const int side = cell.height() - 1;
    int left = emptyText ? regionLeft + regionWidth / 2 - side / 2 - 1 : regionLeft + kBoxIndent;
    // The one-pixel shift applies to both placements.
    left += 1;
    CheckBoxGeometry geometry;
    geometry.box = QRect(left, cell.y(), side, side);
    const int textLeft = left + side + kTextAfterBox;
    // The text area runs to the cell's right edge; a narrow cell can give it a negative width,
    // which PaintCheckBox clamps to 0.
    geometry.text = QRect(textLeft, cell.y(), cell.x() + cell.width() - textLeft, cell.height());
    return geometry;
}

// For a cell at (0, 0), 100 by 17: the bar is (1, 0, 97, 16), the trough is (3, 2, 93, 12), and at
// 50 the fill is 93 * 50 / 100 = 46 wide. The rest then starts at 49 and is 47 wide.
ProgressGeometry ComputeProgressGeometry(const QRect& cell, int value) {
    // Win32-style edges (right and bottom exclusive) keep the arithmetic exact.
    const int left = cell.x() + 1;
    const int top = cell.y();
    const int right = cell.x() + cell.width() - 2;
    const int bottom = cell.y() + cell.height() - 1;
    ProgressGeometry geometry;
    geometry.bar = QRect(left, top, right - left, bottom - top);
    geometry.trough = QRect(left + 2, top + 2, right - left - 4, bottom - top - 4);
    const int troughWidth = std::max(0, geometry.trough.width());
    // A negative value fills nothing, and a value over 100 is clamped to the whole trough; the
    // division truncates.
    int filled = value < 0 ? 0 : troughWidth * value / 100;
    filled = std::clamp(filled, 0, troughWidth);
    geometry.filled =
        QRect(geometry.trough.x(), geometry.trough.y(), filled, geometry.trough.height());
    // The rest starts where the fill ends: a column left out between them would take a
    // stroke out of the label wherever the bar's end passes under it.
    const int restLeft = geometry.trough.x() + filled;
    geometry.rest = QRect(restLeft, geometry.trough.y(),
                          geometry.trough.x() + troughWidth - restLeft, geometry.trough.height());
    // The label is one pixel left of the bar and one pixel shorter.
    geometry.label = QRect(left - 1, top, right - left, bottom - 1 - top);
    return geometry;
}

// This is the width a text cell needs. Text 60 wide with a 16-pixel image needs 2 + 16 + 4 + 60 +
// 4 = 86; without an image it needs 4 + 60 + 4 = 68. TextCellRect uses the same sums.
int TextCellWidth(int textWidth, int imageWidth) {
    const int before = imageWidth > 0 ? kTextImageIndent + imageWidth + kTextMargin : kTextMargin;
    return before + textWidth + kTextMargin;
}

QString ProgressLabel(int value) {
    // Only exactly 100 reads "Complete"; 42 reads "42%", and values above 100 show their number.
    if (value == 100) return QStringLiteral("Complete");
    return QStringLiteral("%1%").arg(value);
}

// qvariant_cast gives a null icon when the role holds nothing or holds something that is not a
// QIcon.
QIcon CellImage(const QModelIndex& index) {
    return qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
}

CCustomListDelegate::CCustomListDelegate(CCustomListCtrl* list)
    : CLabelTipDelegate(list), m_list(list) {}

void CCustomListDelegate::FillBackground(QPainter* painter, const QRect& cell,
                                         const QColor& color) const {
    // The list's own background is there already: the list fills what it repaints.
    if (painter->device() == m_list->viewport() && color == m_list->palette().color(QPalette::Base))
        return;
    painter->fillRect(cell, color);
}

QColor CCustomListDelegate::CellBackground(int row, int column) const {
    // Odd rows under alternating shading and column 0 under first-column shading both take the
    // same shade.
    if ((m_list->GetAlternateRows() && row % 2 == 1) ||
        (m_list->GetShadedFirstColumn() && column == 0))
        return kShadedBackground;
    return m_list->palette().color(QPalette::Base);
}

void CCustomListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QColor background = CellBackground(index.row(), index.column());
    const auto kind = static_cast<CellKind>(index.data(CustomListRole::CellKind).toInt());
    // A text cell keeps its text inside by itself, and its image when there is room for it:
    // the clip, costly for the many cells of a busy list, is for the others.
    const int imageRoom = kTextImageIndent + m_list->iconSize().width() + kTextMargin;
    // For example, with 16-pixel icons imageRoom is 22, so a 20-pixel text cell is clipped and a
    // 30-pixel one is not.
    const bool clip = kind != CellKind::Text || option.rect.width() < imageRoom;
    // save and restore keep the clip and pens set by the kind painters from reaching later cells.
    painter->save();
    if (clip) painter->setClipRect(option.rect);
    switch (kind) {
        case CellKind::CheckBox: PaintCheckBox(painter, option, index, background); break;
        case CellKind::Progress: PaintProgress(painter, option, index, background); break;
        case CellKind::Text: PaintText(painter, option, index, background); break;
    }
    // The mark is drawn after the content so it lies on top of the fills.
    if (index.row() == m_list->FocusMarkRow()) PaintFocusMark(painter, option, index);
    painter->restore();
}

void CCustomListDelegate::PaintFocusMark(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    // In the colour of the text it surrounds: a text cell of the selected row is highlighted.
    const bool onHighlight =
        (option.state & QStyle::State_Selected) &&
        static_cast<CellKind>(index.data(CustomListRole::CellKind).toInt()) == CellKind::Text;
    // One frame around the whole row: each cell draws its part.
    const QHeaderView* header = m_list->horizontalHeader();
    // The visual place is used rather than the model column, so the frame's ends follow the
    // columns as displayed after a move.
    const int place = header->visualIndex(index.column());
    // Every cell draws the top and bottom edges. The left edge goes only at place 0, and the right
    // edge at the place counted from the sections not hidden, so adjacent cells join into one
    // frame.
    Qt::Edges edges = Qt::TopEdge | Qt::BottomEdge;
    if (place == 0) edges |= Qt::LeftEdge;
    if (place == header->count() - header->hiddenSectionCount() - 1) edges |= Qt::RightEdge;
    PaintFocusFrame(
        painter, option.rect,
        m_list->palette().color(onHighlight ? QPalette::HighlightedText : QPalette::Text), edges);
}

QRect CCustomListDelegate::TextCellRect(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    // With a 16-pixel image the text starts at x + 2 + 16 + 4 = x + 22.
    QRect textRect = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
    if (!CellImage(index).isNull())
        textRect.setLeft(option.rect.x() + kTextImageIndent + m_list->iconSize().width() +
                         kTextMargin);
    return textRect;
}

int CCustomListDelegate::CellImageOffset(const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    if (CellImage(index).isNull()) return 0;
    // This mirrors PaintCellImage and CheckBoxRect: the box moves past the image only when the
    // cell is wider than the image indent.
    const int room = option.rect.width() - kCellImageIndent;
    return room < 1 ? 0 : m_list->iconSize().width() + kCellImageGap;
}

QRect CCustomListDelegate::LabelRect(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    switch (static_cast<CellKind>(index.data(CustomListRole::CellKind).toInt())) {
        case CellKind::Text: return TextCellRect(option, index);
        case CellKind::CheckBox:
            // This always uses the placement for a check box with text, the only case that has a
            // label.
            return ComputeCheckBoxGeometry(option.rect, CellImageOffset(option, index), false).text;
        // Progress cells have no label area; the empty rect is returned.
        case CellKind::Progress: break;
    }
    return {};
}

void CCustomListDelegate::PaintText(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index, const QColor& background) const {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = m_list->palette();
    // Only text cells show the selection with Highlight; check-box and progress cells keep their
    // background.
    FillBackground(painter, option.rect,
                   selected ? palette.color(QPalette::Highlight) : background);
    const QIcon icon = CellImage(index);
    if (!icon.isNull()) {
        const QSize size = m_list->iconSize();
        // The image sits 2 pixels in (kTextImageIndent) and is centred vertically.
        const QRect iconRect(option.rect.x() + 2,
                             option.rect.y() + (option.rect.height() - size.height()) / 2,
                             size.width(), size.height());
        icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
    }
    const QRect textRect = TextCellRect(option, index);
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // This stays -1 when Elided shortens the text, which makes DrawCellText clip.
    int textWidth = -1;
    const QString text =
        Elided(index.data(Qt::DisplayRole).toString(), option.font, textRect.width(), &textWidth);
    // A model giving no alignment yields 0, which takes DrawCellText's rectangle path.
    DrawCellText(painter, textRect, index.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), text,
                 textWidth);
}

int CCustomListDelegate::PaintCellImage(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    const QIcon icon = CellImage(index);
    if (icon.isNull()) return 0;
    const QRect cell = option.rect;
    const int left = cell.x() + kCellImageIndent;
    const int room = cell.x() + cell.width() - left;
    if (room < 1) return 0;
    const QSize size = m_list->iconSize();
    const int width = std::min(size.width(), room);
    const int height = std::min(size.height(), cell.height());
    // A cell shorter than the icon gives a top above the cell; the clip keeps the overhang out.
    const int top = cell.y() + cell.height() / 2 - size.height() / 2;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setClipRect(QRect(left, cell.y(), width, height).intersected(cell));
    icon.paint(painter, QRect(QPoint(left, top), size), Qt::AlignCenter,
               selected ? QIcon::Selected : QIcon::Normal);
    painter->restore();
    // The full icon width plus the gap is returned even when the clip cut the image, so it matches
    // CellImageOffset.
    return size.width() + kCellImageGap;
}

void CCustomListDelegate::PaintCheckBox(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index, const QColor& background) const {
    FillBackground(painter, option.rect, background);
    const int offset = PaintCellImage(painter, option, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    const CheckBoxGeometry geometry = ComputeCheckBoxGeometry(option.rect, offset, text.isEmpty());
    QStyleOptionButton box;
    box.initFrom(m_list);
    box.rect = geometry.box;
    // Only a value of exactly 1 draws the box checked.
    box.state =
        QStyle::State_Enabled |
        (index.data(CustomListRole::CellValue).toInt() == 1 ? QStyle::State_On : QStyle::State_Off);
    m_list->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_list);
    // With no text, the box was centred and nothing more is drawn.
    if (text.isEmpty()) return;
    painter->setPen(m_list->palette().color(QPalette::Text));
    // The text is drawn in the Text colour even on a selected row, since this cell has no
    // highlight fill.
    DrawCellText(painter, geometry.text, Qt::AlignLeft | Qt::AlignVCenter,
                 Elided(text, option.font, std::max(0, geometry.text.width())));
}

QString CCustomListDelegate::Elided(const QString& text, const QFont& font, int width,
                                    int* textWidth) const {
    constexpr qsizetype kMaxWidthsKept = 4096;
    // The cache is emptied whenever the font changes and once it reaches 4096 texts, so its size
    // stays bounded.
    if (font != m_widthsFont || m_textWidths.size() >= kMaxWidthsKept) {
        m_textWidths.clear();
        m_widthsFont = font;
    }
    auto found = m_textWidths.constFind(text);
    if (found == m_textWidths.constEnd())
        found = m_textWidths.insert(text, QFontMetrics(font).horizontalAdvance(text));
    // Text that fits comes back unchanged with its cached width. Otherwise textWidth is left as
    // the caller set it.
    if (*found <= width) {
        if (textWidth) *textWidth = *found;
        return text;
    }
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
}

void CCustomListDelegate::PaintProgress(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index, const QColor& background) const {
    FillBackground(painter, option.rect, background);
    const int value = index.data(CustomListRole::CellValue).toInt();
    // A negative value leaves the cell as background only, with no bar.
    if (value < 0) return;
    const QPalette& palette = m_list->palette();
    const ProgressGeometry geometry = ComputeProgressGeometry(option.rect, value);
    DrawSunkenEdge(painter, geometry.bar, palette);
    painter->fillRect(geometry.trough, kProgressTrough);
    painter->fillRect(geometry.filled, palette.color(QPalette::Highlight));
    const QString label = ProgressLabel(value);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    // The label twice, so each half stays readable: over the filled part in the colour the
    // palette gives text on the highlight, over the rest in the text colour.
    painter->save();
    // The first pass is clipped to the fill and the second to the rest. The rest starts exactly
    // where the fill ends, so together they cover the label once.
    painter->setClipRect(geometry.filled);
    painter->setPen(palette.color(QPalette::HighlightedText));
    painter->drawText(geometry.label, flags, label);
    painter->setClipRect(geometry.rest);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(geometry.label, flags, label);
    painter->restore();
}
