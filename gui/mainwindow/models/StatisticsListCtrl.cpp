#include "StatisticsListCtrl.h"

CStatisticsListCtrl::CStatisticsListCtrl(QWidget* parent)
    : CCustomListCtrl(new CStatisticsListModel, parent),
      m_rows(static_cast<CStatisticsListModel*>(model())) {
    setObjectName(QStringLiteral("c%1").arg(kId));
    setColumnWidth(kStat, 150);
    setColumnWidth(kValue, 150);
}
