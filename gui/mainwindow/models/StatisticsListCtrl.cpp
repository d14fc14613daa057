/*
 * Builds the Statistics view on its own CStatisticsListModel, keeps a typed pointer to that model,
 * and sizes both columns: Stat to the labels of every row, Value to the widest 64-bit counter.
 */
#include "StatisticsListCtrl.h"

#include <QFontMetrics>
#include <cstdint>
#include <limits>

#include "ListRows.h"
#include "gui/mainwindow/WidestText.h"

CStatisticsListCtrl::CStatisticsListCtrl(QWidget* parent)
    : CCustomListCtrl(new CStatisticsListModel, parent),
      m_rows(static_cast<CStatisticsListModel*>(model())) {
    setObjectName(QStringLiteral("c%1").arg(kId));
    QStringList names;
    for (int row = 0; row < m_rows->rowCount(); ++row)
        names << m_rows->index(row, kStat).data().toString();
    setColumnWidth(kStat, 150);
    FitColumnToTexts(*this, kStat, names);
    // The counters are 64-bit.
    setColumnWidth(kValue, 150);
    // uint64_t's digits10 is 19, so 20 digits are measured: the largest counter,
    // 18446744073709551615, has 20.
    FitColumnToTexts(*this, kValue,
                     {WidestDigits(fontMetrics(), std::numeric_limits<uint64_t>::digits10 + 1)});
}
