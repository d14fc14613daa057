#include "TransferListCtrl.h"

#include <QFontMetrics>

#include "ListRows.h"
#include "gui/controls/CustomListDelegate.h"
#include "gui/mainwindow/WidestText.h"

namespace {

// The sizes shown whole: files below a terabyte (999,999,999 KB).
constexpr int kSizeKilobyteDigits = 9;

}  // namespace

CTransferListCtrl::CTransferListCtrl(QWidget* parent)
    : CCustomListCtrl(new CTransferListModel, parent),
      m_rows(static_cast<CTransferListModel*>(model())) {
    SetUpConnectionList(*this, kId);
    HoldSelectedRows(*this, *m_rows);
    SetAlternateRows(true);
    // The widths the titles give, widened where a title or a text of the column's form would
    // be cut off (user names, file names and sizes of a terabyte and more may be).
    const QFontMetrics metrics = fontMetrics();
    const QString two = WidestDigits(metrics, 2);
    FitColumnToTitle(*this, kConnection, 35);
    FitColumnToTexts(*this, kConnection, {WidestConnectionId(metrics)}, iconSize().width());
    FitColumnToTitle(*this, kUser, 15);
    FitColumnToTexts(*this, kUser, {});
    FitColumnToTitle(*this, kType, 15);
    FitColumnToTexts(*this, kType,
                     {CTransferListModel::TypeText(true), CTransferListModel::TypeText(false)});
    setColumnWidth(kTransferred, metrics.horizontalAdvance(tr("Downloaded/Total")) + 30);
    const QString kilobytes = WidestDigits(metrics, kSizeKilobyteDigits) + QStringLiteral(" KB");
    FitColumnToTexts(*this, kTransferred, {kilobytes + QStringLiteral(" / ") + kilobytes});
    FitColumnToTitle(*this, kSpeed, 15);
    FitColumnToTexts(*this, kSpeed, {WidestRate(metrics)});
    FitColumnToTitle(*this, kProgress, 15);
    FitColumnToTexts(*this, kProgress, {ProgressLabel(100), CTransferListModel::tr("N/A")});
    FitColumnToTitle(*this, kTimeRemaining, 15);
    FitColumnToTexts(*this, kTimeRemaining, {two + ':' + two + ':' + two});
    FitColumnToTitle(*this, kFile, 80);
    FitColumnToTexts(*this, kFile, {});
}

std::vector<unsigned> CTransferListCtrl::SelectedConnections() const {
    return ::SelectedConnections(*this, *m_rows);
}
