/*
 * Paints each cell through the base delegate and, on the focused cell, adds a dotted frame. On a
 * tool-tip event it measures the cell's display text against the rectangle the style draws it in,
 * and shows the whole text only when it does not fit. ShowTip stores the view, model, index,
 * option, position and tip text, and connects to the model's change signals. Every such change
 * calls RefreshTip, which measures again at the cell's current place and shows the tip anew or
 * hides it. StopFollowing drops the connections and the state, so at most one tip is followed at a
 * time.
 */
#include "LabelTipDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

namespace {

// A tip as wide as this share of the screen wraps.
constexpr int kOneLineShare = 3;

}  // namespace

CLabelTipDelegate::CLabelTipDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void CLabelTipDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    // The style's own focus frame is hardly seen, and not at all on the selection.
    if (!(option.state & QStyle::State_HasFocus)) return;
    // The frame takes the colour of the text it surrounds, so it stays visible on the selection's
    // highlight as well as off it.
    const bool selected = option.state & QStyle::State_Selected;
    PaintFocusFrame(painter, option.rect,
                    option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text),
                    Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
}

void CLabelTipDelegate::PaintFocusFrame(QPainter* painter, const QRect& rect, const QColor& colour,
                                        Qt::Edges edges) {
    painter->save();
    // Dotted, as a list's focus frame has always been.
    QPen pen(colour);
    // One pixel drawn and one skipped. Without antialiasing, each dot falls on one whole pixel.
    pen.setDashPattern({1, 1});
    painter->setPen(pen);
    painter->setRenderHint(QPainter::Antialiasing, false);
    // QRect's bottomRight is the last pixel inside the rectangle, so each line lies on the cell's
    // own outer pixels. A corner where two edges meet is drawn twice.
    if (edges & Qt::TopEdge) painter->drawLine(rect.topLeft(), rect.topRight());
    if (edges & Qt::BottomEdge) painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    if (edges & Qt::LeftEdge) painter->drawLine(rect.topLeft(), rect.bottomLeft());
    if (edges & Qt::RightEdge) painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->restore();
}

QRect CLabelTipDelegate::LabelRect(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // The option is copied and filled from the index, because the text rectangle depends on what
    // the cell holds, such as an icon that pushes the text to the right.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = cell.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // The style draws the text this far inside its rectangle (QCommonStyle's item text).
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget)
        .adjusted(margin, 0, -margin, 0);
}

bool CLabelTipDelegate::IsLabelCut(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return false;
    const QRect label = LabelRect(option, index);
    // A text 120 pixels wide in a 94-pixel label is cut. A null label never is.
    return !label.isNull() && option.fontMetrics.horizontalAdvance(text) > label.width();
}

QString CLabelTipDelegate::TipText(const QString& text, bool wrap) {
    // Rich text, escaped: nothing in the text is taken for markup, and a long text can wrap.
    return QStringLiteral("<p style='white-space:%1'>%2</p>")
        .arg(wrap ? QStringLiteral("pre-wrap") : QStringLiteral("pre"), text.toHtmlEscaped());
}

bool CLabelTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    // The base delegate handles other events, cells that have their own tip, and texts that fit,
    // so those show the model's tip or none.
    if (event->type() != QEvent::ToolTip || !view || !index.isValid() ||
        index.data(Qt::ToolTipRole).isValid() || !ShowTip(view, index, option, event->globalPos()))
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    return true;
}

bool CLabelTipDelegate::ShowTip(QAbstractItemView* view, const QModelIndex& index,
                                const QStyleOptionViewItem& option, const QPoint& globalPos) {
    if (!IsLabelCut(option, index)) return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    // A text that fits a third of the screen stays on one line.
    const QScreen* screen = view->screen();
    // With no screen, the tip always wraps. On a screen 1920 pixels wide, the limit is 640, so a
    // text 700 pixels wide wraps.
    const bool wrap = !screen || option.fontMetrics.horizontalAdvance(text) >
                                     screen->availableGeometry().width() / kOneLineShare;
    const QString tip = TipText(text, wrap);
    // The tip goes when the pointer leaves the cell.
    QToolTip::showText(globalPos, tip, view->viewport(), view->visualRect(index));
    const QAbstractItemModel* model = index.model();
    // The connections are rebuilt only when the view or the model changes. A destroyed model's
    // pointer reads null, so a new model never matches it.
    if (view != m_tipView || model != m_tipModel) {
        StopFollowing();
        m_tipView = view;
        m_tipModel = model;
        const auto refresh = [this] { RefreshTip(); };
        m_tipWatch = {
            connect(model, &QAbstractItemModel::dataChanged, this, refresh),
            connect(model, &QAbstractItemModel::layoutChanged, this, refresh),
            connect(model, &QAbstractItemModel::rowsRemoved, this, refresh),
            connect(model, &QAbstractItemModel::columnsRemoved, this, refresh),
            connect(model, &QAbstractItemModel::modelReset, this, refresh),
        };
    }
    // The position is kept so that a refresh shows the tip in the same place. The text is kept so
    // that a refresh can tell whether the visible tip is still this one.
    m_tipIndex = index;
    m_tipOption = option;
    m_tipPosition = globalPos;
    m_tipText = tip;
    return true;
}

void CLabelTipDelegate::RefreshTip() {
    // Only the tip this delegate showed, while it still shows.
    if (!m_tipView || !QToolTip::isVisible() || QToolTip::text() != m_tipText) {
        StopFollowing();
        return;
    }
    QStyleOptionViewItem option = m_tipOption;
    // Rows may have moved since then. The persistent index follows its row and becomes invalid
    // once the row is removed.
    if (m_tipIndex.isValid()) option.rect = m_tipView->visualRect(m_tipIndex);
    // ShowTip measures the text again with the same view and model, so it keeps the existing
    // connections.
    if (!m_tipIndex.isValid() || m_tipIndex.data(Qt::ToolTipRole).isValid() ||
        !ShowTip(m_tipView, m_tipIndex, option, m_tipPosition)) {
        QToolTip::hideText();
        StopFollowing();
    }
}

void CLabelTipDelegate::StopFollowing() {
    for (const QMetaObject::Connection& watch : m_tipWatch) disconnect(watch);
    m_tipWatch.clear();
    m_tipView = nullptr;
    m_tipModel = nullptr;
    m_tipIndex = QPersistentModelIndex();
    m_tipText.clear();
}
