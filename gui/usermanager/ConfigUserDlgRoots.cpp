// The "Users" page's directory half: the roots of the selected user, their names and the
// permission boxes held back until the selection moves on.

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ConfigUserDlg.h"
#include "LabelEditDelegate.h"
#include "PermissionListModel.h"
#include "RootListModel.h"
#include "RootPaths.h"
#include "UsersPageParts.h"
#include "foundation/NameCompare.h"
#include "gui/controls/CustomListCtrl.h"

using namespace UsersPage;

namespace {

const char kSimpleModeFull[] =
    "You cannot have more than one directory assigned\nwhen in Simple mode. If you wish to "
    "change the root\ndirectory, please remove the current one.";
const char kSameNameInRoot[] = "Cannot have 2 directories with the same name in the root.";
const char kTooManyRoots[] = "You cannot have more than %1 directories assigned\nto one user.";

}  // namespace

void CConfigUserDlg::StorePendingPermissions() {
    if (!m_permissionsChanged) return;
    m_permissionsChanged = false;
    if (m_listMode != ListMode::Permissions || m_userName.empty() || m_directoryName.empty() ||
        m_directoryName == "/")
        return;
    const uint32_t bits = m_permissions->Bits();
    ChangeSelectedUser([&](CProfileRecord& user) {
        CVirtualDirectory directory;
        if (!user.GetDirectory(m_directoryName, directory)) return;
        directory.SetPermissions((directory.GetPermissions() & ~kShownPermissions) | bits);
        user.SetDirectory(directory);
    });
}

void CConfigUserDlg::SetListColumns(ListMode mode) {
    if (m_listMode != mode) ShowListMode(mode);
}

void CConfigUserDlg::ShowListMode(ListMode mode) {
    ClearDirectoryList();
    m_listMode = mode;
    if (mode == ListMode::Directories) {
        m_directoryList->setModel(m_roots);
        FitRootColumns();
        return;
    }
    m_directoryList->setModel(m_permissions);
    const int space = ColumnSpace(m_directoryList);
    for (int column = 0; column < m_directoryList->GetColumnCount(); ++column)
        m_directoryList->setColumnWidth(column, space / 2);
}

void CConfigUserDlg::FitRootColumns() {
    // "Permissions" takes what its header and every letter need, "Folder" what its names need
    // up to a third; "Path" the rest, and more when a path needs it (the list then scrolls
    // sideways): a path cut off hides where the root is.
    // What the header and the rows shown need.
    const auto contents = [this](int column) {
        m_directoryList->resizeColumnToContents(column);
        return m_directoryList->columnWidth(column);
    };
    const int space = ColumnSpace(m_directoryList);
    const int margin = 2 * (m_directoryList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin,
                                                                  nullptr, m_directoryList) +
                            1);
    const int permissions =
        std::max(m_directoryList->horizontalHeader()->sectionSizeHint(CRootListModel::kPermissions),
                 m_directoryList->fontMetrics().horizontalAdvance(
                     CRootListModel::PermissionLetters(kShownPermissions)) +
                     margin);
    const int folder = std::min(contents(CRootListModel::kFolder), space / 3);
    const int path = std::max(space - folder - permissions, contents(CRootListModel::kPath));
    m_directoryList->setColumnWidth(CRootListModel::kFolder, folder);
    m_directoryList->setColumnWidth(CRootListModel::kPath, path);
    m_directoryList->setColumnWidth(CRootListModel::kPermissions, permissions);
}

void CConfigUserDlg::ClearDirectoryList() {
    m_roots->Clear();
    m_permissions->Clear();
}

void CConfigUserDlg::ShowDirectories(const CProfileRecord& user) {
    SetListColumns(ListMode::Directories);
    m_roots->Show(user.GetDirectories());
    FitRootColumns();
}

void CConfigUserDlg::ShowPermissions(const CVirtualDirectory& directory) {
    SetListColumns(ListMode::Permissions);
    m_permissions->Clear();
    m_permissions->Show(directory.GetPermissions());
    m_permissionsChanged = false;
}

