/*
 * Builds and runs the wizard's initial-user page. Controls are placed at fixed dialog-unit
 * rectangles scaled by the page font, filled with defaults on init, and enabled according to the
 * two check boxes. The folder picker fills the root name and path together from one chosen folder.
 * Finish goes through three steps in a set order: the frame calls Validate and then
 * MakeRootFolder, and only afterwards does OnOK build the profile and hand it to the server. Read
 * takes a fresh snapshot of the controls for each step, and Refuse brings this page to the front
 * before any error box.
 */
#include "StartWizardDlg1.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "gui/framework/AwaitResult.h"
#include "gui/framework/DialogUnits.h"
#include "gui/framework/GuiResources.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/framework/Pickers.h"
#include "gui/usermanager/RootPaths.h"
#include "server/core/Server.h"
#include "server/users/ProfileRecord.h"
#include "server/users/UsersVerdict.h"

namespace fs = std::filesystem;

namespace {

// Where a new server looks for files on this system.
const char kDefaultRootPath[] = "/srv/ftp";

// The controls "&Create initial user" enables.
constexpr int kUserControls[] = {
    CStartWizardDlg1::kUserName,    CStartWizardDlg1::kPassword,  CStartWizardDlg1::kRootName,
    CStartWizardDlg1::kRootPath,    CStartWizardDlg1::kAnonymous, CStartWizardDlg1::kAllowDownload,
    CStartWizardDlg1::kAllowUpload, CStartWizardDlg1::kBrowse,
};

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// An edit that only "..." fills: read-only, and on the window's background, so it does not
// look like one that takes typing.
void ShowAsReadOnly(QLineEdit* edit) {
    edit->setReadOnly(true);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    edit->setPalette(palette);
}

}  // namespace

