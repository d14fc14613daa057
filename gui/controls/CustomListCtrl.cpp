#include "CustomListCtrl.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "BandedScrollBarStyle.h"
#include "CustomListDelegate.h"
#include "gui/framework/PaintBudget.h"

namespace {

constexpr int kMinimumRowHeight = 17;
// A long repaint is painted in parts of this many rows, the budget asked between them.
constexpr int kRowsPerPart = 4;

}  // namespace

void SetUpReportView(QTableView& view) {
    view.setShowGrid(false);
    view.setWordWrap(false);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A list is one stop of the Tab chain: the arrows move inside it, Tab and Shift+Tab leave.
    view.setTabKeyNavigation(false);
    view.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.verticalHeader()->hide();
    // Rows are not lit up under the pointer, as the lists of the dialogs never were.
    view.viewport()->setAttribute(Qt::WA_Hover, false);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(
        std::max(kMinimumRowHeight, view.fontMetrics().height() + 2));
    view.horizontalHeader()->setHighlightSections(false);
    view.horizontalHeader()->setSectionsClickable(false);
    view.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // No empty strip beside the last column: it takes the rest of the list's width.
    view.horizontalHeader()->setStretchLastSection(true);
}

CCustomListCtrl::CCustomListCtrl(QAbstractItemModel* rows, QWidget* parent)
    : QTableView(parent), m_delegate(new CCustomListDelegate(this)) {
    rows->setParent(this);
    setModel(rows);
    setItemDelegate(m_delegate);
    setIconSize(QSize(16, 16));
    SetUpReportView(*this);
    // The list paints its whole background itself (PaintPart): a part left for later keeps
    // its pixels instead of being cleared.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setStyle(new CBandedScrollBarStyle(this));
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    verticalHeader()->setMinimumSectionSize(verticalHeader()->defaultSectionSize());
    // In place of the view's own answer to rows coming and going (by name, as the view made
    // the connection).
    disconnect(verticalHeader(), SIGNAL(sectionCountChanged(int, int)), this,
               SLOT(rowCountChanged(int, int)));
    connect(verticalHeader(), &QHeaderView::sectionCountChanged, this,
            &CCustomListCtrl::RowCountChanged);
}

void CCustomListCtrl::rowsInserted(const QModelIndex& parent, int start, int end) {
    UpdateRowsFrom(start);
    QTableView::rowsInserted(parent, start, end);
}

void CCustomListCtrl::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The rows above stay where they are: the place of the first that goes is where the
    // rows below it will move.
    UpdateRowsFrom(start);
    QTableView::rowsAboutToBeRemoved(parent, start, end);
}

void CCustomListCtrl::RowCountChanged() { updateGeometries(); }

void CCustomListCtrl::UpdateRowsFrom(int row) {
    const int top = rowViewportPosition(row);
    if (top < 0) {
        viewport()->update();  // above the rows shown: they all move
        return;
    }
    viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
}

void CCustomListCtrl::setModel(QAbstractItemModel* rows) {
    QItemSelectionModel* previous = selectionModel();
    QTableView::setModel(rows);
    // The view made the previous one for the previous model; nothing else shares it.
    if (previous && previous != selectionModel()) previous->deleteLater();
}

QVariant CCustomListCtrl::CellData(int row, int column, int role) const {
    const QModelIndex cell = model()->index(row, column);
    return cell.isValid() ? cell.data(role) : QVariant();
}

QString CCustomListCtrl::GetItemText(int row, int column) const {
    return CellData(row, column, Qt::DisplayRole).toString();
}

CellKind CCustomListCtrl::GetCellKind(int row, int column) const {
    return static_cast<CellKind>(CellData(row, column, CustomListRole::CellKind).toInt());
}

int CCustomListCtrl::GetCellValue(int row, int column) const {
    return CellData(row, column, CustomListRole::CellValue).toInt();
}

int CCustomListCtrl::GetSelectedIndex() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CCustomListCtrl::SelectItem(int row) {
    if (row < 0 || row >= GetItemCount()) {
        clearSelection();
        return;
    }
    selectRow(row);
}

bool CCustomListCtrl::ToggleCheckBox(int row, int column, QPoint point) {
    if (GetCellKind(row, column) != CellKind::CheckBox) return false;
    const int value = GetCellValue(row, column) == 0 ? 1 : 0;
    if (!model()->setData(model()->index(row, column), value, CustomListRole::CellValue))
        return false;
    emit checkBoxClicked(row, column, point);
    return true;
}

