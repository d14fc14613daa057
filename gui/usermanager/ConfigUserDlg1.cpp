/*
 * Builds the NT user accounts page, lays its controls out in dialog units, fills them from the
 * CSettings copy in OnInitDialog and writes them back in OnOK. RefreshAccounts looks up the domain
 * controller on the GUI thread, then reads account pages on a std::thread and posts the result
 * back as a queued call to ShowListing. ShowListing drops any result whose generation number is
 * stale. Selecting a row calls ShowAccount, which fetches that account's details and derives its
 * home folder from the mapping radios. m_waiting ties the single wait cursor to the refresh in
 * progress.
 */
#include "ConfigUserDlg1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <exception>

#include "AccountListModel.h"
#include "foundation/ExternalLib.h"
#include "foundation/Settings.h"
#include "gui/controls/CustomListCtrl.h"
#include "gui/framework/DialogUnits.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/Pickers.h"

namespace {

// Each id gets a tooltip shown for kToolTipMs in OnInitDialog. By the header's constants these are
// the three mapping radios, the home detail edit, the global home edit, the integrate box, the
// domain edit, the require-group box and the group edit.
constexpr int kToolTipIds[] = {222, 286, 287, 218, 223, 239, 224, 279, 316};
constexpr int kToolTipMs = 15000;
constexpr int kMaxGlobalHomeLength = 254;

// The controls the integration switch enables, 316 aside.
constexpr int kIntegrationControls[] = {214, 215, 216, 219, 217, 223, 224,
                                        222, 286, 287, 227, 278, 279};

// Converts char by char, so each byte becomes one wchar_t of the same value; no encoding
// conversion takes place.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }
// Keeps each wchar_t's low byte, so Widen followed by Narrow gives back the original bytes.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += static_cast<char>(c);
    return narrow;
}

}  // namespace

// All child controls are built here rather than in OnInitDialog, so they exist before any id
// lookup.
CConfigUserDlg1::CConfigUserDlg1(CSettings& settings, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings) {
    BuildControls();
}

CConfigUserDlg1::~CConfigUserDlg1() {
    // Joining waits for any account read still running. ShowListing will then never run for it,
    // which is why the cursor is handled on the next line.
    for (std::thread& worker : m_workers) worker.join();
    // A refresh still awaited has one pushed override cursor; one restore balances it.
    if (m_waiting) QApplication::restoreOverrideCursor();
}

