#include "ColorListCtrl.h"

#include "CustomListCtrl.h"
#include "LabelTipDelegate.h"

CColorListCtrl::CColorListCtrl(QWidget* parent) : CColorListCtrl(nullptr, parent) {}

CColorListCtrl::CColorListCtrl(QAbstractItemModel* rows, QWidget* parent)
    : QTableView(parent), m_model(rows ? nullptr : new CColorListModel(this)) {
    if (rows) rows->setParent(this);
    setModel(rows ? rows : m_model);
    setItemDelegate(new CLabelTipDelegate(this));
    SetUpReportView(*this);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::white);
    setPalette(colors);
}

int CColorListCtrl::InsertColumn(int column, const QString& title, int width) {
    if (!m_model) return -1;
    const int index = m_model->InsertColumn(column, title);
    setColumnWidth(index, width);
    return index;
}

QString CColorListCtrl::GetItemText(int row, int column) const {
    return model()->index(row, column).data(Qt::DisplayRole).toString();
}

uint32_t CColorListCtrl::GetItemData(int row) const {
    return model()->index(row, 0).data(CColorListModel::ColorRefRole).toUInt();
}
