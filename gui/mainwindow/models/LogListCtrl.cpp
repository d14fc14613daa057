#include "LogListCtrl.h"

#include <algorithm>

namespace {

constexpr int kTimeWidth = 100;
// A time stamp must show whole in the font at hand.
constexpr char kWidestTime[] = "Sep 30 23:59:59";
constexpr int kCellMargin = 12;

}  // namespace

CLogListCtrl::CLogListCtrl(QWidget* parent)
    : CColorListCtrl(new CLogListModel, parent), m_rows(static_cast<CLogListModel*>(model())) {
    setObjectName(QStringLiteral("c%1").arg(kId));
    setColumnWidth(kBlank, 25);
    setColumnWidth(
        kTime, std::max(kTimeWidth, fontMetrics().horizontalAdvance(kWidestTime) + kCellMargin));
    setColumnWidth(kConnection, 60);
    setColumnWidth(kMessage, 300);
}

void CLogListCtrl::AppendLines(std::vector<CLogListModel::Line> lines, int maxRows) {
    // To the bottom once the new rows are laid out: scrolling to the last row at once stops
    // short of it, at the end of the rows the view had laid out before.
    if (m_rows->AppendLines(std::move(lines), maxRows)) scrollToBottom();
}
