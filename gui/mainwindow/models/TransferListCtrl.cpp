#include "TransferListCtrl.h"

#include "ListRows.h"
#include "gui/mainwindow/RateText.h"

namespace {

constexpr uint64_t kKilobyte = 1024;
constexpr int kSecuredImage = 1;
constexpr int kPlainImage = 0;

QString Kilobytes(uint64_t bytes) {
    return QString::fromStdString(FormatUInt64(bytes / kKilobyte)) + QStringLiteral(" KB");
}

}  // namespace

CTransferListCtrl::CTransferListCtrl(QWidget* parent) : CCustomListCtrl(parent) {
    SetUpConnectionList(*this, kId);
    SetAlternateRows(true);
    AppendColumnFittingTitle(*this, tr("ID"), 35);
    AppendColumnFittingTitle(*this, tr("User"), 15);
    AppendColumnFittingTitle(*this, tr("Type"), 15);
    AppendColumn(*this, tr("Transferred/Total"),
                 fontMetrics().horizontalAdvance(tr("Downloaded/Total")) + 30);
    AppendColumnFittingTitle(*this, tr("Speed"), 15);
    AppendColumnFittingTitle(*this, tr("Progress"), 15);
    AppendColumnFittingTitle(*this, tr("Time Remaining"), 15);
    AppendColumnFittingTitle(*this, tr("File"), 80);
}

int CTransferListCtrl::FindRow(unsigned connectionId) const {
    return FindRowByItemData(*this, connectionId);
}

const CTransferItem* CTransferListCtrl::FindItem(unsigned connectionId) const {
    const auto found = m_items.find(connectionId);
    return found == m_items.end() ? nullptr : found->second.get();
}

void CTransferListCtrl::NewTransfer(unsigned connectionId, const QString& user, bool upload,
                                    const QString& file, uint64_t startOffset, uint64_t totalSize,
                                    bool secured) {
    // A stale row would keep the old transfer's numbers beside the new item.
    RemoveTransfer(connectionId);
    auto item = std::make_unique<CTransferItem>();
    item->progress.Reset(startOffset, totalSize);
    item->upload = upload;
    item->secured = secured;
    m_items[connectionId] = std::move(item);

    const int row = InsertItem(GetItemCount(), QString::number(connectionId),
                               secured ? kSecuredImage : kPlainImage);
    SetItemData(row, connectionId);
    SetItemText(row, kUser, user);
    SetItemText(row, kType, upload ? tr("Upload") : tr("Download"));
    if (upload) {
        SetItemText(row, kProgress, tr("N/A"));
    } else {
        SetItemText(row, kTransferred, Kilobytes(totalSize));
        SetCellProgress(row, kProgress);
    }
    SetItemText(row, kFile, file);
}

std::optional<CTransferListCtrl::Step> CTransferListCtrl::UpdateProgress(unsigned connectionId,
                                                                         uint64_t position) {
    const int row = FindRow(connectionId);
    const auto found = m_items.find(connectionId);
    if (row < 0 || found == m_items.end()) return std::nullopt;
    CTransferItem& item = *found->second;
    CXProgress& progress = item.progress;
    const uint64_t last = progress.GetPosition();
    const Step step{item.upload, position > last ? position - last : 0};
    if (item.upload) {
        progress.SetTotal(position);
        progress.SetPosition(position);
        SetItemText(row, kTransferred, Kilobytes(position) + tr(" / Unknown"));
    } else {
        progress.SetPosition(position);
        const int percent = static_cast<int>(progress.GetPercent());
        if (GetCellValue(row, kProgress) != percent || percent == 0)
            SetCellValue(row, kProgress, percent);
        SetItemText(row, kTransferred,
                    Kilobytes(position) + QStringLiteral(" / ") + Kilobytes(progress.GetTotal()));
        SetItemText(row, kTimeRemaining, QString::fromStdString(progress.GetTimeLeftText()));
    }
    SetItemText(row, kSpeed, QString::fromStdString(FormatRate(progress.GetRate())));
    return step;
}

void CTransferListCtrl::RemoveTransfer(unsigned connectionId) {
    const int row = FindRow(connectionId);
    if (row >= 0) DeleteItem(row);
    m_items.erase(connectionId);
}

std::vector<unsigned> CTransferListCtrl::SelectedConnections() const {
    return ::SelectedConnections(*this);
}
