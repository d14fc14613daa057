// The "Users" page's directory half: the roots of the selected user, their names and the
// permission boxes held back until the selection moves on.

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ConfigUserDlg.h"
#include "LabelEditDelegate.h"
#include "RootPaths.h"
#include "UsersPageParts.h"
#include "foundation/NameCompare.h"

using namespace UsersPage;

namespace {

const char kSimpleModeFull[] =
    "You cannot have more than one directory assigned\nwhen in Simple mode. If you wish to "
    "change the root\ndirectory, please remove the current one.";
const char kSameNameInRoot[] = "Cannot have 2 directories with the same name in the root.";
const char kTooManyRoots[] = "You cannot have more than %1 directories assigned\nto one user.";

// The letters of the permission column: each shown bit's letter, or two blanks.
QString PermissionLetters(uint32_t bits) {
    QString letters;
    for (const PermissionRow& row : kPermissionRows)
        letters += (bits & row.bit) ? QString(QChar::fromLatin1(row.letter)) : QStringLiteral("  ");
    return letters;
}

}  // namespace

void CConfigUserDlg::StorePendingPermissions() {
    if (!m_permissionsChanged) return;
    m_permissionsChanged = false;
    if (m_listMode != ListMode::Permissions || m_userName.empty() || m_directoryName.isEmpty() ||
        m_directoryName == QStringLiteral("/"))
        return;
    uint32_t bits = 0;
    for (int row = 0; row < m_directoryList->GetItemCount() && row < 6; ++row)
        if (m_directoryList->GetCellValue(row, 0) != 0) bits |= kPermissionRows[row].bit;
    const std::string name = m_directoryName.toStdString();
    ChangeSelectedUser([&](CProfileRecord& user) {
        CVirtualDirectory directory;
        if (!user.GetDirectory(name, directory)) return;
        directory.SetPermissions((directory.GetPermissions() & ~kShownPermissions) | bits);
        user.SetDirectory(directory);
    });
}

void CConfigUserDlg::SetListColumns(ListMode mode) {
    if (m_listMode == mode && m_directoryList->GetColumnCount() > 0) return;
    m_directoryList->DeleteAllItems();
    while (m_directoryList->GetColumnCount() > 0) m_directoryList->DeleteColumn(0);
    const int space = ColumnSpace(m_directoryList);
    if (mode == ListMode::Directories) {
        m_directoryList->InsertColumn(0, tr("Folder"), Qt::AlignLeft, space / 3);
        m_directoryList->InsertColumn(1, tr("Path"), Qt::AlignLeft, space / 3);
        m_directoryList->InsertColumn(2, tr("Permissions"), Qt::AlignLeft, space / 3);
    } else {
        const int width = mode == ListMode::Permissions ? space / 2 : space / 3;
        m_directoryList->InsertColumn(0, tr("Property"), Qt::AlignLeft, width);
        m_directoryList->InsertColumn(1, tr("Value"), Qt::AlignLeft, width);
    }
    m_listMode = mode;
    // Only the folders' names are renamed in place.
    m_directoryList->Model()->SetEditableColumn(mode == ListMode::Directories ? 0 : -1);
}

void CConfigUserDlg::ShowDirectories(const CProfileRecord& user) {
    SetListColumns(ListMode::Directories);
    m_directoryList->DeleteAllItems();
    std::vector<CVirtualDirectory> directories = user.GetDirectories();
    // Byte-wise, as the file system would order the names.
    std::sort(directories.begin(), directories.end(),
              [](const auto& a, const auto& b) { return a.GetName() < b.GetName(); });
    for (const CVirtualDirectory& directory : directories) {
        const int row =
            m_directoryList->InsertItem(m_directoryList->GetItemCount(),
                                        QString::fromStdString(directory.GetName()), kFolderImage);
        m_directoryList->SetItemText(row, 1, QString::fromStdString(directory.GetPath()));
        m_directoryList->SetItemText(row, 2, PermissionLetters(directory.GetPermissions()));
    }
}

