/*
 * Lists a user's roots as rows with a folder image, path and permission letters, sorted by name.
 * Only the folder name is editable. Rename changes rows in place, keyed by name.
 */
#include "RootListModel.h"

#include <algorithm>

#include "UsersPageParts.h"

using namespace UsersPage;

CRootListModel::CRootListModel(QObject* parent)
    : CReportRows({tr("Folder"), tr("Path"), tr("Permissions")}, parent) {}

Qt::ItemFlags CRootListModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags flags = CReportRows::flags(index);
    return index.isValid() && index.column() == kFolder ? flags | Qt::ItemIsEditable : flags;
}

void CRootListModel::Show(std::vector<CVirtualDirectory> roots) {
    // Byte-wise, as the file system would order the names.
    std::sort(roots.begin(), roots.end(),
              [](const auto& a, const auto& b) { return a.GetName() < b.GetName(); });
    std::vector<RootRow> rows;
    for (const CVirtualDirectory& root : roots)
        rows.push_back({root.GetName(), root.GetPath(), root.GetPermissions()});
    Clear();
    Append(std::move(rows));
}

void CRootListModel::Rename(const std::string& oldName, const std::string& newName) {
    for (int row = 0; row < Count(); ++row) {
        // Every row with the old name is renamed, not only the first.
        if (At(row).name != oldName) continue;
        RootRow renamed = At(row);
        renamed.name = newName;
        Set(row, std::move(renamed));
    }
}

QString CRootListModel::PermissionLetters(uint32_t bits) {
    QString letters;
    for (const PermissionRow& row : kPermissionRows)
        letters += (bits & row.bit) ? QString(QChar::fromLatin1(row.letter)) : QStringLiteral("  ");
    return letters;
}

QVariant CRootListModel::CellData(const QModelIndex& index, int role) const {
    const RootRow& root = At(index.row());
    // Only the Folder column has an image; roles other than display and decoration give nothing.
    if (role == Qt::DecorationRole)
        return index.column() == kFolder ? QVariant(PageImage(kFolderImage)) : QVariant();
    if (role != Qt::DisplayRole) return QVariant();
    switch (index.column()) {
        case kFolder: return QString::fromStdString(root.name);
        case kPath: return QString::fromStdString(root.path);
        default: return PermissionLetters(root.permissions);
    }
}