// Every control is a direct child placed at absolute geometry, converted from dialog units with
// the page font. named() sets the object name "c<id>" only for nonzero ids. The helpers return the
// widget so a caller can chain one more setting.
void CConfigUserDlg1::BuildControls() {
    const QFont font = this->font();
    const auto place = [&](QWidget* widget, const QRect& dialogUnits) {
        widget->setGeometry(DialogUnitsToPixels(font, dialogUnits));
    };
    const auto named = [](QWidget* widget, int id) {
        if (id != 0) widget->setObjectName(QStringLiteral("c%1").arg(id));
        return widget;
    };
    const auto label = [&](const QString& text, const QRect& dialogUnits) {
        auto* widget = new QLabel(text, this);
        widget->setTextFormat(Qt::PlainText);
        place(widget, dialogUnits);
    };
    const auto group = [&](const QString& title, const QRect& dialogUnits) {
        place(new QGroupBox(title, this), dialogUnits);
    };
    const auto edit = [&](int id, const QRect& dialogUnits) {
        auto* widget = new QLineEdit(this);
        place(named(widget, id), dialogUnits);
        return widget;
    };
    const auto check = [&](int id, const QString& text, const QRect& dialogUnits) {
        auto* widget = new QCheckBox(text, this);
        place(named(widget, id), dialogUnits);
        return widget;
    };
    const auto button = [&](int id, const QString& text, const QRect& dialogUnits) {
        auto* widget = new QPushButton(text, this);
        place(named(widget, id), dialogUnits);
        return widget;
    };
    // The page size goes through the same conversion as the controls, so the layout scales
    // together with the font.
    setFixedSize(DialogUnitsToPixels(font, QRect(0, 0, 356, 302)).size());

    group(tr("NT User Accounts"), QRect(2, 0, 170, 298));
    auto* domainLabel = new QLabel(tr("&Domain:"), this);  // a mnemonic for 224
    place(domainLabel, QRect(10, 14, 40, 8));
    // setBuddy makes the label's &D mnemonic move focus to the domain edit that edit() returns.
    domainLabel->setBuddy(edit(kDomainId, QRect(52, 12, 112, 13)));
    m_accounts = new CAccountListModel;
    m_accountList = new CCustomListCtrl(m_accounts, this);
    place(named(m_accountList, kAccountListId), QRect(10, 30, 154, 176));
    check(kShowDisabledId, tr("&Show Disabled Users"), QRect(10, 210, 154, 10));
    button(kRefreshId, tr("&Refresh Users"), QRect(10, 224, 70, 14));
    check(kRequireGroupId, tr("&Require Security Group Membership"), QRect(10, 246, 158, 10));
    edit(kGroupId, QRect(10, 260, 154, 13));
    // Created and hidden at once; ConnectControls connects no handler to it.
    button(kImportId, tr("&Import"), QRect(94, 224, 70, 14))->hide();

    group(tr("NT User Global Settings"), QRect(178, 0, 172, 62));
    check(kIntegrateId, tr("&Integrate with Windows Authentication"), QRect(186, 12, 160, 10));
    label(tr("Global Home:"), QRect(186, 28, 60, 8));
    edit(kGlobalHomeId, QRect(186, 39, 136, 13))->setMaxLength(kMaxGlobalHomeLength);
    button(kBrowseId, tr("&..."), QRect(326, 39, 18, 13));

    group(tr("NT User Directory Mapping"), QRect(178, 66, 172, 52));
    // The button-group ids 0, 1 and 2 follow the order of the mapping mode numbers that OnOK
    // stores and OnInitDialog reads.
    auto* radios = new QButtonGroup(this);
    radios->addButton(new QRadioButton(tr("Global Home"), this), 0);
    radios->addButton(new QRadioButton(tr("Global Home\\%username%"), this), 1);
    radios->addButton(new QRadioButton(tr("NT Home Directory"), this), 2);
    const int radioIds[] = {kGlobalHomeRadioId, kPerUserRadioId, kHomeDirectoryRadioId};
    // Stacked 12 units apart: y = 78, 90 and 102.
    for (int i = 0; i < 3; ++i)
        place(named(radios->button(i), radioIds[i]), QRect(186, 78 + 12 * i, 158, 10));

    group(tr("NT User Account Information:"), QRect(178, 122, 172, 176));
    const QString detailLabels[] = {tr("User name:"), tr("Full Name:"), tr("Comment:"),
                                    tr("Home Directory:")};
    const int detailIds[] = {kUserNameId, kFullNameId, kCommentId, kHomeDirectoryId};
    // Label and read-only edit pairs 28 units apart: the labels sit at y 134, 162, 190 and 218,
    // each edit 10 units below its label.
    for (int i = 0; i < 4; ++i) {
        label(detailLabels[i], QRect(186, 134 + 28 * i, 100, 8));
        edit(detailIds[i], QRect(186, 144 + 28 * i, 158, 13))->setReadOnly(true);
    }
    // Both boxes are disabled, so they only show what ShowAccount sets.
    check(kDisabledId, tr("&Account is Disabled"), QRect(186, 254, 158, 10))->setEnabled(false);
    check(kLockedId, tr("Account is &Locked Out"), QRect(186, 268, 158, 10))->setEnabled(false);
}