void CConfigUserDlg::OnPermissionCheck(int row, int column) {
    if (row >= 0 && column == 0 && m_listMode == ListMode::Permissions) m_permissionsChanged = true;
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
                if (FindChildNamed(DirectoryRoot(), root.name) != nullptr) {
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
                auto* item = new CNameItem(DirectoryRoot(), root.name, PageImage(kFolderImage));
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
    // administrator decides. So for a file, which a folder may replace.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(root.path, error);
    if (std::filesystem::is_directory(status)) return true;
    const QString path = QString::fromStdString(root.path);
    if (std::filesystem::exists(status))
        return Box(tr("%1 is a file, not a folder.\nClients will find nothing there until a "
                      "folder takes its place.\n\nAdd it to the root all the same?")
                       .arg(path),
                   tr("Not a folder"), PromptIcon::Warning,
                   PromptButtons::YesNoDefaultNo) == PromptAnswer::Yes;
    return Box(tr("The folder %1 does not exist.\nClients will find nothing there until it "
                  "does.\n\nAdd it to the root all the same?")
                   .arg(path),
               tr("Folder not found"), PromptIcon::Warning,
               PromptButtons::YesNo) == PromptAnswer::Yes;
}

void CConfigUserDlg::DeleteDirectory(QTreeWidgetItem* item) {
    if (!item || item == DirectoryRoot() || !ReadSelectedUser()) return;
    if (Box(tr("Are you sure you want to delete the selected virtual directory?"),
            tr("Delete Virtual Directory Confirmation"), PromptIcon::None,
            PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    const std::string name = NameOf(item);
    // Refused (said in a box): the root stays, as the users file keeps it.
    if (!ChangeSelectedUser([&](CProfileRecord& user) { user.RemoveDirectory(name); })) return;
    m_permissionsChanged = false;
    QTreeWidgetItem* root = DirectoryRoot();
    if (m_directoryTree->currentItem() == root)
        OnDirectorySelChanged(root);  // the list still shows the root that goes
    else
        m_directoryTree->setCurrentItem(root);
    delete item;
}

bool CConfigUserDlg::EndDirectoryRename(std::string oldName, const std::optional<QString>& text) {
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
                if (FindChildNamed(DirectoryRoot(), newName) != nullptr) {
                    Box(tr(kSameNameInRoot), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                bool found = false;
                bool taken = false;
                const bool changed = ChangeSelectedUser([&](CProfileRecord& user) {
                    CVirtualDirectory directory;
                    CVirtualDirectory other;
                    found = user.GetDirectory(oldName, directory);
                    taken = user.GetDirectory(newName, other);
                    if (!found || taken) return;
                    directory.SetName(newName);
                    user.RemoveDirectory(oldName);
                    user.SetDirectory(directory);
                });
                if (!changed || !found) return;
                if (taken) {
                    Box(tr(kSameNameInRoot), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                renamed = true;
                if (QTreeWidgetItem* item = FindChildNamed(DirectoryRoot(), oldName))
                    static_cast<CNameItem*>(item)->SetName(newName);
                m_roots->Rename(oldName, newName);
                if (m_directoryName == oldName) {
                    m_directoryName = newName;
                    m_directoryText->setText(*text);
                }
            });
    return renamed;
}

void CConfigUserDlg::OnDirectoryListDoubleClick(int row) {
    if (m_listMode != ListMode::Directories || row < 0) return;
    QTreeWidgetItem* item = FindChildNamed(DirectoryRoot(), m_roots->NameAt(row));
    if (!item) return;
    DirectoryRoot()->setExpanded(true);
    m_directoryTree->setCurrentItem(item);
}

void CConfigUserDlg::SortDirectoryList() {
    if (const std::optional<CProfileRecord> user = ReadSelectedUser();
        user && m_listMode == ListMode::Directories)
        ShowDirectories(*user);
}
