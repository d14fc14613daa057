/*
 * Helpers shared by the main window's lists: the set-up of a connection list, the row image, the
 * selected rows in order, the held-row test that CKeyedRowsModel consults before giving a row to
 * another connection, and column widths fitted to a title or to texts. The width helpers read each
 * title from the model's header data, so the list must have its model before they are called.
 */
#include "ListRows.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <algorithm>

#include "gui/controls/CustomListCtrl.h"
#include "gui/controls/CustomListDelegate.h"
#include "gui/framework/GuiResources.h"
#include "gui/mainwindow/WidestText.h"

void SetUpConnectionList(CCustomListCtrl& list, int id) {
    // For example, id 5005 gives the objectName "c5005".
    list.setObjectName(QStringLiteral("c%1").arg(id));
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
}

QIcon ConnectionImage(bool secured) { return LoadIconResource(secured ? 345 : 347); }

std::vector<int> SelectedRows(const CCustomListCtrl& list) {
    // selectedRows lists rows in the order they were selected, not by position, hence the sort
    // below.
    const QModelIndexList selected = list.selectionModel()->selectedRows();
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(selected.size()));
    for (const QModelIndex& index : selected) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool IsRowHeld(const CCustomListCtrl& list, int row) {
    // The current row counts as held even when it is not selected.
    return list.currentIndex().row() == row || list.selectionModel()->isRowSelected(row);
}

void FitColumnToTitle(CCustomListCtrl& list, int column, int extra) {
    const QString title = list.model()->headerData(column, Qt::Horizontal).toString();
    // Only the title's advance plus extra: no header margin or sort indicator is added.
    list.setColumnWidth(column,
                        list.horizontalHeader()->fontMetrics().horizontalAdvance(title) + extra);
}

int TitleWidth(const QTableView& list, int column) {
    const QHeaderView& header = *list.horizontalHeader();
    const QString title = list.model()->headerData(column, Qt::Horizontal).toString();
    // The style draws the title elided between its margins.
    const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
    // Takes whichever is wider: the header's own hint, or the whole title plus the style's margin
    // on each side.
    return std::max(header.sectionSizeHint(column), WholeWidth(header, title) + 2 * margin);
}

void FitColumnToTexts(CCustomListCtrl& list, int column, const QStringList& texts, int imageWidth) {
    // Starts from the current width, so a column is only ever widened, never narrowed.
    int width = std::max(list.columnWidth(column), TitleWidth(list, column));
    for (const QString& text : texts)
        width = std::max(width, TextCellWidth(WholeWidth(list, text), imageWidth));
    list.setColumnWidth(column, width);
}
