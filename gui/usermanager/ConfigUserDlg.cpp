/*
 * Runs the user-accounts page: a users tree, the selected user's property list, and for that user
 * a directory tree plus a list that ShowDirectories fills for the root and ShowPermissions fills
 * for one directory. Selecting a user rereads its profile from CServer and rebuilds the directory
 * views. Every edit goes through ChangeSelectedUser or the create, delete and rename calls, each
 * awaited with AwaitResult and answered by a UsersVerdict that decides whether the tree changes
 * and which message shows. m_userName and m_directoryName record what is shown, and m_rebuilding
 * silences the selection handlers while the trees are rebuilt.
 */
#include "ConfigUserDlg.h"

#include <QAction>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <optional>

#include "LabelEditDelegate.h"
#include "PermissionListModel.h"
#include "RootListModel.h"
#include "UserPropertiesModel.h"
#include "UsersPageParts.h"
#include "foundation/NameCompare.h"
#include "gui/certificates/PropertyDlg.h"
#include "gui/controls/CustomListCtrl.h"
#include "gui/controls/LabelTipDelegate.h"
#include "gui/framework/AwaitResult.h"
#include "gui/framework/DialogUnits.h"
#include "gui/framework/GuiResources.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/Pickers.h"

namespace {

constexpr int kValueColumnWidth = 80;
// The largest limit ParseLoginLimit accepts and the validation message quotes.
constexpr int kMaxLoginLimit = CProfileRecord::kMaxMaxLogins;

const char kSimpleModeQuestion[] =
    "If you switch to Simple directory mode, you will only be able to assign 1 virtual\n"
    "directory. The assigned directory will become the root directory.\n\n Are you sure you "
    "want to enable Simple mode?";

// A user whose password is the empty one: nobody can log in with it.
bool HasNoPassword(const CProfileRecord& user) {
    // Compares the user's digest with the one ComputeSha1 gives for the empty string. When that
    // digest cannot be computed, the user counts as having a password.
    const auto empty = ComputeSha1("");
    return empty && DigestsEqual(*empty, user.GetPasswordDigest());
}

// A limit of simultaneous logins as typed: 0 to the largest the users file holds.
std::optional<int> ParseLoginLimit(const QString& typed) {
    const QString text = typed.trimmed();
    // At most 5 characters, all digits, so toInt cannot overflow before the kMaxLoginLimit check.
    // For example, " 00042 " trims to "00042" and gives 42, while "+5", "1 2" and "123456" are
    // rejected.
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int value = text.toInt();
    if (value > kMaxLoginLimit) return std::nullopt;
    return value;
}

// Builds a one-column tree with no header. Editing never starts from clicks, only from code
// through CLabelEditDelegate, and right clicks emit customContextMenuRequested for OnContextMenu.
QTreeWidget* MakeTree(QWidget* page, int id) {
    auto* tree = new QTreeWidget(page);
    tree->setObjectName(QStringLiteral("c%1").arg(id));
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setIconSize(QSize(16, 16));
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // A name cut off at the tree's edge shows whole in its tip.
    tree->setItemDelegate(new CLabelTipDelegate(tree));
    return tree;
}

// The property list and the directory list share this setup: a shaded first column, a custom
// context menu, and long texts cut with an ellipsis at the right.
CCustomListCtrl* MakeList(QWidget* page, int id, QAbstractItemModel* rows) {
    auto* list = new CCustomListCtrl(rows, page);
    list->setObjectName(QStringLiteral("c%1").arg(id));
    list->SetShadedFirstColumn(true);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setTextElideMode(Qt::ElideRight);
    return list;
}

}  // namespace

