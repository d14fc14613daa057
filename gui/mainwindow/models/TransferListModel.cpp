/*
 * Turns transfer reports into rows of a keyed table. StartTransfer adds a row with a fresh
 * CTransferItem, UpdateProgress feeds the item's CXProgress and touches the row, and EndTransfer
 * removes it. RecordShown compares every cell's drawn form with what it last showed and returns
 * the changed columns as a bitmask. TakePlace gives a replacing row the record of the row it
 * replaces. Text builds the cell strings. Drawn adds what the text leaves out, the bar's percent
 * and the secured flag, so that changes to those also count.
 */
#include "TransferListModel.h"

#include "gui/controls/CustomListCells.h"
#include "gui/mainwindow/RateText.h"
#include "gui/mainwindow/models/ListRows.h"
#include "server/core/ServerEvents.h"

namespace {

// Sizes are shown in whole units of 1024 bytes.
constexpr uint64_t kKilobyte = 1024;

// Integer division truncates: 1536 bytes show "1 KB" and 1023 bytes show "0 KB".
QString Kilobytes(uint64_t bytes) {
    return QString::fromStdString(FormatUInt64(bytes / kKilobyte)) + QStringLiteral(" KB");
}

}  // namespace

CTransferListModel::CTransferListModel(QObject* parent) : CKeyedRowsModel(parent) {}

int CTransferListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString CTransferListModel::Text(const TransferRow& row, int column) const {
    const CTransferItem& item = *row.item;
    const CXProgress& progress = item.progress;
    switch (column) {
        case kConnection: return QString::number(row.id);
        case kUser: return row.user;
        case kType: return TypeText(item.upload);
        // An upload's total is not known, so it shows only its position once reported, and nothing
        // before. A download shows its total alone until the first report, then for example "512
        // KB / 2048 KB".
        case kTransferred:
            if (item.upload)
                return item.reported ? Kilobytes(progress.GetPosition()) + tr(" / Unknown")
                                     : QString();
            if (!item.reported) return Kilobytes(progress.GetTotal());
            return Kilobytes(progress.GetPosition()) + QStringLiteral(" / ") +
                   Kilobytes(progress.GetTotal());
        case kSpeed:
            return item.reported ? QString::fromStdString(FormatRate(progress.GetRate()))
                                 : QString();
        // A download's Progress cell has no text; data() marks it as a bar and hands over the
        // percent instead.
        case kProgress: return item.upload ? tr("N/A") : QString();
        case kTimeRemaining:
            // Time left is given only for a download that has reported, since an upload's total
            // moves with its position.
            if (item.upload || !item.reported) return QString();
            return QString::fromStdString(progress.GetTimeLeftText());
        case kFile: return row.file;
        default: return QString();
    }
}

QString CTransferListModel::Drawn(const TransferRow& row, int column) const {
    QString drawn = Text(row, column);
    // Without these additions a download's Progress cell, whose text is always empty, would never
    // count as changed. The ID cell likewise would not count as changed when only the secured flag
    // differs.
    if (column == kProgress && !row.item->upload)
        drawn += QString::number(row.item->progress.GetPercent());
    else if (column == kConnection && row.item->secured)
        drawn += QLatin1Char('s');
    return drawn;
}

CTransferListModel::Columns CTransferListModel::RecordShown(TransferRow& row) {
    // A row never recorded (new at the end of the list) is drawn whole.
    const bool recorded = !row.shown.empty();
    // A fresh row gets eight empty strings to compare against; a recorded row keeps its size.
    row.shown.resize(kColumnCount);
    Columns changed = 0;
    for (int column = 0; column < kColumnCount; ++column) {
        QString drawn = Drawn(row, column);
        QString& shown = row.shown[static_cast<size_t>(column)];
        if (drawn == shown) continue;
        shown = std::move(drawn);
        // One bit per column: a change in Speed, column 4, sets 1 << 4 = 16.
        changed |= Columns{1} << column;
    }
    // A row recorded for the first time reports every column, including cells whose drawn text is
    // empty and therefore equal to the fresh empty record.
    return recorded ? changed : kAllColumns;
}

void CTransferListModel::TakePlace(TransferRow& row, const TransferRow& shown) {
    // When the replaced row was recorded, the new row starts from that record, so RecordShown
    // reports only the cells that differ.
    row.shown = shown.shown;
}

QString CTransferListModel::TypeText(bool upload) { return upload ? tr("Upload") : tr("Download"); }

QVariant CTransferListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
    const TransferRow& row = ShownAt(index.row());
    // Only a download's Progress cell is a bar; an upload's Progress cell shows "N/A" as text.
    const bool progressBar = index.column() == kProgress && !row.item->upload;
    switch (role) {
        case Qt::DisplayRole: return Text(row, index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case CustomListRole::CellKind:
            return static_cast<int>(progressBar ? CellKind::Progress : CellKind::Text);
        case CustomListRole::CellValue:
            // The percent goes to the delegate as an int; every cell that is not a bar gives 0.
            return progressBar ? static_cast<int>(row.item->progress.GetPercent()) : 0;
        case Qt::DecorationRole:
            if (index.column() != kConnection) return QVariant();
            // Only the ID column carries an image, chosen by the secured flag.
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
    // Rows may be copied or moved, but the item they share stays where it is.
    row.item = std::make_shared<CTransferItem>();
    // The progress runs from the transfer's start offset to its total size.
    row.item->progress.Reset(transfer.startOffsetBytes, transfer.totalBytes);
    row.item->upload = transfer.upload;
    row.item->secured = transfer.secured;
    // A stale row (its end was not reported) goes: it would keep the old transfer's numbers.
    Add(std::move(row));
}

std::optional<CTransferListModel::Step> CTransferListModel::UpdateProgress(unsigned connectionId,
                                                                           uint64_t position) {
    // A report for a connection without a running transfer is dropped and gives no step.
    TransferRow* row = Live(connectionId);
    if (!row) return std::nullopt;
    CXProgress& progress = row->item->progress;
    const uint64_t last = progress.GetPosition();
    const Step step{row->item->upload ? TransferDirection::Upload : TransferDirection::Download,
                    position > last ? position - last : 0};
    // An upload's size is not known ahead, so its total follows its position.
    if (row->item->upload) progress.SetTotal(position);
    progress.SetPosition(position);
    // From now on Text shows the reported forms: transferred bytes, speed and time left.
    row->item->reported = true;
    // The item already holds the new numbers; Touch only marks the row, whose cells change at the
    // next commit.
    Touch(connectionId);
    return step;
}

void CTransferListModel::EndTransfer(unsigned connectionId) { Remove(connectionId); }

bool CTransferListModel::Runs(TransferDirection direction) const {
    const bool upload = direction == TransferDirection::Upload;
    return AnyLive([upload](const TransferRow& row) { return row.item->upload == upload; });
}

const CTransferItem* CTransferListModel::FindItem(unsigned connectionId) const {
    const TransferRow* row = Live(connectionId);
    // Null for a connection without a running transfer; otherwise the row's shared item.
    return row ? row->item.get() : nullptr;
}
