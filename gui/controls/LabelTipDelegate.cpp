#include "LabelTipDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

namespace {

// A tip as wide as this share of the screen wraps.
constexpr int kOneLineShare = 3;

}  // namespace

CLabelTipDelegate::CLabelTipDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QRect CLabelTipDelegate::LabelRect(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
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
    return !label.isNull() && option.fontMetrics.horizontalAdvance(text) > label.width();
}

QString CLabelTipDelegate::TipText(const QString& text, bool wrap) {
    // Rich text, escaped: nothing in the text is taken for markup, and a long text can wrap.
    return QStringLiteral("<p style='white-space:%1'>%2</p>")
        .arg(wrap ? QStringLiteral("pre-wrap") : QStringLiteral("pre"), text.toHtmlEscaped());
}

bool CLabelTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !view || !index.isValid() ||
        index.data(Qt::ToolTipRole).isValid() || !IsLabelCut(option, index))
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    // A text that fits a third of the screen stays on one line.
    const QScreen* screen = view->screen();
    const bool wrap = !screen || option.fontMetrics.horizontalAdvance(text) >
                                     screen->availableGeometry().width() / kOneLineShare;
    // The tip goes when the pointer leaves the cell.
    QToolTip::showText(event->globalPos(), TipText(text, wrap), view->viewport(),
                       view->visualRect(index));
    return true;
}
