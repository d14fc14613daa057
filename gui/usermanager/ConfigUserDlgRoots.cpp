// The "Users" page's directory half: the roots of the selected user, their names and their
// permission boxes.

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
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
#include "server/users/UsersVerdict.h"

using namespace UsersPage;

namespace {

// Used both when the page itself sees a root in simple mode and when the live user refuses with
// Declined.
const char kSimpleModeFull[] =
    "You cannot have more than one directory assigned\nwhen in Simple mode. If you wish to "
    "change the root\ndirectory, please remove the current one.";
// Used for a name already in the tree and for a NameTaken refusal from the live user.
const char kSameNameInRoot[] = "Cannot have 2 directories with the same name in the root.";
// %1 becomes CProfileRecord::kMaxDirectories when AddDirectory refuses without a reason.
const char kTooManyRoots[] = "You cannot have more than %1 directories assigned\nto one user.";

}  // namespace

void CConfigUserDlg::SetListColumns(ListMode mode) {
    // In the same mode nothing is rebuilt or cleared, so callers refill the rows themselves.
    if (m_listMode != mode) ShowListMode(mode);
}

void CConfigUserDlg::ShowListMode(ListMode mode) {
    // Both models are cleared, so neither mode keeps rows from before the switch.
    ClearDirectoryList();
    m_listMode = mode;
    if (mode == ListMode::Directories) {
        m_directoryList->setModel(m_roots);
        FitRootColumns();
        return;
    }
    m_directoryList->setModel(m_permissions);
    const int space = ColumnSpace(m_directoryList);
    // Each column gets half the space; with space 401 two columns get 200 each.
    for (int column = 0; column < m_directoryList->GetColumnCount(); ++column)
        m_directoryList->setColumnWidth(column, space / 2);
}

void CConfigUserDlg::FitRootColumns() {
    // "Permissions" takes what its header and every letter need, "Folder" what its names need
    // up to a third; "Path" the rest, and more when a path needs it (the list then scrolls
    // sideways): a path cut off hides where the root is.
    // What the header and the rows shown need.
    const auto contents = [this](int column) {
        // Sets the width as a side effect and reads it back; setColumnWidth below overwrites it.
        m_directoryList->resizeColumnToContents(column);
        return m_directoryList->columnWidth(column);
    };
    const int space = ColumnSpace(m_directoryList);
    // The focus frame margin plus one pixel, on both sides: a metric of 2 gives 6.
    const int margin = 2 * (m_directoryList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin,
                                                                  nullptr, m_directoryList) +
                            1);
    // The larger of the header's size hint and the width of every shown permission letter plus the
    // margin.
    const int permissions =
        std::max(m_directoryList->horizontalHeader()->sectionSizeHint(CRootListModel::kPermissions),
                 m_directoryList->fontMetrics().horizontalAdvance(
                     CRootListModel::PermissionLetters(kShownPermissions)) +
                     margin);
    // For example, space 600 and contents 250 cap the folder column at 200.
    const int folder = std::min(contents(CRootListModel::kFolder), space / 3);
    // Continuing the example with permissions at 80, the path column gets 600 - 200 - 80 = 320, or
    // more when its contents need it.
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
    // Rows are set before the fit, because the fit measures their contents.
    m_roots->Show(user.GetDirectories());
    FitRootColumns();
}

void CConfigUserDlg::ShowPermissions(const CVirtualDirectory& directory) {
    SetListColumns(ListMode::Permissions);
    // Cleared here too: when the list is already in permissions mode, SetListColumns clears
    // nothing.
    m_permissions->Clear();
    m_permissions->Show(directory.GetPermissions());
}