bool CCustomListCtrl::ToggleCheckBox(int row, int column) {
    return ToggleCheckBox(row, column, CheckBoxRect(row, column).center());
}

void CCustomListCtrl::RedrawCell(int row, int column) {
    // Never painted here: painting at once would wait on the display server on the server
    // thread.
    QRect rect;
    if (GetCellRect(row, column, &rect)) viewport()->update(rect);
}

bool CCustomListCtrl::GetCellRect(int row, int column, QRect* rect) const {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= GetColumnCount()) return false;
    QRect cell = visualRect(model()->index(row, column));
    if (column == 0 && GetColumnCount() >= 2) cell.setWidth(columnViewportPosition(1) - cell.x());
    *rect = cell;
    return true;
}

void CCustomListCtrl::SetOption(unsigned option, bool on) {
    m_options = on ? (m_options | option) : (m_options & ~option);
    viewport()->update();
}

QRect CCustomListCtrl::CheckBoxRect(int row, int column) const {
    QRect cell;
    if (GetCellKind(row, column) != CellKind::CheckBox || !GetCellRect(row, column, &cell))
        return {};
    const bool hasImage = !CellImage(model()->index(row, column)).isNull();
    const int offset =
        hasImage && cell.width() > kCellImageIndent ? iconSize().width() + kCellImageGap : 0;
    const bool emptyText = GetItemText(row, column).isEmpty();
    return ComputeCheckBoxGeometry(cell, offset, emptyText).box;
}

void CCustomListCtrl::mousePressEvent(QMouseEvent* event) {
    const auto keys = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                            Qt::AltModifier | Qt::MetaModifier);
    const QPoint point = event->position().toPoint();
    const QModelIndex cell = indexAt(point);
    if (event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton && !keys &&
        CheckBoxRect(cell.row(), cell.column()).contains(point))
        ToggleCheckBox(cell.row(), cell.column(), point);
    QTableView::mousePressEvent(event);
}

void CCustomListCtrl::paintEvent(QPaintEvent* event) {
    // A long repaint (every row of a busy list) is painted a few rows at a time when the
    // display turn limits the paint: what is left keeps its old pixels until the next step.
    const QRegion& region = event->region();
    const QRect bounds = region.boundingRect();
    const int first = rowAt(bounds.top());
    int last = rowAt(bounds.bottom());
    if (first >= 0 && last < 0) last = model()->rowCount() - 1;  // and the empty end below
    if (first < 0 || last - first < kRowsPerPart || !CPaintBudget::Limited()) {
        PaintPart(region);
        return;
    }
    for (int row = first;; row += kRowsPerPart) {
        const int top = rowViewportPosition(row);
        const bool lastPart = row + kRowsPerPart > last;
        const int bottom = lastPart ? bounds.bottom() : rowViewportPosition(row + kRowsPerPart) - 1;
        PaintPart(region & QRect(bounds.left(), top, bounds.width(), bottom - top + 1));
        if (lastPart) return;
        if (CPaintBudget::Spent()) {
            viewport()->update(region & QRect(bounds.left(), bottom + 1, bounds.width(),
                                              bounds.bottom() - bottom));
            CPaintBudget::Defer();
            return;
        }
    }
}

void CCustomListCtrl::PaintPart(const QRegion& part) {
    {
        // The list's background, under the cells (which paint only other colours) and below
        // the last row; the first column's shade reaches down there too.
        QPainter painter(viewport());
        for (const QRect& rect : part) painter.fillRect(rect, palette().color(QPalette::Base));
        if (GetShadedFirstColumn() && GetColumnCount() > 0) {
            const QRect column(columnViewportPosition(0), 0, columnWidth(0), viewport()->height());
            for (const QRect& rect : part& column) painter.fillRect(rect, kShadedBackground);
        }
    }
    QPaintEvent event(part);
    QTableView::paintEvent(&event);
}

int CCustomListCtrl::FocusMarkRow() const { return hasFocus() ? currentIndex().row() : -1; }

void CCustomListCtrl::UpdateRow(int row) {
    if (row < 0) return;
    viewport()->update(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
}

void CCustomListCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    UpdateRow(previous.row());
    UpdateRow(current.row());
}

void CCustomListCtrl::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    UpdateRow(currentIndex().row());
}

void CCustomListCtrl::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    UpdateRow(currentIndex().row());
}
