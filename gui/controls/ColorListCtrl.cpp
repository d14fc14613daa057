#include "ColorListCtrl.h"

#include "CustomListCtrl.h"

CColorListCtrl::CColorListCtrl(QWidget* parent)
    : QTableView(parent), m_model(new CColorListModel(this)) {
    setModel(m_model);
    SetUpReportView(*this);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::white);
    setPalette(colors);
}

int CColorListCtrl::InsertColumn(int column, const QString& title, int width) {
    const int index = m_model->InsertColumn(column, title);
    setColumnWidth(index, width);
    return index;
}
