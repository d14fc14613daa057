#include "ListRows.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>

#include "gui/controls/CustomListCtrl.h"
#include "gui/framework/GuiResources.h"

void SetUpConnectionList(CCustomListCtrl& list, int id) {
    list.setObjectName(QStringLiteral("c%1").arg(id));
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    list.SetImageList({LoadIconResource(347), LoadIconResource(345)});
}

std::vector<int> SelectedRows(const CCustomListCtrl& list) {
    const QModelIndexList selected = list.selectionModel()->selectedRows();
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(selected.size()));
    for (const QModelIndex& index : selected) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<unsigned> SelectedConnections(const CCustomListCtrl& list) {
    const std::vector<int> rows = SelectedRows(list);
    std::vector<unsigned> ids;
    ids.reserve(rows.size());
    for (int row : rows) ids.push_back(static_cast<unsigned>(list.GetItemData(row)));
    return ids;
}

void FitColumnToTitle(CCustomListCtrl& list, int column, int extra) {
    const QString title = list.model()->headerData(column, Qt::Horizontal).toString();
    list.setColumnWidth(column,
                        list.horizontalHeader()->fontMetrics().horizontalAdvance(title) + extra);
}