void CConfigUserDlg::ShowPermissions(const CVirtualDirectory& directory) {
    SetListColumns(ListMode::Permissions);
    m_directoryList->DeleteAllItems();
    for (const PermissionRow& permission : kPermissionRows) {
        const bool allowed = (directory.GetPermissions() & permission.bit) == permission.bit;
        const int row = m_directoryList->InsertItem(m_directoryList->GetItemCount(),
                                                    tr(permission.label), kCheckImage);
        m_directoryList->SetCellCheckBox(row, 0);
        m_directoryList->SetCellValue(row, 0, allowed ? 1 : 0);
        m_directoryList->SetItemText(row, 1, TrueFalse(allowed));
    }
    m_permissionsChanged = false;
}

void CConfigUserDlg::OnPermissionCheck(int row, int column) {
    if (column != 0 || m_listMode != ListMode::Permissions) return;
    m_permissionsChanged = true;
    m_directoryList->SetItemText(row, 1, TrueFalse(m_directoryList->GetCellValue(row, 0) != 0));
}

void CConfigUserDlg::OnAddToRoot() {
    Guarded("An error occured while attempting to add root directory",
            "Error adding root directory", [&] {
                const std::string typed = m_pathEdit->text().toStdString();
                if (typed.size() >= CVirtualDirectory::kMaxTextBytes) {
                    Box(tr("The path selected is too long."), tr("Path Size Error"),
                        PromptIcon::Warning);
                    return;
                }
                const RootFromPath root = RootFromFolderPath(typed);
                if (root.kind == RootFromPath::NoName) return;
                if (root.kind == RootFromPath::Relative) {
                    Box(tr("The path selected must be a full path, beginning with '/'."),
                        tr("Path Error"), PromptIcon::Warning);
                    return;
                }
                const QString name = QString::fromStdString(root.name);
                if (FindChildNamed(DirectoryRoot(), name) != nullptr) {
                    Box(tr(kSameNameInRoot), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                const std::optional<CProfileRecord> user = ReadSelectedUser();
                if (!user) {
                    Box(tr("Unable to find listed user in the user database"),
                        tr("Cannot find user"), PromptIcon::Error);
                    return;
                }
                if (user->HasSimpleDirectories() && DirectoryRoot()->childCount() > 0) {
                    Box(tr(kSimpleModeFull), tr("Cannot add root"), PromptIcon::Warning);
                    return;
                }
                if (!MayAddRoot(root)) return;
                // Asked again of the live user: a session or remote administration may
                // have added a root since.
                bool taken = false;
                bool simpleFull = false;
                bool added = false;
                const bool changed = ChangeSelectedUser([&](CProfileRecord& live) {
                    CVirtualDirectory existing;
                    taken = live.GetDirectory(root.name, existing);
                    simpleFull = live.HasSimpleDirectories() && !live.GetDirectories().empty();
                    if (!taken && !simpleFull) added = live.AddDirectory(root.name, root.path, 0);
                });
                if (!changed) return;
                if (taken || simpleFull) {
                    Box(taken ? tr(kSameNameInRoot) : tr(kSimpleModeFull),
                        taken ? tr("Rename Error") : tr("Cannot add root"), PromptIcon::Warning);
                    return;
                }
                // The tree shows only roots the user has: a refused root gets no item.
                if (!added) {
                    const std::string problem =
                        CVirtualDirectory(root.name, root.path, 0).Problem();
                    Box(problem.empty() ? tr(kTooManyRoots).arg(CProfileRecord::kMaxDirectories)
                                        : QString::fromStdString(problem),
                        tr("Cannot add root"), PromptIcon::Warning);
                    return;
                }
                auto* item = new CNameItem(DirectoryRoot(), name, m_images.value(kFolderImage));
                DirectoryRoot()->setExpanded(true);
                m_directoryTree->setCurrentItem(item);
            });
}

bool CConfigUserDlg::MayAddRoot(const RootFromPath& root) {
    // Refused before the question below: its answer would be for nothing.
    if (const std::string problem = CVirtualDirectory(root.name, root.path, 0).Problem();
        !problem.empty()) {
        Box(QString::fromStdString(problem), tr("Cannot add root"), PromptIcon::Warning);
        return false;
    }
    // A folder that is not there serves nothing; it may be one mounted later, so the
    // administrator decides.
    std::error_code error;
    if (std::filesystem::is_directory(root.path, error)) return true;
    return Box(tr("The folder %1 does not exist.\nClients will find nothing there until it "
                  "does.\n\nAdd it to the root all the same?")
                   .arg(QString::fromStdString(root.path)),
               tr("Folder not found"), PromptIcon::Warning,
               PromptButtons::YesNo) == PromptAnswer::Yes;
}

void CConfigUserDlg::DeleteDirectory(QTreeWidgetItem* item) {
    if (!item || item == DirectoryRoot() || !ReadSelectedUser()) return;
    if (Box(tr("Are you sure you want to delete the selected virtual directory?"),
            tr("Delete Virtual Directory Confirmation"), PromptIcon::None,
            PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    const std::string name = item->text(0).toStdString();
    ChangeSelectedUser([&](CProfileRecord& user) { user.RemoveDirectory(name); });
    m_permissionsChanged = false;
    QTreeWidgetItem* root = DirectoryRoot();
    if (m_directoryTree->currentItem() == root)
        OnDirectorySelChanged(root);  // the list still shows the root that goes
    else
        m_directoryTree->setCurrentItem(root);
    delete item;
}

bool CConfigUserDlg::EndDirectoryRename(const QString& oldName,
                                        const std::optional<QString>& text) {
    bool renamed = false;
    Guarded("An error occured while attempting to rename a directory", "Error renaming directory",
            [&] {
                if (!text || !IsValidRootName(text->toStdString())) {
                    Box(tr("Invalid directory name"), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                const std::string newName = text->toStdString();
                if (const std::string problem = CVirtualDirectory(newName, "", 0).Problem();
                    !problem.empty()) {
                    Box(QString::fromStdString(problem), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                if (FindChildNamed(DirectoryRoot(), *text) != nullptr) {
                    Box(tr(kSameNameInRoot), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                const std::string old = oldName.toStdString();
                bool found = false;
                bool taken = false;
                const bool changed = ChangeSelectedUser([&](CProfileRecord& user) {
                    CVirtualDirectory directory;
                    CVirtualDirectory other;
                    found = user.GetDirectory(old, directory);
                    taken = user.GetDirectory(newName, other);
                    if (!found || taken) return;
                    directory.SetName(newName);
                    user.RemoveDirectory(old);
                    user.SetDirectory(directory);
                });
                if (!changed || !found) return;
                if (taken) {
                    Box(tr(kSameNameInRoot), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                renamed = true;
                if (QTreeWidgetItem* item = FindChildNamed(DirectoryRoot(), oldName))
                    item->setText(0, *text);
                if (m_listMode == ListMode::Directories) {
                    for (int row = 0; row < m_directoryList->GetItemCount(); ++row)
                        if (m_directoryList->GetItemText(row, 0) == oldName)
                            m_directoryList->SetItemText(row, 0, *text);
                }
                if (m_directoryName == oldName) {
                    m_directoryName = *text;
                    m_directoryText->setText(*text);
                }
            });
    return renamed;
}

void CConfigUserDlg::OnDirectoryListDoubleClick(int row) {
    if (m_listMode != ListMode::Directories || row < 0) return;
    QTreeWidgetItem* item = FindChildNamed(DirectoryRoot(), m_directoryList->GetItemText(row, 0));
    if (!item) return;
    DirectoryRoot()->setExpanded(true);
    m_directoryTree->setCurrentItem(item);
}

void CConfigUserDlg::SortDirectoryList() {
    if (const std::optional<CProfileRecord> user = ReadSelectedUser();
        user && m_listMode == ListMode::Directories)
        ShowDirectories(*user);
}
