#pragma once
// The rows of the "NT Users" page's account list (215), column "Users": the accounts a
// refresh read, by name, with icon 316, or 289 for an account that is disabled or locked out;
// and a row that says why the accounts could not be read (icon 283).

#include <QString>
#include <string>

#include "gui/controls/ReportRows.h"

struct AccountRow {
    std::string account;  // as the system names it; empty on the row of a failure
    QString failure;      // what the row of a failure says
    bool disabled = false;
};

class CAccountListModel : public CReportRows<AccountRow> {
    Q_OBJECT

public:
    // The rows' images.
    enum Image { kAccountImage = 0, kErrorImage = 1, kDisabledImage = 2 };

    explicit CAccountListModel(QObject* parent = nullptr);

    // Appends the row of a failure.
    void AppendFailure(const QString& text) { Append({AccountRow{{}, text, false}}); }

    // The account of row; null for the row of a failure or out of range.
    const std::string* AccountAt(int row) const;
    // What row says: the account's name or the failure.
    QString TextAt(int row) const;
    Image ImageAt(int row) const;

protected:
    QVariant CellData(const QModelIndex& index, int role) const override;
};
