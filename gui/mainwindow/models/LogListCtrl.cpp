#include "LogListCtrl.h"

#include <algorithm>

#include "foundation/Messages.h"
#include "gui/controls/ColorRef.h"

namespace {

constexpr char kCellSeparator[] = "  ";
constexpr int kTimeWidth = 100;
// A time stamp must show whole in the font at hand.
constexpr char kWidestTime[] = "Sep 30 23:59:59";
constexpr int kCellMargin = 12;

}  // namespace

CLogListCtrl::CLogListCtrl(QWidget* parent) : CColorListCtrl(parent) {
    setObjectName(QStringLiteral("c%1").arg(kId));
    InsertColumn(kBlank, tr(" "), 25);
    InsertColumn(kTime, tr("Time Stamp"),
                 std::max(kTimeWidth, fontMetrics().horizontalAdvance(kWidestTime) + kCellMargin));
    InsertColumn(kConnection, tr("User ID"), 60);
    InsertColumn(kMessage, tr("Message"), 300);
}

uint32_t CLogListCtrl::ColourOfCategory(int category) {
    switch (category) {
        case LogCategory::Command: return MakeColorRef(18, 70, 120);
        case LogCategory::Error:
        case LogCategory::Error | LogCategory::Connection: return MakeColorRef(187, 0, 16);
        case LogCategory::Connection: return MakeColorRef(18, 70, 150);
        case LogCategory::Reply: return MakeColorRef(0, 120, 64);
        default: return MakeColorRef(0, 0, 0);
    }
}

void CLogListCtrl::AppendLine(const QString& time, const QString& connection, const QString& text,
                              int category, int maxRows) {
    if (GetItemCount() > maxRows) DeleteItem(0);
    const int row = InsertItem(GetItemCount(), QString());
    SetItemText(row, kTime, time);
    SetItemText(row, kConnection, connection);
    QString message = text;
    message.replace(QStringLiteral("\r\n"), QStringLiteral("  "));
    SetItemText(row, kMessage, message);
    SetItemData(row, ColourOfCategory(category));
    scrollTo(Model()->index(row, kMessage));
}

QStringList CLogListCtrl::Lines() const {
    QStringList lines;
    for (int row = 0; row < GetItemCount(); ++row)
        lines << GetItemText(row, kTime) + kCellSeparator + GetItemText(row, kConnection) +
                     kCellSeparator + GetItemText(row, kMessage);
    return lines;
}