void CConfigUserDlg::OnPermissionCheck(int row, int column) {
    // Only the box column of a known permission row counts, and only in permissions mode with a
    // named directory other than "/".
    if (row < 0 || row >= static_cast<int>(std::size(kPermissionRows)) || column != 0 ||
        m_listMode != ListMode::Permissions || m_directoryName.empty() || m_directoryName == "/")
        return;
    // Stored at the click, as every other edit of the page is, so no way of closing the
    // frame loses it. Only this box's bit changes: what sessions or remote administration
    // changed meanwhile in the root's other bits stays.
    const uint32_t bit = kPermissionRows[static_cast<size_t>(row)].bit;
    // The bit's state is taken from what the model now holds for it.
    const bool on = (m_permissions->Bits() & bit) != 0;
    const std::string name = m_directoryName;
    // The name is copied into the lambda. A directory the user no longer has is left alone.
    ChangeSelectedUser([name, bit, on](CProfileRecord& user) {
        CVirtualDirectory directory;
        if (!user.GetDirectory(name, directory)) return;
        directory.SetPermissions(on ? directory.GetPermissions() | bit
                                    : directory.GetPermissions() & ~bit);
        user.SetDirectory(directory);
    });
    // The boxes show what the server enforces now, also after a refusal.
    CVirtualDirectory directory;
    const std::optional<CProfileRecord> user = ReadSelectedUser();
    // If the user or directory is gone, the boxes keep showing what they showed.
    if (user && user->GetDirectory(name, directory))
        m_permissions->Show(directory.GetPermissions());
}