namespace UsersPage {

QIcon PageImage(int image) { return LoadIconResource(kImageIds[image]); }

// The width left for columns: the list's width less both frames and a vertical scroll bar's width,
// whether or not a scroll bar is showing.
int ColumnSpace(const CCustomListCtrl* list) {
    return list->width() - 2 * list->frameWidth() -
           list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

CNameItem::CNameItem(QTreeWidget* tree, const QString& text, const QIcon& icon)
    : QTreeWidgetItem(tree, {text}) {
    setIcon(0, icon);
}

CNameItem::CNameItem(QTreeWidgetItem* parent, std::string name, const QIcon& icon)
    : QTreeWidgetItem(parent) {
    SetName(std::move(name));
    setIcon(0, icon);
    setFlags(flags() | Qt::ItemIsEditable);
}

void CNameItem::SetName(std::string name) {
    m_name = std::move(name);
    setText(0, QString::fromStdString(m_name));
}

// Sorts ignoring case and breaks ties by exact comparison, so "Bob" and "bob" keep a fixed order:
// "Bob" comes first, because 'B' sorts before 'b'.
bool CNameItem::operator<(const QTreeWidgetItem& other) const {
    const int folded = QString::compare(text(0), other.text(0), Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : text(0) < other.text(0);
}

const std::string& NameOf(const QTreeWidgetItem* item) {
    // The cast relies on every item in both trees being a CNameItem.
    return static_cast<const CNameItem*>(item)->Name();
}

}  // namespace UsersPage

using namespace UsersPage;

CConfigUserDlg::CConfigUserDlg(CServer& server, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_server(server) {
    // m_runMenu is a replaceable hook. By default it runs the menu modally at the global position
    // and returns the chosen action, or null.
    m_runMenu = [](QMenu& menu, const QPoint& position) { return menu.exec(position); };
    BuildControls();
}

CConfigUserDlg::~CConfigUserDlg() = default;

void CConfigUserDlg::BuildControls() {
    const QFont font = this->font();
    const auto place = [&](QWidget* widget, const QRect& dialogUnits) {
        widget->setGeometry(DialogUnitsToPixels(font, dialogUnits));
    };
    // All geometry is in dialog units converted with the page's font, so the layout scales with
    // that font; the whole page is 356 by 302 units.
    setFixedSize(DialogUnitsToPixels(font, QRect(0, 0, 356, 302)).size());

    auto* accounts = new QGroupBox(tr("Vintrell User Accounts"), this);
    place(accounts, QRect(2, 0, 348, 298));
    m_usersTree = MakeTree(this, kUsersTreeId);
    place(m_usersTree, QRect(10, 12, 112, 112));
    m_properties = new CUserPropertiesModel;
    m_propertyList = MakeList(this, kPropertyListId, m_properties);
    place(m_propertyList, QRect(128, 12, 214, 112));
    const auto button = [&](int id, const QString& text, const QRect& dialogUnits) {
        auto* pushButton = new QPushButton(text, this);
        pushButton->setObjectName(QStringLiteral("c%1").arg(id));
        place(pushButton, dialogUnits);
        return pushButton;
    };
    button(kNewUserId, tr("&New"), QRect(10, 128, 50, 14));
    button(kDeleteUserId, tr("&Delete"), QRect(64, 128, 50, 14));
    button(kCloneUserId, tr("&Clone"), QRect(118, 128, 50, 14));

    m_rootGroup = new QGroupBox(tr("Virtual Root Directory for : "), this);
    m_rootGroup->setObjectName(QStringLiteral("c%1").arg(kRootGroupId));
    place(m_rootGroup, QRect(10, 148, 332, 144));
    button(kBrowseId, tr("..."), QRect(18, 161, 18, 14));
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setObjectName(QStringLiteral("c%1").arg(kPathEditId));
    place(m_pathEdit, QRect(40, 161, 222, 14));
    m_rootButton = button(kAddRootId, tr("Add &to Root"), QRect(266, 161, 68, 14));
    m_directoryTree = MakeTree(this, kDirectoryTreeId);
    place(m_directoryTree, QRect(18, 180, 96, 88));
    button(kDeleteRootId, tr("Delete"), QRect(18, 272, 50, 14));
    m_directoryText = new QLabel(this);
    m_directoryText->setObjectName(QStringLiteral("c%1").arg(kDirectoryTextId));
    m_directoryText->setTextFormat(Qt::PlainText);
    place(m_directoryText, QRect(120, 180, 214, 9));
    m_permissions = new CPermissionListModel;
    m_directoryList = MakeList(this, kDirectoryListId, m_permissions);
    m_roots = new CRootListModel(m_directoryList);
    place(m_directoryList, QRect(120, 191, 214, 95));
}

void CConfigUserDlg::OnInitDialog() {
    const int space = ColumnSpace(m_propertyList);
    // The value column is fixed at kValueColumnWidth pixels, and the property column takes the
    // rest of ColumnSpace.
    m_propertyList->setColumnWidth(CPropertyListModel::kProperty, space - kValueColumnWidth);
    m_propertyList->setColumnWidth(CPropertyListModel::kValue, kValueColumnWidth);
    ShowListMode(ListMode::None);

    // Each delegate calls back when an edit ends, with the typed text or no text. A missing text
    // makes the rename handlers do nothing.
    m_userLabels = new CLabelEditDelegate(m_usersTree, [this](const QPersistentModelIndex& index,
                                                              const std::optional<QString>& text) {
        EndUserRename(m_usersTree->itemFromIndex(index), text);
    });
    m_directoryLabels = new CLabelEditDelegate(
        m_directoryTree,
        [this](const QPersistentModelIndex& index, const std::optional<QString>& text) {
            if (QTreeWidgetItem* item = m_directoryTree->itemFromIndex(index))
                EndDirectoryRename(NameOf(item), text);
        });
    m_listLabels = new CLabelEditDelegate(
        m_directoryList,
        [this](const QPersistentModelIndex& index, const std::optional<QString>& text) {
            // Edits in the directory list rename only in Directories mode, where m_roots maps the
            // row to the directory's name.
            if (index.isValid() && m_listMode == ListMode::Directories)
                EndDirectoryRename(m_roots->NameAt(index.row()), text);
        });
    // Key presses on both lists reach eventFilter before the lists see them.
    for (QWidget* list :
         {static_cast<QWidget*>(m_propertyList), static_cast<QWidget*>(m_directoryList)})
        list->installEventFilter(this);

    auto* root = new CNameItem(m_usersTree, tr("Users"), PageImage(kUsersRootImage));
    std::list<std::string> names;
    m_server.GetUserList(names);
    // Names are moved into the new items, and the children are sorted once after all of them are
    // added.
    for (std::string& name : names) new CNameItem(root, std::move(name), PageImage(kUserImage));
    root->sortChildren(0, Qt::AscendingOrder);
    root->setExpanded(true);
    ConnectControls();
}

void CConfigUserDlg::ConnectControls() {
    const auto onClick = [this](int id, auto handler) {
        auto* button = qobject_cast<QPushButton*>(Control(id));
        // Each button handler runs after CommitOpenEdits, so it sees names that were still being
        // typed.
        connect(button, &QPushButton::clicked, this, [this, handler] {
            // A button pressed while a name is typed takes the name first.
            CommitOpenEdits();
            handler();
        });
    };
    onClick(kNewUserId, [this] { OnNewUser(); });
    onClick(kCloneUserId, [this] { OnCloneUser(); });
    onClick(kDeleteUserId, [this] { DeleteUser(m_usersTree->currentItem()); });
    onClick(kAddRootId, [this] { OnAddToRoot(); });
    onClick(kDeleteRootId, [this] { DeleteDirectory(m_directoryTree->currentItem()); });
    onClick(kBrowseId, [this] {
        std::string folder = m_pathEdit->text().toStdString();
        if (BrowseForFolder(folder, tr("Select the user's root directory"), this))
            m_pathEdit->setText(QString::fromStdString(folder));
    });
    connect(m_usersTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { OnUserSelChanged(current); });
    connect(m_directoryTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { OnDirectorySelChanged(current); });
    connect(m_propertyList, &CCustomListCtrl::checkBoxClicked, this,
            [this](int row, int column) { OnPropertyCheck(row, column); });
    connect(m_directoryList, &CCustomListCtrl::checkBoxClicked, this,
            [this](int row, int column) { OnPermissionCheck(row, column); });
    connect(m_propertyList, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { EditProperty(index.row()); });
    connect(m_directoryList, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OnDirectoryListDoubleClick(index.row()); });
    for (QWidget* widget : std::initializer_list<QWidget*>{m_usersTree, m_directoryTree,
                                                           m_propertyList, m_directoryList}) {
        // The object name "c%1" without its first character gives back the control id, so "c1037"
        // yields 1037 for OnContextMenu's switch.
        const int id = widget->objectName().mid(1).toInt();
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, id](const QPoint& pos) { OnContextMenu(id, pos); });
    }
}

