/*
 * Builds the coloured log list on a QTableView: the list adopts the model, installs the tooltip
 * delegate and the shared report setup, and reads cells back only through the model's roles.
 */
#include "ColorListCtrl.h"

#include <QBrush>

#include "ColorRef.h"
#include "CustomListCtrl.h"
#include "LabelTipDelegate.h"

CColorListCtrl::CColorListCtrl(QAbstractItemModel* rows, QWidget* parent) : QTableView(parent) {
    rows->setParent(this);
    setModel(rows);
    setItemDelegate(new CLabelTipDelegate(this));
    SetUpReportView(*this);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::white);
    setPalette(colors);
}

QString CColorListCtrl::GetItemText(int row, int column) const {
    return model()->index(row, column).data(Qt::DisplayRole).toString();
}

uint32_t CColorListCtrl::GetItemData(int row) const {
    // The colour comes from the foreground brush, so any model that supplies one works; a brush of
    // (255, 0, 0) gives 0x000000FF, and no brush gives 0.
    const QVariant colour = model()->index(row, 0).data(Qt::ForegroundRole);
    if (!colour.isValid()) return 0;
    const QColor text = colour.value<QBrush>().color();
    return MakeColorRef(text.red(), text.green(), text.blue());
}
