/*
 * Exposes the model's row count and column numbers under the control's own names. Rows() hands out
 * the model that the constructor created and owns through the view.
 */
#pragma once
// The Statistics list (5006): the view of CStatisticsListModel.

#include "gui/controls/CustomListCtrl.h"
#include "gui/mainwindow/models/StatisticsListModel.h"

class CStatisticsListCtrl : public CCustomListCtrl {
    Q_OBJECT

public:
    static constexpr int kId = 5006;
    static constexpr int kRowCount = CStatisticsListModel::kRowCount;
    static constexpr int kStat = CStatisticsListModel::kStat;
    static constexpr int kValue = CStatisticsListModel::kValue;

    explicit CStatisticsListCtrl(QWidget* parent = nullptr);

    CStatisticsListModel* Rows() const { return m_rows; }

private:
    CStatisticsListModel* m_rows;
};
