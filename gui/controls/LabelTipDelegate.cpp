#include "LabelTipDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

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

QString CLabelTipDelegate::TipText(const QString& text) {
    // Rich text, so that nothing in the text is taken for markup and a long text wraps.
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

bool CLabelTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !view || !index.isValid() ||
        index.data(Qt::ToolTipRole).isValid() || !IsLabelCut(option, index))
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The tip goes when the pointer leaves the cell.
    QToolTip::showText(event->globalPos(), TipText(index.data(Qt::DisplayRole).toString()),
                       view->viewport(), view->visualRect(index));
    return true;
}