void CConfigUserDlg1::OnInitDialog() {
    // The first column fills the inner width less a vertical scrollbar and 10 more pixels, so no
    // sideways scrollbar appears when the vertical one shows. For example, width 300, frame 2 and
    // scrollbar 17 give 300 - 4 - 17 - 10 = 269.
    m_accountList->setColumnWidth(
        0, m_accountList->width() - 2 * m_accountList->frameWidth() -
               m_accountList->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 10);

    const bool integrate = m_settings.Get(NumberSetting::EnableNTAuthentication) != 0;
    const uint32_t mappingMode = m_settings.Get(NumberSetting::NTUserDirectoryMappingMode);
    Edit(kDomainId)->setText(QString::fromStdString(m_settings.GetAuthenticationDomain()));
    Edit(kGlobalHomeId)->setText(QString::fromStdString(m_settings.GetNTRootDirectory()));
    Check(kIntegrateId)->setChecked(integrate);
    Check(kRequireGroupId)->setChecked(m_settings.Get(NumberSetting::RequireSecurityGroup) != 0);
    Edit(kGroupId)->setText(QString::fromStdString(m_settings.GetSecurityGroup()));
    // Modes 0 and 1 pick their radios; any other stored value picks the NT home radio, matching
    // OnOK's fallback to 2.
    Radio(mappingMode == 0   ? kGlobalHomeRadioId
          : mappingMode == 1 ? kPerUserRadioId
                             : kHomeDirectoryRadioId)
        ->setChecked(true);
    ConnectControls();
    // Accounts are read only when integration is on; otherwise the list stays empty until the box
    // is checked.
    if (integrate) RefreshAccounts();
    EnableNTControls(integrate);
    for (int id : kToolTipIds) AddToolTip(id, kToolTipMs);
}

void CConfigUserDlg1::ConnectControls() {
    // Casts to QAbstractButton so check boxes, push buttons and radios all connect through the
    // same clicked signal.
    const auto onClick = [this](int id, auto handler) {
        connect(qobject_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this,
                handler);
    };
    onClick(kIntegrateId, [this] { OnIntegrationClicked(); });
    // Rerunning EnableNTControls with the current integration state recomputes whether the group
    // edit is enabled.
    onClick(kRequireGroupId, [this] { EnableNTControls(Check(kIntegrateId)->isChecked()); });
    onClick(kShowDisabledId, [this] { RefreshAccounts(); });
    onClick(kRefreshId, [this] { RefreshAccounts(); });
    onClick(kGlobalHomeRadioId, [this] { Edit(kGlobalHomeId)->setEnabled(true); });
    onClick(kPerUserRadioId, [this] { Edit(kGlobalHomeId)->setEnabled(true); });
    // The NT home mapping ignores the global home, so its edit is disabled.
    onClick(kHomeDirectoryRadioId, [this] { Edit(kGlobalHomeId)->setEnabled(false); });
    onClick(kBrowseId, [this] { OnBrowse(); });
    connect(m_accountList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                // Only the first selected row is shown; a change that selects nothing leaves the
                // details as they were.
                if (!selected.indexes().isEmpty()) ShowAccount(selected.indexes().first().row());
            });
}

void CConfigUserDlg1::EnableNTControls(bool on) {
    for (int id : kIntegrationControls) Control(id)->setEnabled(on);
    // The home radio maps every account to its own home: no global home to type.
    if (on && Radio(kHomeDirectoryRadioId)->isChecked()) Edit(kGlobalHomeId)->setEnabled(false);
    // On only when integration is on and membership is required; on=false always disables it.
    Edit(kGroupId)->setEnabled(on && Check(kRequireGroupId)->isChecked());
}

int CConfigUserDlg1::OnOK() {
    const bool integrate = Check(kIntegrateId)->isChecked();
    const std::string domain = Edit(kDomainId)->text().toStdString();
    // Falls back to 2 when neither of the first two radios is checked.
    const uint32_t mappingMode = Radio(kGlobalHomeRadioId)->isChecked() ? 0
                                 : Radio(kPerUserRadioId)->isChecked()  ? 1
                                                                        : 2;
    m_settings.Set(TextSetting::AuthenticationDomain, domain);
    m_settings.Set(TextSetting::NTRootDirectory, Edit(kGlobalHomeId)->text().toStdString());
    m_settings.Set(NumberSetting::EnableNTAuthentication, integrate ? 1 : 0);
    m_settings.Set(NumberSetting::NTUserDirectoryMappingMode, mappingMode);
    m_settings.Set(NumberSetting::RequireSecurityGroup,
                   Check(kRequireGroupId)->isChecked() ? 1 : 0);
    m_settings.Set(TextSetting::SecurityGroup, Edit(kGroupId)->text().toStdString());
    // With integration on, the controller of the typed domain is looked up again and stored only
    // if that lookup succeeds; otherwise the earlier name stays.
    if (std::string controller;
        integrate && CExternalLib::GetDomainControllerName(domain.c_str(), controller))
        m_settings.SetDomainControllerName(Widen(controller));
    return CEmbeddedDlg::OnOK();
}

