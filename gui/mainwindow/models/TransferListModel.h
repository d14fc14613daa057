#pragma once
// The rows of the Transfers list: one per running transfer, found by connection id. Each row
// holds its CTransferItem, which measures the transfer from every progress report, and what
// the row shows of it, which follows at the display rate (a few times a second), not per
// report. data() makes the texts.
//
// Columns: "ID", "User", "Type", "Transferred/Total", "Speed", "Progress" (a progress bar for a
// download, "N/A" for an upload), "Time Remaining", "File"; the item data is the connection
// id, the row image 0 plain or 1 secured (PROT P).

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/XProgress.h"
#include "gui/mainwindow/models/KeyedRows.h"

class QTimer;
struct TransferStart;

// One running transfer: its progress from the start offset against the total size (an
// upload's total grows with its position), its direction and whether it is secured.
struct CTransferItem {
    CXProgress progress;
    bool upload = false;
    bool secured = false;
};

class CTransferListModel : public QAbstractTableModel {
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
    enum Image { kPlainImage = 0, kSecureImage = 1 };

    // What a progress report moved: the bytes since the last report (0 when the position went
    // back) and the direction.
    struct Step {
        bool upload;
        uint64_t bytes;
    };

    explicit CTransferListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends the row and item of a transfer. A connection has one transfer at a time: a row
    // it still has (its end was not reported) is replaced.
    void StartTransfer(unsigned connectionId, const TransferStart& transfer);
    // The transfer reached position (bytes of the file, the offset included): its item
    // measures it at once, its row shows it at the display rate. Nothing for a connection
    // without a transfer.
    std::optional<Step> UpdateProgress(unsigned connectionId, uint64_t position);
    // Deletes the row and item of the connection's transfer.
    void EndTransfer(unsigned connectionId);

    int RowOf(unsigned connectionId) const { return m_rows.Find(connectionId); }
    unsigned IdAt(int row) const { return m_rows.Has(row) ? m_rows.At(row).id : 0; }
    const CTransferItem* FindItem(unsigned connectionId) const;

private:
    // What a row shows of its item's progress.
    struct Shown {
        bool reported = false;  // a progress report came
        uint64_t position = 0;
        uint64_t total = 0;
        int64_t rate = 0;
        int percent = 0;
        uint64_t secondsLeft = 0;
        bool operator==(const Shown&) const = default;
    };
    struct Row {
        unsigned id = 0;
        QString user;
        QString file;
        std::unique_ptr<CTransferItem> item;
        Shown shown;
        bool due = false;  // the item moved since the row last showed it
    };

    QString Text(const Row& row, int column) const;
    // Shows what the items of the rows due are at now.
    void ShowDueRows();

    KeyedRows<Row> m_rows;
};
