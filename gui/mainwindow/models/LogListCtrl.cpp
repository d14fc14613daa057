#include "LogListCtrl.h"

#include <algorithm>

#include "gui/mainwindow/WidestText.h"
#include "gui/mainwindow/models/ListRows.h"

namespace {

constexpr int kBlankWidth = 25;
constexpr int kTimeWidth = 100;
constexpr int kConnectionWidth = 60;
constexpr int kMessageWidth = 300;
// A time stamp must show whole in the font at hand.
constexpr char kWidestTime[] = "Sep 30 23:59:59";
constexpr int kCellMargin = 12;

}  // namespace

CLogListCtrl::CLogListCtrl(QWidget* parent)
    : CColorListCtrl(new CLogListModel, parent), m_rows(static_cast<CLogListModel*>(model())) {
    setObjectName(QStringLiteral("c%1").arg(kId));
    // The time stamps and connection ids show whole, and every title.
    const int widths[] = {
        kBlankWidth, std::max(kTimeWidth, WholeWidth(*this, kWidestTime) + kCellMargin),
        std::max(kConnectionWidth,
                 WholeWidth(*this, WidestConnectionId(fontMetrics())) + kCellMargin),
        kMessageWidth};
    for (int column = kBlank; column <= kMessage; ++column)
        setColumnWidth(column, std::max(widths[column], TitleWidth(*this, column)));
}

void CLogListCtrl::AppendLines(std::vector<CLogListModel::Line> lines, int maxRows) {
    // To the bottom once the new rows are laid out: scrolling to the last row at once stops
    // short of it, at the end of the rows the view had laid out before.
    if (m_rows->AppendLines(std::move(lines), maxRows)) scrollToBottom();
}
