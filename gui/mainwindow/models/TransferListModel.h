#pragma once
// The rows of the Transfers list: one per running transfer, found by connection id. Each row
// holds its CTransferItem, which measures the transfer from every progress report, and what
// the row shows of it, which follows at the display rate: a report shows at once unless the
// row showed one less than kDisplayIntervalMs ago, then at the interval's end with whatever
// came meanwhile. data() makes the texts. Rows come and go at the next Commit
// (CKeyedRowsModel).
//
// Columns: "ID", "User", "Type", "Transferred/Total", "Speed", "Progress" (a progress bar for a
// download, "N/A" for an upload), "Time Remaining", "File"; the row image (ConnectionImage)
// shows whether the data connection is secured (PROT P).

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/XProgress.h"
#include "gui/mainwindow/models/KeyedRowsModel.h"

class QTimer;
struct TransferStart;

// One running transfer: its progress from the start offset against the total size (an
// upload's total grows with its position), its direction and whether it is secured.
struct CTransferItem {
    CXProgress progress;
    bool upload = false;
    bool secured = false;
};

// What a Transfers row shows of its item's progress.
struct ShownProgress {
    bool reported = false;  // a progress report came
    uint64_t position = 0;
    uint64_t total = 0;
    int64_t rate = 0;
    int percent = 0;
    uint64_t secondsLeft = 0;
    bool operator==(const ShownProgress&) const = default;
};

struct TransferRow {
    unsigned id = 0;
    QString user;
    QString file;
    std::shared_ptr<CTransferItem> item;  // kept where it is while rows move
    ShownProgress shown;
    bool due = false;       // the item moved since the row last showed it
    qint64 shownAtMs = -1;  // when the row last showed it (the model's clock), -1 never
};

class CTransferListModel : public CKeyedRowsModel<TransferRow> {
    Q_OBJECT

public:
    // How often a row shows its transfer's progress at most.
    static constexpr int kDisplayIntervalMs = 250;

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
        bool upload;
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
    // measures it at once, its row shows it at the display rate. Nothing for a connection
    // without a transfer.
    std::optional<Step> UpdateProgress(unsigned connectionId, uint64_t position);
    // Deletes the row and item of the connection's transfer.
    void EndTransfer(unsigned connectionId);

    // The item of the connection's transfer; null when it has none.
    const CTransferItem* FindItem(unsigned connectionId) const;

    // The "Type" text: "Upload" or "Download".
    static QString TypeText(bool upload);

private:
    // Rows that came with a report show it now.
    void Committed() override;
    QString Text(const TransferRow& row, int column) const;
    // The shown row index shows what its item is at now.
    void ShowProgress(int index);
    // Shows the progress of the shown rows due; the timer runs again while one is left.
    void ShowDueRows();

    QElapsedTimer m_clock;
    QTimer* m_display;  // runs while a row is due
};
