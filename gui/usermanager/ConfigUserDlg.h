#pragma once
// The "Users" page of the User Manager (dialog 231): the accounts of the users file, their
// properties, virtual roots and permissions.
//
// The page works on the live users through the server's operations: every change is one
// UpdateUser (or CreateUser, RenameUser, DeleteUser) made after any box or popup has closed,
// and it touches only the edited field, so login counts and what sessions or remote
// administration change meanwhile are never written over. The page keeps no copy; closing
// the frame in any way undoes nothing, and loses nothing: a permission box is stored at its
// click too (the frame has no Cancel to drop it with).

#include <QPoint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "gui/framework/EmbeddedDlg.h"
#include "gui/framework/Prompts.h"
#include "server/core/Server.h"
#include "server/users/UsersVerdict.h"

class CCustomListCtrl;
class CLabelEditDelegate;
class CPermissionListModel;
class CRootListModel;
class CUserPropertiesModel;
struct RootFromPath;
class QAbstractItemView;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CConfigUserDlg : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 231;
    static constexpr int kUsersTreeId = 230;
    static constexpr int kDirectoryTreeId = 231;
    static constexpr int kPropertyListId = 1019;
    static constexpr int kDirectoryListId = 1064;
    static constexpr int kPathEditId = 1020;
    static constexpr int kBrowseId = 1060;
    static constexpr int kAddRootId = 1061;
    static constexpr int kDeleteRootId = 1063;
    static constexpr int kNewUserId = 1021;
    static constexpr int kDeleteUserId = 1022;
    static constexpr int kCloneUserId = 1023;
    static constexpr int kRootGroupId = 1068;
    static constexpr int kDirectoryTextId = 228;

    // Commands of the context menu (menu resource 240).
    static constexpr int kMenuNew = 32804;
    static constexpr int kMenuClone = 258;
    static constexpr int kMenuRename = 253;
    static constexpr int kMenuDelete = 32800;
    static constexpr int kMenuSort = 32803;
    static constexpr int kMenuProperties = 32799;

    // Shows menu at a global position and returns the command chosen (null: none). Tests
    // put their own in place.
    using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& globalPosition)>;

    CConfigUserDlg(CServer& server, QWidget* parent = nullptr);
    ~CConfigUserDlg() override;

    void OnInitDialog() override;
    // Takes a name being typed; never refuses.
    int OnOK() override;
    // Drops a name being typed.
    int OnCancel() override;

    // The commands, as the buttons and the context menu run them.
    void OnNewUser();
    void OnCloneUser();
    void DeleteUser(QTreeWidgetItem* item);
    void OnAddToRoot();
    void DeleteDirectory(QTreeWidgetItem* item);
    void EditProperty(int row);
    // The context menu of the control with that id at pos (in its viewport's coordinates).
    void OnContextMenu(int controlId, const QPoint& pos);
    void SetMenuRunner(MenuRunner runner) { m_runMenu = std::move(runner); }

    // The rows of the property list and of the directory list's two modes.
    CUserPropertiesModel* Properties() const { return m_properties; }
    CRootListModel* Roots() const { return m_roots; }
    CPermissionListModel* Permissions() const { return m_permissions; }
    // The label editors of the users tree, the directory tree and the directory list.
    CLabelEditDelegate* UserLabels() const { return m_userLabels; }
    CLabelEditDelegate* DirectoryLabels() const { return m_directoryLabels; }
    CLabelEditDelegate* ListLabels() const { return m_listLabels; }