CStartWizardDlg1::CStartWizardDlg1(CServer& server, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_server(server) {
    BuildControls();
}

void CStartWizardDlg1::BuildControls() {
    const QFont font = this->font();
    // Positions are given in dialog units and converted with the page font, so the layout grows
    // with the font.
    const auto place = [&](QWidget* widget, const QRect& dialogUnits) {
        widget->setGeometry(DialogUnitsToPixels(font, dialogUnits));
        return widget;
    };
    // The object name carries the id: kUserName, 249, becomes "c249".
    const auto named = [](QWidget* widget, int id) {
        widget->setObjectName(QStringLiteral("c%1").arg(id));
        return widget;
    };
    const auto label = [&](const QString& text, const QRect& dialogUnits) {
        auto* widget = new QLabel(text, this);
        widget->setTextFormat(Qt::PlainText);
        place(widget, dialogUnits);
        return widget;
    };
    const auto edit = [&](int id, const QRect& dialogUnits) {
        auto* widget = new QLineEdit(this);
        // Every edit is capped at kMaxTextLength (254) characters as it is typed.
        widget->setMaxLength(kMaxTextLength);
        place(named(widget, id), dialogUnits);
        return widget;
    };
    const auto check = [&](int id, const QString& text, const QRect& dialogUnits) {
        place(named(new QCheckBox(text, this), id), dialogUnits);
    };
    // The page keeps a fixed 276 by 214 dialog-unit size, which holds every rectangle below.
    setFixedSize(DialogUnitsToPixels(font, QRect(0, 0, 276, 214)).size());

    auto* header = label(QString(), QRect(0, 0, 276, 34));
    header->setPixmap(QPixmap::fromImage(LoadBitmapResource(kHeaderBitmap)));
    // The header bitmap is stretched to fill the label's whole rectangle.
    header->setScaledContents(true);
    label(tr("This wizard will help you create a new initial user"), QRect(8, 40, 260, 10));
    check(kCreateUser, tr("&Create initial user"), QRect(8, 56, 200, 10));

    place(new QGroupBox(tr("Initial User"), this), QRect(8, 70, 260, 140));
    check(kAnonymous, tr("&Anonymous"), QRect(18, 84, 120, 10));
    label(tr("User Name:"), QRect(18, 102, 56, 8))
        ->setBuddy(edit(kUserName, QRect(78, 100, 180, 13)));
    label(tr("Password:"), QRect(18, 120, 56, 8))
        ->setBuddy(edit(kPassword, QRect(78, 118, 180, 13)));
    Edit(kPassword)->setEchoMode(QLineEdit::Password);
    label(tr("Initial Root:"), QRect(18, 138, 56, 8))
        ->setBuddy(edit(kRootName, QRect(78, 136, 180, 13)));
    ShowAsReadOnly(edit(kRootPath, QRect(78, 154, 158, 13)));
    auto* browse = new QPushButton(tr("..."), this);
    place(named(browse, kBrowse), QRect(240, 154, 18, 13));
    check(kAllowDownload, tr("Allow &Download"), QRect(18, 176, 120, 10));
    check(kAllowUpload, tr("Allow &Upload"), QRect(18, 192, 120, 10));

    // Toggling either check box recomputes which controls are enabled, so the password edit
    // follows the Anonymous box.
    connect(Check(kCreateUser), &QCheckBox::toggled, this, [this] { EnableControls(); });
    connect(Check(kAnonymous), &QCheckBox::toggled, this, [this] { EnableControls(); });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

int CStartWizardDlg1::MarginPixels(const QFont& font) {
    return DialogUnitsToPixels(font, QRect(0, 0, kMargin, 0)).width();
}

void CStartWizardDlg1::OnInitDialog() {
    // The defaults give an anonymous user named Anonymous with download and upload, root ftproot
    // at the default path, so the password edit starts disabled.
    for (int id : {kCreateUser, kAnonymous, kAllowDownload, kAllowUpload})
        Check(id)->setChecked(true);
    Edit(kUserName)->setText(QStringLiteral("Anonymous"));
    Edit(kRootName)->setText(QStringLiteral("ftproot"));
    Edit(kRootPath)->setText(QString::fromLatin1(kDefaultRootPath));
    EnableControls();
}

void CStartWizardDlg1::EnableControls() {
    const bool create = Check(kCreateUser)->isChecked();
    // The loop enables the password edit along with the rest, and the next line must come after it
    // to disable it again for anonymous users. Example: with create and anonymous both checked,
    // every control is enabled except the password.
    for (int id : kUserControls) Control(id)->setEnabled(create);
    // An anonymous user takes any password.
    Edit(kPassword)->setEnabled(create && !Check(kAnonymous)->isChecked());
}

void CStartWizardDlg1::OnBrowse() {
    try {
        std::string folder;
        // At the folder proposed (or its nearest parent), never the program's own folder.
        if (!BrowseForFolder(folder, tr("Select the user's root directory"), this,
                             Text(Edit(kRootPath))))
            return;
        // Only a folder that yields a named root changes the fields; any other kind leaves both
        // edits as they were, without a box.
        const RootFromPath root = RootFromFolderPath(folder);
        if (root.kind != RootFromPath::Named) return;
        Edit(kRootName)->setText(QString::fromStdString(root.name));
        Edit(kRootPath)->setText(QString::fromStdString(root.path));
    } catch (const std::exception&) {
        GuiServices::Prompts().MessageBox(
            this, tr("An error occured while attempting to browse for a directory"),
            tr("Error browsing"), PromptIcon::Error, PromptButtons::Ok);
    }
}

CStartWizardDlg1::Input CStartWizardDlg1::Read() const {
    Input input;
    input.name = Text(Edit(kUserName));
    input.password = Text(Edit(kPassword));
    input.rootName = Text(Edit(kRootName));
    input.path = Text(Edit(kRootPath));
    input.anonymous = Check(kAnonymous)->isChecked();
    // Each checked box ORs in its permission bit; with both unchecked, permissions stay 0.
    if (Check(kAllowDownload)->isChecked()) input.permissions |= DirectoryPermission::Download;
    if (Check(kAllowUpload)->isChecked()) input.permissions |= DirectoryPermission::Upload;
    return input;
}

bool CStartWizardDlg1::WillCreateUser(const Input& input) const {
    // A lookup result of 0 means no user of that name was found. So this is true only when the box
    // is checked, a name is typed and the name is free.
    if (!Check(kCreateUser)->isChecked() || input.name.empty()) return false;
    CProfileRecord existing;
    return m_server.GetUserInformation(input.name, existing) == 0;
}

// Always returns false, so checks can end with return Refuse(...).
bool CStartWizardDlg1::Refuse(const QString& text, const QString& caption) {
    // The wizard shows this page before the box says what is wrong on it.
    COptionsDlg::ShowPageOf(this);
    GuiServices::Prompts().MessageBox(this, text, caption, PromptIcon::Error, PromptButtons::Ok);
    return false;
}

bool CStartWizardDlg1::Validate() {
    const Input input = Read();
    // With the box cleared or the name empty there is nothing to write, so nothing is checked.
    if (!Check(kCreateUser)->isChecked() || input.name.empty()) return true;
    const QString caption = tr("Unable to create user");
    // SECURITY: a user that is not anonymous and has no password would let anyone in who
    // knows the name.
    if (!input.anonymous && input.password.empty())
        return Refuse(tr("Please enter a password for this user, or make the user anonymous."),
                      caption);
    // Checks run in a set order and only the first failure is reported: password, name rules,
    // existing user, root name, absolute path, then the root entry itself.
    if (const std::string problem = CProfileRecord::NewNameProblem(input.name); !problem.empty())
        return Refuse(QString::fromStdString(problem), caption);
    // Finish would leave that user as it is and the password typed here unused.
    if (CProfileRecord existing; m_server.GetUserInformation(input.name, existing))
        return Refuse(tr("The user \"%1\" already exists. Choose another name, or clear "
                         "\"Create initial user\" to add no user.")
                          .arg(QString::fromStdString(existing.GetName())),
                      caption);
    if (!IsValidRootName(input.rootName))
        return Refuse(tr("The initial root needs a name that is not \".\" or \"..\" and holds "
                         "no '/'."),
                      caption);
    // For example "srv/ftp" is refused, while "/srv/ftp" passes.
    if (!fs::path(input.path).is_absolute())
        return Refuse(tr("The initial root's folder must be an absolute path, such as %1.")
                          .arg(QString::fromLatin1(kDefaultRootPath)),
                      caption);
    // The root is built as a throwaway virtual directory with permissions 0 only to ask it for a
    // problem text; an empty text means it is acceptable.
    if (const std::string problem = CVirtualDirectory(input.rootName, input.path, 0).Problem();
        !problem.empty())
        return Refuse(QString::fromStdString(problem), caption);
    return true;
}

bool CStartWizardDlg1::MakeRootFolder() {
    const Input input = Read();
    // With no user to create, nothing is made and Finish may go on.
    if (!WillCreateUser(input)) return true;
    // Never a folder relative to the working directory, whoever calls.
    if (!Validate()) return false;
    std::error_code error;
    // create_directory makes one level only: a missing parent sets error, and an existing folder
    // returns false with no error.
    if (fs::create_directory(input.path, error)) {
        // As mkdir with mode 0755 would: the umask may take more away, never give more.
        fs::permissions(input.path, fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, error);
        return true;
    }
    if (!error) return true;  // a folder of that name is there already
    return Refuse(
        tr("Unable to create the folder %1: %2")
            .arg(QString::fromStdString(input.path), QString::fromStdString(error.message())),
        tr("Unable to create folder"));
}

// Every failure below returns 1 after its box; success, or no user to add, returns the base
// class's result.
int CStartWizardDlg1::OnOK() {
    const Input input = Read();
    if (!WillCreateUser(input)) return CEmbeddedDlg::OnOK();
    // The frame's Finish has validated the page and made the folder already.
    CProfileRecord user;
    // The setters are chained with short-circuit ||, so the first one that rejects its value stops
    // the rest and a single generic box is shown.
    if (!user.SetName(input.name) || !user.SetPassword(input.password) ||
        !user.SetMaxLogins(CProfileRecord::kNoLoginLimit) ||
        !user.AddDirectory(input.rootName, input.path, input.permissions)) {
        Refuse(tr("The user could not be made from these values."), tr("Unable to create user"));
        return 1;
    }
    // SetAnonymous and SetSimpleDirectories run only after every checked setter succeeded.
    user.SetAnonymous(input.anonymous);
    user.SetSimpleDirectories(false);
    // Written to the users file before it is answered: no wait for the save afterwards.
    const std::optional<UsersVerdict> created =
        AwaitResult<UsersVerdict>([&](auto done) { m_server.CreateUser(user, std::move(done)); });
    // The run ends: the wizard is not finished, whether the writer adds the user or not.
    if (!created) return 1;
    // A user of that name added since Finish checked is left alone.
    if (created->IsRefused(UsersVerdict::Refusal::NameTaken)) return CEmbeddedDlg::OnOK();
    // Checked after NameTaken, so a taken name counts as success. A file that was not written
    // shows the writer's reason and says the user was not added.
    if (created->outcome == UsersVerdict::Outcome::NotWritten) {
        Refuse(tr("%1\n\nThe user was not added.").arg(QString::fromStdString(created->reason)),
               tr("Profile Save Error"));
        return 1;
    }
    // Any other verdict that is not written shows the writer's reason as it stands.
    if (!created->IsWritten()) {
        Refuse(QString::fromStdString(created->reason), tr("Unable to create user"));
        return 1;
    }
    return CEmbeddedDlg::OnOK();
}

// qobject_cast gives null when the control with that id is not of the requested type.
QCheckBox* CStartWizardDlg1::Check(int id) const { return qobject_cast<QCheckBox*>(Control(id)); }
QLineEdit* CStartWizardDlg1::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }
