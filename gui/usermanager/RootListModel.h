#pragma once
// The rows of the "Users" page's directory list (1064) while "/" is selected: one per root
// of the user, in byte order of their names (as the file system orders names), with the
// columns "Folder", "Path" and "Permissions" (each shown permission's letter, or two blanks).
// A root's name is the identity the page finds it by; it may be renamed in place.

#include <cstdint>
#include <string>
#include <vector>

#include "gui/controls/ReportRows.h"
#include "server/users/VirtualDirectory.h"

struct RootRow {
    std::string name;
    std::string path;
    uint32_t permissions = 0;
    bool operator==(const RootRow&) const = default;
};

class CRootListModel : public CReportRows<RootRow> {
    Q_OBJECT

public:
    enum Column { kFolder = 0, kPath = 1, kPermissions = 2 };

    explicit CRootListModel(QObject* parent = nullptr);

    // Folder names may be edited in place.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Shows roots, sorted by name, in place of the rows shown.
    void Show(std::vector<CVirtualDirectory> roots);
    // The name of the root in row; empty out of range.
    std::string NameAt(int row) const { return Has(row) ? At(row).name : std::string(); }
    // The root named oldName is named newName now (its row stays where it is).
    void Rename(const std::string& oldName, const std::string& newName);

    // The "Permissions" text of bits: each shown permission's letter, or two blanks.
    static QString PermissionLetters(uint32_t bits);

protected:
    QVariant CellData(const QModelIndex& index, int role) const override;
};
