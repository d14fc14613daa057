#include "TransferListModel.h"

#include <QTimer>

#include "gui/controls/CustomListCells.h"
#include "gui/mainwindow/RateText.h"
#include "gui/mainwindow/models/ListRows.h"
#include "server/core/ServerEvents.h"

namespace {

constexpr uint64_t kKilobyte = 1024;

QString Kilobytes(uint64_t bytes) {
    return QString::fromStdString(FormatUInt64(bytes / kKilobyte)) + QStringLiteral(" KB");
}

}  // namespace

CTransferListModel::CTransferListModel(QObject* parent)
    : CKeyedRowsModel(parent), m_display(new QTimer(this)) {
    m_clock.start();
    m_display->setSingleShot(true);
    connect(m_display, &QTimer::timeout, this, &CTransferListModel::ShowDueRows);
}

int CTransferListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString CTransferListModel::Text(const TransferRow& row, int column) const {
    const bool upload = row.item->upload;
    const ShownProgress& shown = row.shown;
    switch (column) {
        case kConnection: return QString::number(row.id);
        case kUser: return row.user;
        case kType: return TypeText(upload);
        case kTransferred:
            if (upload)
                return shown.reported ? Kilobytes(shown.position) + tr(" / Unknown") : QString();
            if (!shown.reported) return Kilobytes(shown.total);
            return Kilobytes(shown.position) + QStringLiteral(" / ") + Kilobytes(shown.total);
        case kSpeed:
            return shown.reported ? QString::fromStdString(FormatRate(shown.rate)) : QString();
        case kProgress: return upload ? tr("N/A") : QString();
        case kTimeRemaining:
            if (upload || !shown.reported) return QString();
            return QString::fromStdString(CXProgress::TimeLeftText(shown.secondsLeft));
        case kFile: return row.file;
        default: return QString();
    }
}

QString CTransferListModel::TypeText(bool upload) { return upload ? tr("Upload") : tr("Download"); }

QVariant CTransferListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
    const TransferRow& row = ShownAt(index.row());
    const bool progressBar = index.column() == kProgress && !row.item->upload;
    switch (role) {
        case Qt::DisplayRole: return Text(row, index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case CustomListRole::CellKind:
            return static_cast<int>(progressBar ? CellKind::Progress : CellKind::Text);
        case CustomListRole::CellValue: return progressBar ? row.shown.percent : 0;
        case Qt::DecorationRole:
            if (index.column() != kConnection) return QVariant();
            return ConnectionImage(row.item->secured);
        default: return QVariant();
    }
}

QVariant CTransferListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return QVariant();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole) return QVariant();
    switch (section) {
        case kConnection: return tr("ID");
        case kUser: return tr("User");
        case kType: return tr("Type");
        case kTransferred: return tr("Transferred/Total");
        case kSpeed: return tr("Speed");
        case kProgress: return tr("Progress");
        case kTimeRemaining: return tr("Time Remaining");
        default: return tr("File");
    }
}

void CTransferListModel::StartTransfer(unsigned connectionId, const TransferStart& transfer) {
    TransferRow row;
    row.id = connectionId;
    row.user = QString::fromStdString(transfer.user);
    row.file = QString::fromStdString(transfer.file);
    row.item = std::make_shared<CTransferItem>();
    row.item->progress.Reset(transfer.startOffsetBytes, transfer.totalBytes);
    row.item->upload = transfer.upload;
    row.item->secured = transfer.secured;
    row.shown.total = transfer.totalBytes;
    // A stale row (its end was not reported) goes: it would keep the old transfer's numbers.
    Add(std::move(row));
}

std::optional<CTransferListModel::Step> CTransferListModel::UpdateProgress(unsigned connectionId,
                                                                           uint64_t position) {
    TransferRow* row = Live(connectionId);
    if (!row) return std::nullopt;
    CXProgress& progress = row->item->progress;
    const uint64_t last = progress.GetPosition();
    const Step step{row->item->upload, position > last ? position - last : 0};
    if (row->item->upload) progress.SetTotal(position);
    progress.SetPosition(position);
    row->due = true;
    const int index = RowOf(connectionId);
    const bool shown = index >= 0 && &ShownAt(index) == row;
    if (shown && (row->shownAtMs < 0 || m_clock.elapsed() - row->shownAtMs >= kDisplayIntervalMs))
        ShowProgress(index);
    else if (!m_display->isActive())
        m_display->start(kDisplayIntervalMs);
    return step;
}

void CTransferListModel::ShowProgress(int index) {
    TransferRow& row = ShownAt(index);
    row.due = false;
    row.shownAtMs = m_clock.elapsed();
    const CXProgress& progress = row.item->progress;
    const ShownProgress now{true,
                            progress.GetPosition(),
                            progress.GetTotal(),
                            progress.GetRate(),
                            static_cast<int>(progress.GetPercent()),
                            progress.GetSecondsLeft()};
    if (now == row.shown) return;
    row.shown = now;
    emit dataChanged(this->index(index, kTransferred), this->index(index, kTimeRemaining));
}

void CTransferListModel::ShowDueRows() {
    bool waiting = false;
    for (int index = 0; index < rowCount(); ++index) {
        if (!ShownAt(index).due) continue;
        // A row shown a moment ago by a report of its own waits for the next time.
        if (m_clock.elapsed() - ShownAt(index).shownAtMs < kDisplayIntervalMs / 2)
            waiting = true;
        else
            ShowProgress(index);
    }
    if (waiting) m_display->start(kDisplayIntervalMs);
}

void CTransferListModel::Committed() {
    for (int index = 0; index < rowCount(); ++index)
        if (ShownAt(index).due && ShownAt(index).shownAtMs < 0) ShowProgress(index);
}

void CTransferListModel::EndTransfer(unsigned connectionId) { Remove(connectionId); }

const CTransferItem* CTransferListModel::FindItem(unsigned connectionId) const {
    const TransferRow* row = Live(connectionId);
    return row ? row->item.get() : nullptr;
}