int CConfigUserDlg::OnOK() {
    // A name still being typed is committed before the page is accepted.
    CommitOpenEdits();
    return CEmbeddedDlg::OnOK();
}

int CConfigUserDlg::OnCancel() {
    // Cancel drops open edits instead of committing them. Null delegates are skipped, because they
    // are only created in OnInitDialog.
    for (CLabelEditDelegate* labels : {m_userLabels, m_directoryLabels, m_listLabels})
        if (labels) labels->DropOpenEdit();
    return CEmbeddedDlg::OnCancel();
}

void CConfigUserDlg::CommitOpenEdits() {
    for (CLabelEditDelegate* labels : {m_userLabels, m_directoryLabels, m_listLabels})
        if (labels) labels->CommitOpenEdit();
}

bool CConfigUserDlg::eventFilter(QObject* watched, QEvent* event) {
    // Other events, and events of other watched objects, go to the base filter. Only the two
    // lists' key presses are handled below.
    if (event->type() != QEvent::KeyPress ||
        (watched != m_propertyList && watched != m_directoryList))
        return CEmbeddedDlg::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only unmodified keys (the keypad allowed) are handled. Returning false lets the list handle
    // any other key itself.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* list = static_cast<CCustomListCtrl*>(watched);
    const int row = list->currentIndex().row();
    // With no current row the list keeps the key.
    if (row < 0) return false;
    switch (key->key()) {
        case Qt::Key_Space: {
            // As a click on the check box of the focused row does.
            const int column = CheckCellOf(list, row, list->currentIndex().column());
            if (column < 0) return false;
            list->ToggleCheckBox(row, column);
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // As a double click on the row does.
            if (list == m_propertyList)
                EditProperty(row);
            else
                OnDirectoryListDoubleClick(row);
            return true;
        case Qt::Key_F2:
            // The directory list renames the row's folder, whatever cell has the focus.
            if (list != m_propertyList) return m_listLabels->Edit(list->currentIndex());
            EditProperty(row);
            return true;
        default: return false;
    }
}

// Prefers the focused cell. Otherwise it takes the first check box in the row from left to right,
// or returns -1 when the row has none.
int CConfigUserDlg::CheckCellOf(const CCustomListCtrl* list, int row, int column) {
    if (list->GetCellKind(row, column) == CellKind::CheckBox) return column;
    for (int cell = 0; cell < list->GetColumnCount(); ++cell)
        if (list->GetCellKind(row, cell) == CellKind::CheckBox) return cell;
    return -1;
}

// --- Selection.

void CConfigUserDlg::OnUserSelChanged(QTreeWidgetItem* current) {
    // Rebuilding the trees fires currentItemChanged, and those calls are ignored here.
    if (m_rebuilding) return;
    // A name being typed belongs to the user shown until now.
    CommitOpenEdits();
    // Everything shown for the previous user goes before the new one is read. A user that cannot
    // be read, or the root, leaves the page empty with m_userName empty.
    ClearDirectoryViews();
    m_properties->Clear();
    m_userName.clear();
    ShowUserTexts(nullptr);
    if (!current || current == UsersRoot()) return;
    CProfileRecord user;
    if (!m_server.GetUserInformation(NameOf(current), user)) return;
    m_userName = user.GetName();
    m_properties->Show(user);
    ShowUserTexts(&user);

    // The directory tree is rebuilt silently. The root is then made current with m_rebuilding
    // false, so OnDirectorySelChanged fills the list for "/".
    m_rebuilding = true;
    auto* root = new CNameItem(m_directoryTree, QStringLiteral("/"), PageImage(kFolderImage));
    for (const CVirtualDirectory& directory : user.GetDirectories())
        new CNameItem(root, directory.GetName(), PageImage(kFolderImage));
    root->sortChildren(0, Qt::AscendingOrder);
    m_rebuilding = false;
    root->setExpanded(true);
    m_directoryTree->setCurrentItem(root);
}

void CConfigUserDlg::OnDirectorySelChanged(QTreeWidgetItem* current) {
    if (m_rebuilding) return;
    CommitOpenEdits();
    m_directoryName.clear();
    // A null item (a cleared tree) only empties m_directoryName and leaves the list and texts to
    // ClearDirectoryViews.
    if (!current) return;
    ClearDirectoryList();
    m_directoryText->setText(current->text(0));
    m_pathEdit->clear();
    const std::optional<CProfileRecord> user = ReadSelectedUser();
    if (!user) return;
    // The root shows the user's directories and records "/" as m_directoryName. Any other item
    // shows its directory's permissions, found by name.
    if (current == DirectoryRoot()) {
        m_directoryName = "/";
        ShowDirectories(*user);
        return;
    }
    CVirtualDirectory directory;
    // A directory the profile no longer has leaves the list empty and m_directoryName empty.
    if (!user->GetDirectory(NameOf(current), directory)) return;
    m_directoryName = NameOf(current);
    ShowPermissions(directory);
}

void CConfigUserDlg::ClearDirectoryViews() {
    // Clearing the tree fires currentItemChanged, which m_rebuilding keeps away from
    // OnDirectorySelChanged.
    m_rebuilding = true;
    m_directoryTree->clear();
    m_rebuilding = false;
    ClearDirectoryList();
    m_directoryName.clear();
    m_directoryText->clear();
    m_pathEdit->clear();
}

void CConfigUserDlg::ShowUserTexts(const CProfileRecord* user) {
    // Simple mode changes the button and caption wording. With no user, the caption ends after its
    // colon.
    const bool simple = user && user->HasSimpleDirectories();
    m_rootButton->setText(simple ? tr("Assign R&oot") : tr("Add &to Root"));
    const QString caption =
        simple ? tr("Root Directory for : ") : tr("Virtual Root Directory for : ");
    m_rootGroup->setTitle(caption + (user ? QString::fromStdString(user->GetName()) : QString()));
}

// --- Properties.

void CConfigUserDlg::OnPropertyCheck(int row, int column) {
    // Only boxes in column 0 count, and only while a user is shown.
    if (column != 0 || m_userName.empty()) return;
    // The model already holds the clicked state. RefreshProperties at the end rereads the profile,
    // so a refused or declined change shows the stored state again.
    const bool on = m_properties->IsChecked(row);
    switch (row) {
        case CUserPropertiesModel::kAnonymousRow:
            ChangeSelectedUser([on](CProfileRecord& user) { user.SetAnonymous(on); });
            break;
        case CUserPropertiesModel::kSimpleRow:
            // Turning Simple mode off needs no question. Turning it on asks first, and any answer
            // but Yes leaves the user unchanged.
            if (!on || Box(tr(kSimpleModeQuestion), tr("Change to Simple mode?"),
                           PromptIcon::Warning, PromptButtons::YesNo) == PromptAnswer::Yes)
                ChangeSelectedUser([on](CProfileRecord& user) { user.SetSimpleDirectories(on); });
            break;
        case CUserPropertiesModel::kDisabledRow: {
            // A user without a password is enabled only when any password is accepted.
            const std::optional<CProfileRecord> user = ReadSelectedUser();
            // Enabling (on is false) is refused with a message for a non-anonymous user whose
            // password is empty.
            if (!on && user && !user->IsAnonymous() && HasNoPassword(*user)) {
                Box(tr("Please set a password for this user before enabling the account."),
                    tr("Password Required"), PromptIcon::Warning);
                break;
            }
            ChangeSelectedUser([on](CProfileRecord& changed) { changed.SetDisabled(on); });
            break;
        }
        default: break;
    }
    RefreshProperties();
}

void CConfigUserDlg::EditProperty(int row) {
    // Only the password and login-limit rows have editors; any other row does nothing.
    if (m_userName.empty()) return;
    if (row == CUserPropertiesModel::kPasswordRow) EditPassword();
    if (row == CUserPropertiesModel::kLoginsRow) EditMaxLogins();
}

void CConfigUserDlg::EditPassword() {
    CPropertyDlg popup(CPropertyDlg::kPasswordDialogId, this);
    popup.SetPasswordMode(true);
    // Any result but 1 leaves the password as it was.
    if (popup.DoModal(this) != 1) return;
    std::string password = popup.GetFirstText();
    ChangeSelectedUser([password](CProfileRecord& user) {
        // hadNone is read before SetPassword replaces the digest.
        const bool hadNone = HasNoPassword(user);
        user.SetPassword(password);
        // A new user stays disabled until it has a password.
        if (hadNone && !HasNoPassword(user)) user.SetDisabled(false);
    });
    // The local copy of the typed password is overwritten with zeros once the change is made.
    std::fill(password.begin(), password.end(), '\0');
    RefreshProperties();
}

void CConfigUserDlg::EditMaxLogins() {
    const std::optional<CProfileRecord> user = ReadSelectedUser();
    if (!user) return;
    CPropertyDlg popup(CPropertyDlg::kValueDialogId, this);
    // A value that is no limit keeps the popup open with what was typed.
    popup.SetValueCheck([](QWidget* owner, const std::string& typed) {
        if (ParseLoginLimit(QString::fromStdString(typed))) return true;
        GuiServices::Prompts().MessageBox(
            owner,
            tr("Simultaneous Logins must be a number from 0 to %1, or Unlimited.")
                .arg(kMaxLoginLimit),
            tr("Invalid Value"), PromptIcon::Warning, PromptButtons::Ok);
        return false;
    });
    // An existing limit fills both texts and picks the value choice. kNoLoginLimit shows
    // "Unlimited" and picks the unlimited choice.
    if (user->GetMaxLogins() != CProfileRecord::kNoLoginLimit) {
        const std::string number = std::to_string(user->GetMaxLogins());
        popup.SetSecondText(number);
        popup.SetFirstText(number);
        popup.SetRadioState(CPropertyDlg::kValue);
    } else {
        popup.SetSecondText(tr("Unlimited").toStdString());
        popup.SetRadioState(CPropertyDlg::kUnlimited);
    }
    if (popup.DoModal(this) != 1) return;
    // Any choice other than kValue stores kNoLoginLimit.
    int maxLogins = CProfileRecord::kNoLoginLimit;
    if (popup.GetRadioState() == CPropertyDlg::kValue) {
        const std::optional<int> typed =
            ParseLoginLimit(QString::fromStdString(popup.GetFirstText()));
        if (!typed) return;  // the popup's check let no such value through
        maxLogins = *typed;
    }
    ChangeSelectedUser([maxLogins](CProfileRecord& changed) { changed.SetMaxLogins(maxLogins); });
    RefreshProperties();
}

// --- Users.

void CConfigUserDlg::OnNewUser() { NewUser(nullptr); }

void CConfigUserDlg::OnCloneUser() {
    QTreeWidgetItem* item = m_usersTree->currentItem();
    // With no user selected, or with the root selected, Clone makes a blank new user as New does.
    if (!item || item == UsersRoot()) {
        NewUser(nullptr);
        return;
    }
    const std::string& name = NameOf(item);
    if (name.empty()) {
        Box(tr("Error retrieving user name from tree"), tr("Unable to clone user"),
            PromptIcon::Error);
        return;
    }
    CProfileRecord source;
    if (!m_server.GetUserInformation(name, source)) {
        Box(tr("Unable to find user profile"), tr("Unable to clone user"), PromptIcon::Error);
        return;
    }
    NewUser(&source);
}

void CConfigUserDlg::NewUser(const CProfileRecord* source) {
    Guarded("An error occured while attempting to add a new user", "Error adding user", [&] {
        QTreeWidgetItem* root = UsersRoot();
        std::string name;
        // Takes the first free NewUser<n>, comparing names ignoring case. With NewUser1 and
        // NewUser2 present, n = 3 gives NewUser3.
        for (int number = 1;; ++number) {
            name = "NewUser" + std::to_string(number);
            if (FindChildNamed(root, name) == nullptr) break;
        }
        // A clone copies the whole profile, then gets the new name, an empty password and the
        // disabled flag.
        CProfileRecord user = source ? *source : CProfileRecord();
        user.SetName(name);
        user.SetPassword("");
        // Nobody may log in as it (a clone of an anonymous user would let anyone in) until
        // the administrator gives it a password or enables it.
        user.SetDisabled(true);
        const std::optional<UsersVerdict> created = AwaitResult<UsersVerdict>(
            [&](auto done) { m_server.CreateUser(user, std::move(done)); });
        // The run ends: the tree is left as it is, whatever the writer decides.
        if (!created) return;
        // NameTaken shows its own message and any other unwritten result shows EditFailureText.
        // Only a written user gets an item.
        if (created->IsRefused(UsersVerdict::Refusal::NameTaken)) {
            Box(tr("The specified user already exists"), tr("Unable to add new user"),
                PromptIcon::Error);
            return;
        }
        if (!created->IsWritten()) {
            Box(EditFailureText(*created), tr("Unable to add new user"), PromptIcon::Error);
            return;
        }
        // The item is added under its NewUser name without resorting, then opened at once for
        // renaming.
        auto* item = new CNameItem(root, name, PageImage(kUserImage));
        root->setExpanded(true);
        StartRename(m_usersTree, m_userLabels, item);
    });
}

void CConfigUserDlg::DeleteUser(QTreeWidgetItem* item) {
    if (!item || item == UsersRoot()) return;
    // The name, for the selection may not be where the administrator thinks it is.
    if (Box(tr("Are you sure you want to delete the user \"%1\"?")
                .arg(QString::fromStdString(NameOf(item))),
            tr("Delete User Confirmation"), PromptIcon::None,
            PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    Guarded("An error occured while attempting to delete a user", "Error deleting user", [&] {
        const std::string name = NameOf(item);
        // The shown user is dropped first by making the root current. It stays dropped even when
        // the delete fails.
        if (item == m_usersTree->currentItem()) m_usersTree->setCurrentItem(UsersRoot());
        const std::optional<UsersVerdict> deleted = AwaitResult<UsersVerdict>(
            [&](auto done) { m_server.DeleteUser(name, std::move(done)); });
        if (!deleted) return;
        if (deleted->outcome == UsersVerdict::Outcome::NotWritten) {
            Box(EditFailureText(*deleted), tr("Error deleting user"), PromptIcon::Error);
            return;
        }
        // The tree item goes only after the verdict, so an unwritten delete keeps the user listed.
        delete item;
    });
}

bool CConfigUserDlg::BeginUserRename(QTreeWidgetItem* item) {
    // The root "Users" item can be neither renamed nor deleted by name.
    return item != nullptr && item != UsersRoot();
}

void CConfigUserDlg::EndUserRename(QTreeWidgetItem* item, const std::optional<QString>& text) {
    // A dropped edit (no text) or an empty name renames nothing.
    if (!BeginUserRename(item) || !text || text->isEmpty()) return;
    Guarded("An error occured while attempting to rename a user", "Error renaming user", [&] {
        const std::string oldName = NameOf(item);
        const std::string newName = text->toStdString();
        // NewNameProblem gives a message for a name that is not allowed, and an empty string
        // otherwise.
        if (const std::string problem = CProfileRecord::NewNameProblem(newName); !problem.empty()) {
            Box(QString::fromStdString(problem), tr("Rename Error"), PromptIcon::Warning);
            return;
        }
        // Any user of that name, the renamed one included: a change of letter case alone is
        // no rename.
        if (FindChildNamed(UsersRoot(), newName) != nullptr) return;
        const std::optional<UsersVerdict> renamed = AwaitResult<UsersVerdict>(
            [&](auto done) { m_server.RenameUser(oldName, newName, std::move(done)); });
        if (!renamed) return;
        // Only NotWritten is reported. Other refusals end the rename silently at the next line.
        if (renamed->outcome == UsersVerdict::Outcome::NotWritten)
            Box(EditFailureText(*renamed), tr("Error renaming user"), PromptIcon::Error);
        if (!renamed->IsWritten()) return;
        static_cast<CNameItem*>(item)->SetName(newName);
        // When the renamed user is the one shown, m_userName follows the new name and the group
        // caption is rebuilt from the renamed profile.
        if (NamesEqualIgnoringCase(m_userName, oldName)) {
            m_userName = newName;
            const std::optional<CProfileRecord> user = ReadSelectedUser();
            ShowUserTexts(user ? &*user : nullptr);
        }
    });
}

// --- Context menu.

void CConfigUserDlg::OnContextMenu(int controlId, const QPoint& pos) {
    // Typed names are committed before any menu opens, so the menu acts on the stored names.
    CommitOpenEdits();
    switch (controlId) {
        case kPropertyListId: OnPropertyListMenu(pos); break;
        case kDirectoryListId: OnDirectoryListMenu(pos); break;
        case kUsersTreeId: OnUsersTreeMenu(pos); break;
        case kDirectoryTreeId: OnDirectoryTreeMenu(pos); break;
        default: break;
    }
}

// Builds the shared menu of six entries, with every command in grayed shown disabled. Returns the
// chosen command, or 0 when the menu was dismissed.
int CConfigUserDlg::RunMenu(QAbstractItemView* view, const QPoint& pos,
                            std::initializer_list<int> grayed) {
    struct Entry {
        int command;
        const char* text;
        bool separatorBefore;
    };
    static const Entry entries[] = {
        {kMenuNew, QT_TR_NOOP("New"), false},
        {kMenuClone, QT_TR_NOOP("&Clone"), false},
        {kMenuRename, QT_TR_NOOP("&Rename"), false},
        {kMenuDelete, QT_TR_NOOP("Delete"), false},
        {kMenuSort, QT_TR_NOOP("&Sort"), true},
        {kMenuProperties, QT_TR_NOOP("&Properties"), true},
    };
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menu240"));
    for (const Entry& entry : entries) {
        if (entry.separatorBefore) menu.addSeparator();
        QAction* action = menu.addAction(tr(entry.text));
        action->setObjectName(QStringLiteral("c%1").arg(entry.command));
        // The command is carried in the action's data, so the result can be read back from
        // whatever action m_runMenu returns.
        action->setData(entry.command);
        action->setEnabled(std::find(grayed.begin(), grayed.end(), entry.command) == grayed.end());
    }
    // pos is in viewport coordinates, as item views report customContextMenuRequested, so it is
    // mapped from the viewport.
    const QAction* chosen = m_runMenu(menu, view->viewport()->mapToGlobal(pos));
    return chosen ? chosen->data().toInt() : 0;
}

void CConfigUserDlg::OnPropertyListMenu(const QPoint& pos) {
    const QModelIndex index = m_propertyList->indexAt(pos);
    // Only cells of the first column open a menu.
    if (!index.isValid() || index.column() != 0) return;
    // Every entry but Properties is grayed, so Properties is the only command this menu can
    // return.
    const int chosen =
        RunMenu(m_propertyList, pos, {kMenuNew, kMenuClone, kMenuDelete, kMenuSort, kMenuRename});
    if (chosen == kMenuProperties) EditProperty(index.row());
}

void CConfigUserDlg::OnDirectoryListMenu(const QPoint& pos) {
    const QModelIndex index = m_directoryList->indexAt(pos);
    if (!index.isValid() || index.column() != 0) return;
    const int chosen = RunMenu(m_directoryList, pos, {kMenuNew, kMenuClone, kMenuProperties});
    // A root's permissions have no command of their own.
    if (m_listMode != ListMode::Directories) return;
    switch (chosen) {
        case kMenuRename:
            m_directoryList->setFocus();
            m_listLabels->Edit(index);
            break;
        case kMenuDelete:
            // Finds the tree item by the row's name, so the same DeleteDirectory serves both
            // views.
            DeleteDirectory(FindChildNamed(DirectoryRoot(), m_roots->NameAt(index.row())));
            break;
        case kMenuSort:
            // Sort orders both the directory tree and the list.
            SortChildren(m_directoryTree, DirectoryRoot());
            SortDirectoryList();
            break;
        default: break;
    }
}

void CConfigUserDlg::OnUsersTreeMenu(const QPoint& pos) {
    QTreeWidgetItem* item = m_usersTree->itemAt(pos);
    if (!item) return;
    // Rename and Delete act on the clicked item, which may differ from the current one.
    switch (RunMenu(m_usersTree, pos, {kMenuProperties})) {
        case kMenuNew: OnNewUser(); break;
        case kMenuClone: OnCloneUser(); break;
        case kMenuRename: StartRename(m_usersTree, m_userLabels, item); break;
        case kMenuDelete: DeleteUser(item); break;
        case kMenuSort: SortChildren(m_usersTree, UsersRoot()); break;
        default: break;
    }
}

void CConfigUserDlg::OnDirectoryTreeMenu(const QPoint& pos) {
    QTreeWidgetItem* item = m_directoryTree->itemAt(pos);
    if (!item) return;
    // New, Clone and Properties are grayed, so only Rename, Delete and Sort reach the switch.
    switch (RunMenu(m_directoryTree, pos, {kMenuNew, kMenuClone, kMenuProperties})) {
        case kMenuRename: StartRename(m_directoryTree, m_directoryLabels, item); break;
        case kMenuDelete: DeleteDirectory(item); break;
        case kMenuSort: SortChildren(m_directoryTree, DirectoryRoot()); break;
        default: break;
    }
}

void CConfigUserDlg::StartRename(QTreeWidget* tree, CLabelEditDelegate* labels,
                                 QTreeWidgetItem* item) {
    // The item is made current and visible, and the tree gets focus, before the delegate opens its
    // editor.
    tree->setCurrentItem(item);
    tree->scrollToItem(item);
    tree->setFocus();
    labels->Edit(tree->indexFromItem(item));
}

void CConfigUserDlg::SortChildren(QTreeWidget* tree, QTreeWidgetItem* root) {
    if (!root) return;
    // A null root, as in a cleared tree, sorts nothing. Making the root current shows its own view
    // again, such as the root's directory list.
    tree->setCurrentItem(root);
    root->sortChildren(0, Qt::AscendingOrder);
}

// --- Helpers.

std::optional<UsersVerdict> CConfigUserDlg::UpdateSelectedUser(CServer::UserChange change) {
    // With no user shown nothing is asked and the result is empty, which ChangeSelectedUser
    // reports as false.
    if (m_userName.empty()) return std::nullopt;
    // A change still queued when the end of the run ended the wait is not made: nobody was
    // told of it. (It owns what it uses, so a change already under way may finish.)
    auto waited = std::make_shared<std::atomic<bool>>(true);
    std::optional<UsersVerdict> verdict = AwaitResult<UsersVerdict>([&](auto done) {
        m_server.UpdateUser(
            m_userName,
            [waited, change = std::move(change)](CProfileRecord& user) {
                // A change that runs after the wait ended is declined instead of applied.
                if (!waited->load()) return UsersVerdict::Refused(UsersVerdict::Refusal::Declined);
                return change(user);
            },
            std::move(done));
    });
    if (!verdict) {
        waited->store(false);
        return std::nullopt;
    }
    // UnknownUser and NotWritten are reported here. Other refusals are left to the callers.
    if (verdict->IsRefused(UsersVerdict::Refusal::UnknownUser))
        Box(tr("Unable to find listed user in the user database"), tr("Cannot find user"),
            PromptIcon::Error);
    else if (verdict->outcome == UsersVerdict::Outcome::NotWritten)
        Box(EditFailureText(*verdict), tr("Unable to change user"), PromptIcon::Error);
    return verdict;
}

bool CConfigUserDlg::ChangeSelectedUser(std::function<void(CProfileRecord&)> edit) {
    const std::optional<UsersVerdict> verdict =
        UpdateSelectedUser(CServer::Applying(std::move(edit)));
    if (!verdict) return false;
    // Refusals other than UnknownUser, which is already reported, show here. The result is true
    // only when the change was written.
    if (verdict->outcome == UsersVerdict::Outcome::Refused &&
        !verdict->IsRefused(UsersVerdict::Refusal::UnknownUser))
        Box(EditFailureText(*verdict), tr("Unable to change user"), PromptIcon::Error);
    return verdict->IsWritten();
}

QString CConfigUserDlg::EditFailureText(const UsersVerdict& verdict) {
    QString reason = QString::fromStdString(verdict.reason);
    // Only NotWritten gets the added note that the users file was left as it was. Other outcomes
    // show the bare reason.
    if (verdict.outcome != UsersVerdict::Outcome::NotWritten) return reason;
    return tr("%1\n\nThe change was not made: the users stay as the users file holds them.")
        .arg(reason);
}

std::optional<CProfileRecord> CConfigUserDlg::ReadSelectedUser() const {
    CProfileRecord user;
    // Reads a fresh copy each time. The result is empty when no user is shown or the server no
    // longer has that user.
    if (m_userName.empty() || !m_server.GetUserInformation(m_userName, user)) return std::nullopt;
    return user;
}

void CConfigUserDlg::RefreshProperties() {
    if (const std::optional<CProfileRecord> user = ReadSelectedUser()) m_properties->Show(*user);
}

// The first top-level item, or null once the tree has been cleared.
QTreeWidgetItem* CConfigUserDlg::UsersRoot() const { return m_usersTree->topLevelItem(0); }

QTreeWidgetItem* CConfigUserDlg::DirectoryRoot() const { return m_directoryTree->topLevelItem(0); }

QTreeWidgetItem* CConfigUserDlg::FindChildNamed(const QTreeWidgetItem* parent,
                                                const std::string& name) {
    // Matches ignoring case, among direct children only. A null parent finds nothing.
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (NamesEqualIgnoringCase(NameOf(parent->child(i)), name)) return parent->child(i);
    return nullptr;
}

PromptAnswer CConfigUserDlg::Box(const QString& text, const QString& caption, PromptIcon icon,
                                 PromptButtons buttons) {
    // Every message on the page goes through the GuiServices prompts, with the page as owner.
    return GuiServices::Prompts().MessageBox(this, text, caption, icon, buttons);
}