protected:
    // Space on a row of the lists toggles its check box, Enter (and F2 on the property
    // list) does what a double click on the row does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class ListMode { None, Directories, Permissions };

    void BuildControls();
    void ConnectControls();

    // Selection changes of the two trees.
    void OnUserSelChanged(QTreeWidgetItem* current);
    void OnDirectorySelChanged(QTreeWidgetItem* current);
    // Ends any name being typed in a tree or the list as Enter would.
    void CommitOpenEdits();
    // The check-box cell of row: column when it is one, else the row's first; -1 if none.
    static int CheckCellOf(const CCustomListCtrl* list, int row, int column);

    void ShowDirectories(const CProfileRecord& user);
    void ShowPermissions(const CVirtualDirectory& directory);
    // The directory list in mode, when it is not in it already: its rows and columns.
    void SetListColumns(ListMode mode);
    void ShowListMode(ListMode mode);
    // The root list's columns for the roots it shows: no path cut off.
    void FitRootColumns();
    void ClearDirectoryList();
    // The root group's caption and the root button's text for user.
    void ShowUserTexts(const CProfileRecord* user);
    void ClearDirectoryViews();

    void OnPropertyCheck(int row, int column);
    void OnPermissionCheck(int row, int column);
    void OnDirectoryListDoubleClick(int row);
    void NewUser(const CProfileRecord* source);
    void EditPassword();
    void EditMaxLogins();

    // The context menu's steps: menu 240 over view at pos with the commands grayed, the
    // command chosen (0: none); what it does on each of the four controls; and the commands
    // the trees share.
    int RunMenu(QAbstractItemView* view, const QPoint& pos, std::initializer_list<int> grayed);
    void OnPropertyListMenu(const QPoint& pos);
    void OnDirectoryListMenu(const QPoint& pos);
    void OnUsersTreeMenu(const QPoint& pos);
    void OnDirectoryTreeMenu(const QPoint& pos);
    // Selects item, shows it and opens the editor on its name.
    static void StartRename(QTreeWidget* tree, CLabelEditDelegate* labels, QTreeWidgetItem* item);
    // Selects root (nothing when null) and sorts its children.
    static void SortChildren(QTreeWidget* tree, QTreeWidgetItem* root);

    bool BeginUserRename(QTreeWidgetItem* item);
    void EndUserRename(QTreeWidgetItem* item, const std::optional<QString>& text);
    // Renames the root named oldName (a copy: the item that names it changes meanwhile);
    // true when it was renamed.
    bool EndDirectoryRename(std::string oldName, const std::optional<QString>& text);

    // One UpdateUser of the selected user. change runs on the users file's thread, perhaps
    // after the end of the run ended this wait: it owns what it uses (captures by value) and
    // answers by its verdict. An unknown user and a change not written are shown in a box;
    // the verdict is returned for the caller to show its own refusals (none when the run
    // ended first).
    std::optional<UsersVerdict> UpdateSelectedUser(CServer::UserChange change);
    // UpdateSelectedUser with an edit that always applies (owning what it uses); any refusal
    // is shown. True when it was written.
    bool ChangeSelectedUser(std::function<void(CProfileRecord&)> edit);
    // What a box says of a change that was not made; for one that could not be written, that
    // the users stay as the file holds them.
    static QString EditFailureText(const UsersVerdict& verdict);
    // The selected user as the engine holds it now.
    std::optional<CProfileRecord> ReadSelectedUser() const;
    void RefreshProperties();

    // Whether root may be added: false after a box when its text is refused, or when its
    // folder does not exist and the administrator does not want it all the same.
    bool MayAddRoot(const RootFromPath& root);
    QTreeWidgetItem* UsersRoot() const;
    QTreeWidgetItem* DirectoryRoot() const;
    // The child of parent that has name, in any letter case; null when none has.
    static QTreeWidgetItem* FindChildNamed(const QTreeWidgetItem* parent, const std::string& name);
    void SortDirectoryList();

    PromptAnswer Box(const QString& text, const QString& caption, PromptIcon icon,
                     PromptButtons buttons = PromptButtons::Ok);
    // Runs action; an exception shows text under caption.
    template <class Action>
    void Guarded(const char* text, const char* caption, Action action) {
        try {
            action();
        } catch (const std::exception&) {
            Box(tr(text), tr(caption), PromptIcon::Error);
        }
    }

    CServer& m_server;
    QTreeWidget* m_usersTree = nullptr;
    QTreeWidget* m_directoryTree = nullptr;
    CUserPropertiesModel* m_properties = nullptr;
    CRootListModel* m_roots = nullptr;
    CPermissionListModel* m_permissions = nullptr;
    CCustomListCtrl* m_propertyList = nullptr;
    CCustomListCtrl* m_directoryList = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_rootButton = nullptr;
    QGroupBox* m_rootGroup = nullptr;
    QLabel* m_directoryText = nullptr;
    CLabelEditDelegate* m_userLabels = nullptr;
    CLabelEditDelegate* m_directoryLabels = nullptr;
    CLabelEditDelegate* m_listLabels = nullptr;
    MenuRunner m_runMenu;

    std::string m_userName;       // the user shown, as the engine names it; empty: none
    std::string m_directoryName;  // the directory shown in the list: "/" or a root's name
    ListMode m_listMode = ListMode::None;
    bool m_rebuilding = false;  // selection signals of a rebuild are not the administrator's
};
