#pragma once
// The rows of the Transfers list: one per running transfer, found by connection id. Each row
// holds its CTransferItem, which measures the transfer from every progress report; data()
// makes the texts from it. Rows come and go, and show their progress, at the next Commit
// (CKeyedRowsModel), so a row is redrawn once per commit however many reports it had, and of it
// only the cells whose text or bar changed. A connection's next transfer takes its row's place.
//
// Columns: "ID", "User", "Type", "Transferred/Total", "Speed", "Progress" (a progress bar for a
// download, "N/A" for an upload), "Time Remaining", "File"; the row image (ConnectionImage)
// shows whether the data connection is secured (PROT P).

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/XProgress.h"
#include "gui/mainwindow/TransferTotals.h"
#include "gui/mainwindow/models/KeyedRowsModel.h"

struct TransferStart;

// One running transfer: its progress from the start offset against the total size (an
// upload's total grows with its position), its direction and whether it is secured.
struct CTransferItem {
    CXProgress progress;
    bool upload = false;
    bool secured = false;
    bool reported = false;  // a progress report came
};

struct TransferRow {
    unsigned id = 0;
    QString user;
    QString file;
    std::shared_ptr<CTransferItem> item;  // kept where it is while rows move
    std::vector<QString> shown;           // what each cell showed at the last commit
};

class CTransferListModel : public CKeyedRowsModel<TransferRow> {
    Q_OBJECT

public:
    enum Column {
        kConnection = 0,
        kUser = 1,
        kType = 2,
        kTransferred = 3,
        kSpeed = 4,
        kProgress = 5,
        kTimeRemaining = 6,
        kFile = 7,
        kColumnCount = 8,
    };

    // What a progress report moved: the bytes since the last report (0 when the position went
    // back) and the direction.
    struct Step {
        TransferDirection direction;
        uint64_t bytes;
    };

    explicit CTransferListModel(QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends the row and item of a transfer. A connection has one transfer at a time: a row
    // it still has (its end was not reported) is replaced.
    void StartTransfer(unsigned connectionId, const TransferStart& transfer);
    // The transfer reached position (bytes of the file, the offset included): its item
    // measures it at once, its row shows it at the next commit. Nothing for a connection
    // without a transfer.
    std::optional<Step> UpdateProgress(unsigned connectionId, uint64_t position);
    // Deletes the row and item of the connection's transfer.
    void EndTransfer(unsigned connectionId);

    // Whether a transfer of direction runs now (its end was not reported yet).
    bool Runs(TransferDirection direction) const;

    // The item of the connection's transfer; null when it has none.
    const CTransferItem* FindItem(unsigned connectionId) const;

    // The "Type" text: "Upload" or "Download".
    static QString TypeText(bool upload);

protected:
    Columns RecordShown(TransferRow& row) override;
    void TakePlace(TransferRow& row, const TransferRow& shown) override;

private:
    QString Text(const TransferRow& row, int column) const;
    // What the cell draws: its text, and the bar's percent or the secured image.
    QString Drawn(const TransferRow& row, int column) const;
};
