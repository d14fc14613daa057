#include "LogListCtrl.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPersistentModelIndex>
#include <QScrollBar>
#include <algorithm>

#include "gui/mainwindow/WidestText.h"
#include "gui/mainwindow/models/ListRows.h"

namespace {

constexpr int kBlankWidth = 25;
constexpr int kTimeWidth = 100;
constexpr int kConnectionWidth = 60;
constexpr int kMessageWidth = 300;
// A time stamp must show whole in the font at hand.
constexpr char kWidestTime[] = "Sep 30 23:59:59";
constexpr int kCellMargin = 12;

}  // namespace

CLogListCtrl::CLogListCtrl(QWidget* parent)
    : CColorListCtrl(new CLogListModel, parent), m_rows(static_cast<CLogListModel*>(model())) {
    setObjectName(QStringLiteral("c%1").arg(kId));
    // The time stamps and connection ids show whole, and every title.
    const int widths[] = {
        kBlankWidth, std::max(kTimeWidth, WholeWidth(*this, kWidestTime) + kCellMargin),
        std::max(kConnectionWidth,
                 WholeWidth(*this, WidestConnectionId(fontMetrics())) + kCellMargin),
        kMessageWidth};
    for (int column = kBlank; column <= kMessage; ++column)
        setColumnWidth(column, std::max(widths[column], TitleWidth(*this, column)));
    // Rows are picked to be copied: a range with Shift, more with Ctrl, all with Ctrl+A.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

bool CLogListCtrl::IsAtBottom() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void CLogListCtrl::AppendLines(std::vector<CLogListModel::Line> lines, int maxRows) {
    // The rows laid out so far say where the reader is.
    executeDelayedItemsLayout();
    if (IsAtBottom()) {
        // To the bottom once the new rows are laid out: scrolling to the last row at once
        // stops short of it, at the end of the rows the view had laid out before.
        if (m_rows->AppendLines(std::move(lines), maxRows)) scrollToBottom();
        return;
    }
    // Scrolled up, the reader keeps the line at the top even while the oldest rows go (when
    // it went too, the oldest left takes its place).
    const QPersistentModelIndex top = indexAt(QPoint(0, 0));
    if (!m_rows->AppendLines(std::move(lines), maxRows)) return;
    executeDelayedItemsLayout();
    if (top.isValid())
        scrollTo(top, QAbstractItemView::PositionAtTop);
    else
        scrollToTop();
}

QString CLogListCtrl::SelectedText() const {
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    QString text;
    for (const QModelIndex& row : rows) text += m_rows->LineText(row.row()) + '\n';
    return text;
}

void CLogListCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        // Whole rows, as the saved log has them: the view alone would copy one cell.
        const QString text = SelectedText();
        if (!text.isEmpty()) QApplication::clipboard()->setText(text);
        event->accept();
        return;
    }
    CColorListCtrl::keyPressEvent(event);
}
