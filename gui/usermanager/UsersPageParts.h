#pragma once
// What the two source files of the "Users" page share: the image list's indexes, the
// permission rows, the tree items and the list columns' room.

#include <QIcon>
#include <QString>
#include <QTreeWidgetItem>
#include <cstdint>
#include <string>

#include "gui/controls/CustomListCtrl.h"
#include "server/users/VirtualDirectory.h"

namespace UsersPage {

// The image list: indexes 0 to 4.
constexpr int kUserImage = 0;
constexpr int kFolderImage = 1;
constexpr int kCheckImage = 2;
constexpr int kUsersRootImage = 3;
constexpr int kTextImage = 4;
constexpr int kImageIds[] = {315, 237, 282, 315, 311};
// The image of that index.
QIcon PageImage(int image);

// The rows of the permissions mode, in order, and the letters of the directories mode.
struct PermissionRow {
    const char* label;
    uint32_t bit;
    char letter;
};
constexpr PermissionRow kPermissionRows[] = {
    {QT_TRANSLATE_NOOP("CConfigUserDlg", "Download"), DirectoryPermission::Download, 'D'},
    {QT_TRANSLATE_NOOP("CConfigUserDlg", "Upload"), DirectoryPermission::Upload, 'U'},
    {QT_TRANSLATE_NOOP("CConfigUserDlg", "Rename"), DirectoryPermission::Rename, 'R'},
    {QT_TRANSLATE_NOOP("CConfigUserDlg", "Delete"), DirectoryPermission::Delete, 'X'},
    {QT_TRANSLATE_NOOP("CConfigUserDlg", "Create Directory"), DirectoryPermission::CreateDirectory,
     'C'},
    {QT_TRANSLATE_NOOP("CConfigUserDlg", "Display Hidden"), DirectoryPermission::DisplayHidden,
     'S'},
};
// The bits the permission rows show; any other bit of a root is kept as it is.
constexpr uint32_t kShownPermissions = DirectoryPermission::All;

inline QString TrueFalse(bool value) {
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

// The width a list's columns share: its client width less the vertical scroll bar.
int ColumnSpace(const CCustomListCtrl* list);

// Tree items ordered as the administrator reads names: letter case aside. A root item
// ("Users", "/") is never renamed; the items below it stand for a user or a virtual root and
// keep its name as the engine spells it, which the page finds it by.
class CNameItem : public QTreeWidgetItem {
public:
    CNameItem(QTreeWidget* tree, const QString& text, const QIcon& icon);
    CNameItem(QTreeWidgetItem* parent, std::string name, const QIcon& icon);

    // The name of the user or root; empty for a root item.
    const std::string& Name() const { return m_name; }
    void SetName(std::string name);

    bool operator<(const QTreeWidgetItem& other) const override;

private:
    std::string m_name;
};

// The name of an item of the page's trees.
const std::string& NameOf(const QTreeWidgetItem* item);

}  // namespace UsersPage
