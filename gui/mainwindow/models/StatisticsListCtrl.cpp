#include "StatisticsListCtrl.h"

#include "ListRows.h"
#include "gui/mainwindow/RateText.h"

CStatisticsListCtrl::CStatisticsListCtrl(QWidget* parent) : CCustomListCtrl(parent) {
    setObjectName(QStringLiteral("c%1").arg(kId));
    AppendColumn(*this, tr("Stat"), 150);
    AppendColumn(*this, tr("Value"), 150);
    const QString names[kRowCount] = {tr("Total Connections"), tr("Current Connections"),
                                      tr("Files Downloaded"),  tr("Files Uploaded"),
                                      tr("Failed Downloads"),  tr("Failed Uploads")};
    for (const QString& name : names) {
        const int row = InsertItem(GetItemCount(), name);
        SetItemText(row, kValue, QStringLiteral("0"));
    }
}

void CStatisticsListCtrl::SetValue(int type, uint64_t value) {
    if (type < 0 || type >= kRowCount) return;
    SetItemText(type, kValue, QString::fromStdString(FormatUInt64(value)));
}