// --- The account list.

void CConfigUserDlg1::RefreshAccounts() {
    // Clearing first means that even a failed lookup leaves only its error row in the list.
    m_accounts->Clear();
    // Bumping the counter makes any result still in flight from an earlier refresh stale in
    // ShowListing.
    const int generation = ++m_generation;
    const std::string domain = Edit(kDomainId)->text().toStdString();
    std::string controller;
    if (!CExternalLib::GetDomainControllerName(domain.c_str(), controller)) {
        // The earlier refresh's result will now be dropped, so its cursor is ended here.
        EndWait();
        AddErrorRow(tr("GetDC Failed: Unable to Query"));
        emit refreshed();
        return;
    }
    m_settings.SetDomainControllerName(Widen(controller));
    // Captured now because ShowListing filters with it later, whatever the box shows by then.
    m_showDisabled = Check(kShowDisabledId)->isChecked();
    // Only one cursor is pushed however many refreshes overlap, so EndWait's single restore
    // balances it.
    if (!m_waiting) QApplication::setOverrideCursor(Qt::WaitCursor);
    m_waiting = true;
    // The worker captures only copies and calls the static ReadAccounts, touching no member. The
    // queued call runs ShowListing on the GUI thread.
    m_workers.emplace_back([this, generation, controller] {
        Listing listing = ReadAccounts(controller);
        QMetaObject::invokeMethod(
            this, [this, generation, listing] { ShowListing(generation, listing); },
            Qt::QueuedConnection);
    });
}

// Reads pages of up to kAccountsPerQuery accounts, starting at index 0 and following nextIndex
// while more is set; for example, 2500 accounts take three pages. A failing page keeps the
// accounts of the pages before it and records its error code.
CConfigUserDlg1::Listing CConfigUserDlg1::ReadAccounts(const std::string& controller) {
    Listing listing;
    try {
        for (size_t index = 0;;) {
            auto page = CExternalLib::ListAccounts(controller.c_str(), index, kAccountsPerQuery);
            if (!page) {
                listing.error = page.ErrorCode();
                break;
            }
            for (AccountListEntry& account : page.Value().accounts)
                listing.accounts.push_back(std::move(account));
            if (!page.Value().more) break;
            index = page.Value().nextIndex;
        }
    } catch (const std::exception&) {
        // Accounts read before the throw stay in the listing, but ShowListing shows none of them.
        listing.exception = true;
    }
    return listing;
}

void CConfigUserDlg1::ShowListing(int generation, const Listing& listing) {
    if (generation != m_generation) return;  // a newer refresh began meanwhile
    EndWait();
    // No rows are added; the list was already cleared when the refresh began.
    if (listing.exception) {
        GuiServices::Prompts().MessageBox(
            this, tr("Unable to retrieve users from the given domain."),
            tr("Error retrieving information"), PromptIcon::Error, PromptButtons::Ok);
        emit refreshed();
        return;
    }
    std::vector<AccountRow> accounts;
    // Disabled accounts are skipped unless the box was checked at refresh start. The third field
    // marks an account that is disabled or locked.
    for (const AccountListEntry& account : listing.accounts)
        if (!account.disabled || m_showDisabled)
            accounts.push_back({account.name, QString(), account.disabled || account.locked});
    m_accounts->Append(std::move(accounts));
    // The error row follows whatever accounts were read. EACCES or EPERM gives "access denied",
    // EINVAL gives "invalid level" and any other nonzero code gives the generic text.
    if (listing.error == EACCES || listing.error == EPERM)
        AddErrorRow(tr("Access Denied: Unable to Query"));
    else if (listing.error == EINVAL)
        AddErrorRow(tr("Invalid Level: Unable to Query"));
    else if (listing.error != 0)
        AddErrorRow(tr("Error: Unable to Query"));
    emit refreshed();
}

