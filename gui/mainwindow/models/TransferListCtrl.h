#pragma once
// The Transfers list (5007): one row per running transfer, item data the connection id, the
// padlock icon for a secured data connection, every other row shaded. Each row has its
// CTransferItem, which measures the transfer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/XProgress.h"
#include "gui/controls/CustomListCtrl.h"

// One running transfer: its progress from the start offset against the total size (an
// upload's total grows with its position), its direction and whether it is secured.
struct CTransferItem {
    CXProgress progress;
    bool upload = false;
    bool secured = false;
};

class CTransferListCtrl : public CCustomListCtrl {
    Q_OBJECT

public:
    static constexpr int kId = 5007;
    enum Column {
        kConnection = 0,
        kUser = 1,
        kType = 2,
        kTransferred = 3,
        kSpeed = 4,
        kProgress = 5,
        kTimeRemaining = 6,
        kFile = 7,
    };

    // What a progress report moved: the bytes since the last report (0 when the position went
    // back) and the direction.
    struct Step {
        bool upload;
        uint64_t bytes;
    };

    explicit CTransferListCtrl(QWidget* parent = nullptr);

    int FindRow(unsigned connectionId) const;
    const CTransferItem* FindItem(unsigned connectionId) const;

    // Appends the row and item of a transfer. A connection has one transfer at a time: a row
    // and item it still has (its end was not reported) are replaced.
    void NewTransfer(unsigned connectionId, const QString& user, bool upload, const QString& file,
                     uint64_t startOffset, uint64_t totalSize, bool secured);
    // The transfer reached position (bytes of the file, the offset included): its texts, rate
    // and progress. Nothing for a connection without a transfer.
    std::optional<Step> UpdateProgress(unsigned connectionId, uint64_t position);
    // Deletes the row and item of the connection's transfer.
    void RemoveTransfer(unsigned connectionId);

    std::vector<unsigned> SelectedConnections() const;

private:
    std::map<unsigned, std::unique_ptr<CTransferItem>> m_items;
};