void CConfigUserDlg::OnAddToRoot() {
    Guarded("An error occured while attempting to add root directory",
            "Error adding root directory", [&] {
                const std::string typed = m_pathEdit->text().toStdString();
                // The limit is exclusive: a path exactly kMaxTextBytes long is refused.
                if (typed.size() >= CVirtualDirectory::kMaxTextBytes) {
                    Box(tr("The path selected is too long."), tr("Path Size Error"),
                        PromptIcon::Warning);
                    return;
                }
                const RootFromPath root = RootFromFolderPath(typed);
                // A path giving no name ends the add with no message.
                if (root.kind == RootFromPath::NoName) return;
                if (root.kind == RootFromPath::Relative) {
                    Box(tr("The path selected must be a full path, beginning with '/'."),
                        tr("Path Error"), PromptIcon::Warning);
                    return;
                }
                // Checks only the roots the tree shows; the live check below covers roots added
                // elsewhere since.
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
                // Simple mode allows a single root, so a tree that already has one child refuses.
                if (user->HasSimpleDirectories() && DirectoryRoot()->childCount() > 0) {
                    Box(tr(kSimpleModeFull), tr("Cannot add root"), PromptIcon::Warning);
                    return;
                }
                // Runs its file checks and prompts only after every refusal above has passed.
                if (!MayAddRoot(root)) return;
                // Asked again of the live user: a session or remote administration may
                // have added a root since.
                const std::optional<UsersVerdict> verdict =
                    UpdateSelectedUser([name = root.name, path = root.path](CProfileRecord& live) {
                        if (CVirtualDirectory existing; live.GetDirectory(name, existing))
                            return UsersVerdict::Refused(UsersVerdict::Refusal::NameTaken);
                        if (live.HasSimpleDirectories() && !live.GetDirectories().empty())
                            return UsersVerdict::Refused(UsersVerdict::Refusal::Declined);
                        // Its problem, or none when the user has as many roots as it can.
                        if (!live.AddDirectory(name, path, 0))
                            return UsersVerdict::Refused(UsersVerdict::Refusal::BadValue,
                                                         CVirtualDirectory(name, path, 0).Problem(),
                                                         name);
                        return UsersVerdict::Written();
                    });
                // These three outcomes end the add with no box here.
                if (!verdict || verdict->outcome == UsersVerdict::Outcome::NotWritten ||
                    verdict->IsRefused(UsersVerdict::Refusal::UnknownUser))
                    return;
                if (verdict->IsRefused(UsersVerdict::Refusal::NameTaken) ||
                    verdict->IsRefused(UsersVerdict::Refusal::Declined)) {
                    const bool taken = verdict->IsRefused(UsersVerdict::Refusal::NameTaken);
                    Box(taken ? tr(kSameNameInRoot) : tr(kSimpleModeFull),
                        taken ? tr("Rename Error") : tr("Cannot add root"), PromptIcon::Warning);
                    return;
                }
                // The tree shows only roots the user has: a refused root gets no item.
                if (!verdict->IsWritten()) {
                    // An empty reason means the user is at its root limit; otherwise the refusal's
                    // own text is shown.
                    Box(verdict->reason.empty()
                            ? tr(kTooManyRoots).arg(CProfileRecord::kMaxDirectories)
                            : QString::fromStdString(verdict->reason),
                        tr("Cannot add root"), PromptIcon::Warning);
                    return;
                }
                // The item is added only after the write; making it current selects the new root
                // in the tree.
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
    // The error_code overload does not throw. An unreadable or missing path gives a status that
    // neither is_directory nor exists accepts, so it reaches the "does not exist" question.
    const std::filesystem::file_status status = std::filesystem::status(root.path, error);
    if (std::filesystem::is_directory(status)) return true;
    const QString path = QString::fromStdString(root.path);
    // A file asks Yes/No with No as the default; proceeding needs Yes.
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
    // Nothing happens for no item, the tree's root item, or a user that can no longer be read.
    if (!item || item == DirectoryRoot() || !ReadSelectedUser()) return;
    if (Box(tr("Are you sure you want to delete the selected virtual directory?"),
            tr("Delete Virtual Directory Confirmation"), PromptIcon::None,
            PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    const std::string name = NameOf(item);
    // Refused (said in a box): the root stays, as the users file keeps it.
    if (!ChangeSelectedUser([name](CProfileRecord& user) { user.RemoveDirectory(name); })) return;
    // The root item is re-shown or made current before the item is deleted, so the list stops
    // showing the deleted root and the tree's current item never points to a deleted item.
    QTreeWidgetItem* root = DirectoryRoot();
    if (m_directoryTree->currentItem() == root)
        OnDirectorySelChanged(root);  // the list still shows the root that goes
    else
        m_directoryTree->setCurrentItem(root);
    delete item;
}

// Returns true only when the live user's record was written. oldName is taken by value so the
// lambda holds its own copy.
bool CConfigUserDlg::EndDirectoryRename(std::string oldName, const std::optional<QString>& text) {
    bool renamed = false;
    Guarded("An error occured while attempting to rename a directory", "Error renaming directory",
            [&] {
                // A missing text, such as an edit with no result, counts as an invalid name.
                if (!text || !IsValidRootName(text->toStdString())) {
                    Box(tr("Invalid directory name"), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                const std::string newName = text->toStdString();
                // Checked with an empty path, so only the name's own problems show.
                if (const std::string problem = CVirtualDirectory(newName, "", 0).Problem();
                    !problem.empty()) {
                    Box(QString::fromStdString(problem), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                if (FindChildNamed(DirectoryRoot(), newName) != nullptr) {
                    Box(tr(kSameNameInRoot), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                const std::optional<UsersVerdict> verdict =
                    UpdateSelectedUser([oldName, newName](CProfileRecord& user) {
                        CVirtualDirectory directory;
                        // Gone meanwhile: nothing to rename, and nothing to say.
                        if (!user.GetDirectory(oldName, directory))
                            return UsersVerdict::Refused(UsersVerdict::Refusal::Declined);
                        // The live check catches a name added since the tree check above.
                        if (CVirtualDirectory other; user.GetDirectory(newName, other))
                            return UsersVerdict::Refused(UsersVerdict::Refusal::NameTaken);
                        directory.SetName(newName);
                        // The rename removes under the old name and stores under the new one.
                        user.RemoveDirectory(oldName);
                        user.SetDirectory(directory);
                        return UsersVerdict::Written();
                    });
                // Both no verdict and a Declined refusal end the rename silently.
                if (!verdict) return;
                if (verdict->IsRefused(UsersVerdict::Refusal::NameTaken)) {
                    Box(tr(kSameNameInRoot), tr("Rename Error"), PromptIcon::Warning);
                    return;
                }
                if (verdict->IsRefused(UsersVerdict::Refusal::BadValue))
                    Box(EditFailureText(*verdict), tr("Unable to change user"), PromptIcon::Error);
                if (!verdict->IsWritten()) return;
                renamed = true;
                // The tree item, the list row and the selected-name label all follow the new name,
                // the label taking the typed text as is.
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
    // A row whose name has no tree item is ignored.
    QTreeWidgetItem* item = FindChildNamed(DirectoryRoot(), m_roots->NameAt(row));
    if (!item) return;
    DirectoryRoot()->setExpanded(true);
    m_directoryTree->setCurrentItem(item);
}

void CConfigUserDlg::SortDirectoryList() {
    // Refills from a fresh read of the user; in permissions mode nothing changes.
    if (const std::optional<CProfileRecord> user = ReadSelectedUser();
        user && m_listMode == ListMode::Directories)
        ShowDirectories(*user);
}