void CConfigUserDlg1::AddErrorRow(const QString& text) { m_accounts->AppendFailure(text); }

void CConfigUserDlg1::EndWait() {
    // Repeated calls restore the cursor at most once.
    if (!m_waiting) return;
    m_waiting = false;
    QApplication::restoreOverrideCursor();
}

void CConfigUserDlg1::ShowAccount(int row) {
    // Everything is cleared first, so an error row or a failed lookup leaves only the row text.
    for (int id : {kUserNameId, kFullNameId, kCommentId, kHomeDirectoryId}) Edit(id)->clear();
    Check(kDisabledId)->setChecked(false);
    Check(kLockedId)->setChecked(false);
    Edit(kUserNameId)->setText(m_accounts->TextAt(row));
    // The row of a failure names no account.
    const std::string* name = m_accounts->AccountAt(row);
    AccountInfo account;
    // The controller stored by the last successful lookup.
    const std::string controller = Narrow(m_settings.GetDomainControllerName());
    if (!name || !CExternalLib::GetAccountInfo(controller.c_str(), name->c_str(), account)) return;
    Edit(kFullNameId)->setText(QString::fromStdString(account.fullName));
    Edit(kCommentId)->setText(QString::fromStdString(account.comment));
    Check(kDisabledId)->setChecked(account.disabled);
    Check(kLockedId)->setChecked(account.locked);
    const QString globalHome = Edit(kGlobalHomeId)->text();
    QString home;
    // Derived from the mapping radio. For example, a global home of "/srv/ftp" and the name
    // "user1" give "/srv/ftp" for the first radio, "/srv/ftp/user1" for the second, and the
    // account's own home directory for the third.
    if (Radio(kGlobalHomeRadioId)->isChecked())
        home = globalHome;
    else if (Radio(kPerUserRadioId)->isChecked())
        home = globalHome + QLatin1Char('/') + QString::fromStdString(*name);
    else
        home = QString::fromStdString(account.homeDirectory);
    Edit(kHomeDirectoryId)->setText(home);
}

// --- Switches.

void CConfigUserDlg1::OnIntegrationClicked() {
    const bool on = Check(kIntegrateId)->isChecked();
    if (on) {
        // Fails closed: a guest account that is enabled, or cannot be read, refuses.
        const CExternalLib::GuestState guest = CExternalLib::GetGuestAccountState();
        // Only Missing and Disabled let integration go on.
        if (guest != CExternalLib::GuestState::Missing &&
            guest != CExternalLib::GuestState::Disabled) {
            GuiServices::Prompts().MessageBox(
                this,
                tr("You cannot enable NT user integration if you have the built-in 'guest'\n "
                   "account enabled. Please see the Help file for further explanation."),
                tr("Unable to enable NT integration"), PromptIcon::Error, PromptButtons::Ok);
            // The box is unchecked and every integration control disabled, as if the click never
            // happened.
            Check(kIntegrateId)->setChecked(false);
            EnableNTControls(false);
            return;
        }
        // The list is filled before the controls are enabled below.
        RefreshAccounts();
    }
    EnableNTControls(on);
}

void CConfigUserDlg1::OnBrowse() {
    try {
        std::string folder = Edit(kGlobalHomeId)->text().toStdString();
        // The edit changes only when the picker returns true, and the picker starts from the
        // edit's current text.
        if (BrowseForFolder(folder, tr("Select the user's root directory"), this))
            Edit(kGlobalHomeId)->setText(QString::fromStdString(folder));
    } catch (const std::exception&) {
        GuiServices::Prompts().MessageBox(
            this, tr("An error occured while attempting to browse for a directory"),
            tr("Error browsing"), PromptIcon::Error, PromptButtons::Ok);
    }
}

// qobject_cast gives null when the control is not of that type.
QCheckBox* CConfigUserDlg1::Check(int id) const { return qobject_cast<QCheckBox*>(Control(id)); }
QLineEdit* CConfigUserDlg1::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }
QRadioButton* CConfigUserDlg1::Radio(int id) const {
    return qobject_cast<QRadioButton*>(Control(id));
}
