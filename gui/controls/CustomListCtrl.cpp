#include "CustomListCtrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

#include "CustomListDelegate.h"

namespace {

constexpr int kMinimumRowHeight = 17;

}  // namespace

void SetUpReportView(QTableView& view) {
    view.setShowGrid(false);
    view.setWordWrap(false);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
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

CCustomListCtrl::CCustomListCtrl(QWidget* parent) : CCustomListCtrl(nullptr, parent) {}

CCustomListCtrl::CCustomListCtrl(QAbstractItemModel* rows, QWidget* parent)
    : QTableView(parent),
      m_model(rows ? nullptr : new CCustomListModel(this)),
      m_delegate(new CCustomListDelegate(this)) {
    if (rows) rows->setParent(this);
    setModel(rows ? rows : m_model);
    setItemDelegate(m_delegate);
    SetUpReportView(*this);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    verticalHeader()->setMinimumSectionSize(verticalHeader()->defaultSectionSize());
}

int CCustomListCtrl::InsertColumn(int column, const QString& title, Qt::Alignment alignment,
                                  int width) {
    if (!m_model) return -1;
    const int index = m_model->InsertColumn(column, title, alignment);
    setColumnWidth(index, width);
    return index;
}

int CCustomListCtrl::InsertItem(int index, const QString& text, int image) {
    return m_model ? m_model->InsertItem(index, text, image) : -1;
}

QVariant CCustomListCtrl::CellData(int row, int column, int role) const {
    const QModelIndex cell = model()->index(row, column);
    return cell.isValid() ? cell.data(role) : QVariant();
}

// The list's own model also keeps cells past its columns: asked directly, not by role.

QString CCustomListCtrl::GetItemText(int row, int column) const {
    if (m_model) return m_model->GetItemText(row, column);
    return CellData(row, column, Qt::DisplayRole).toString();
}

quintptr CCustomListCtrl::GetItemData(int row) const {
    if (m_model) return m_model->GetItemData(row);
    return CellData(row, 0, CCustomListModel::ItemDataRole).value<quintptr>();
}

int CCustomListCtrl::GetItemImage(int row) const {
    if (m_model) return m_model->GetItemImage(row);
    const QVariant image = CellData(row, 0, CCustomListModel::ImageRole);
    return image.isValid() ? image.toInt() : -1;
}

CellKind CCustomListCtrl::GetCellKind(int row, int column) const {
    if (m_model) return m_model->GetCellKind(row, column);
    return static_cast<CellKind>(CellData(row, column, CCustomListModel::CellKindRole).toInt());
}

int CCustomListCtrl::GetCellValue(int row, int column) const {
    if (m_model) return m_model->GetCellValue(row, column);
    return CellData(row, column, CCustomListModel::CellValueRole).toInt();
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

void CCustomListCtrl::SetImageList(const QList<QIcon>& images, QSize size) {
    m_images = images;
    m_imageSize = size;
    viewport()->update();
}

void CCustomListCtrl::SetCellValue(int row, int column, int value) {
    if (!m_model || m_model->GetCellValue(row, column) == value) return;
    if (m_model->SetCellValue(row, column, value)) RedrawCell(row, column);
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

bool CCustomListCtrl::HitCheckBox(const QPoint& point, int* row, int* column) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return false;
    if (GetCellKind(index.row(), index.column()) != CellKind::CheckBox) return false;
    QRect cell;
    if (!GetCellRect(index.row(), index.column(), &cell)) return false;
    const bool hasImage = !GetImage(index.data(CCustomListModel::ImageRole).toInt()).isNull();
    const int offset =
        hasImage && cell.width() > kCellImageIndent ? m_imageSize.width() + kCellImageGap : 0;
    const bool emptyText = GetItemText(index.row(), index.column()).isEmpty();
    if (!ComputeCheckBoxGeometry(cell, offset, emptyText).box.contains(point)) return false;
    *row = index.row();
    *column = index.column();
    return true;
}

void CCustomListCtrl::mousePressEvent(QMouseEvent* event) {
    const auto keys = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                            Qt::AltModifier | Qt::MetaModifier);
    int row = -1;
    int column = -1;
    if (event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton && !keys &&
        HitCheckBox(event->position().toPoint(), &row, &column)) {
        const int value = GetCellValue(row, column) == 0 ? 1 : 0;
        SetCellValue(row, column, value);
        emit checkBoxClicked(row, column, event->position().toPoint());
    }
    QTableView::mousePressEvent(event);
}

void CCustomListCtrl::paintEvent(QPaintEvent* event) {
    // The first column's shade reaches below the last row, as the list's background.
    if (GetShadedFirstColumn() && GetColumnCount() > 0) {
        QPainter painter(viewport());
        painter.fillRect(QRect(columnViewportPosition(0), 0, columnWidth(0), viewport()->height()),
                         kShadedBackground);
    }
    QTableView::paintEvent(event);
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
