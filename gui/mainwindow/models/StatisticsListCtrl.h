#pragma once
// The Statistics list (5006): the server's six counters, one row each in the order of their
// statistic types; every value starts at "0".

#include <cstdint>

#include "gui/controls/CustomListCtrl.h"

class CStatisticsListCtrl : public CCustomListCtrl {
    Q_OBJECT

public:
    static constexpr int kId = 5006;
    static constexpr int kRowCount = 6;
    enum Column { kStat = 0, kValue = 1 };

    explicit CStatisticsListCtrl(QWidget* parent = nullptr);

    // The value of the row of statistic type; other types change nothing.
    void SetValue(int type, uint64_t value);
};
