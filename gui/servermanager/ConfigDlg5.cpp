/*
 * Backs the Remote Access page: the constructor builds the controls and the check/setting pairs,
 * OnInitDialog copies the settings into them, and OnOK checks the port and the password rule
 * before writing anything back. The administrator's password is held in plain text only in
 * m_newPassword, from a successful "Set New Password" popup until the page is destroyed, and only
 * its SHA-1 digest reaches the settings. Unticking SOAP access disables every other control on the
 * page, but their values are still stored on OK.
 */
#include "ConfigDlg5.h"

#include <openssl/crypto.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "PageControls.h"
#include "foundation/Settings.h"
#include "foundation/Sha1.h"
#include "gui/certificates/PropertyDlg.h"
#include "gui/framework/GuiServices.h"

CConfigDlg5::CConfigDlg5(CSettings& settings, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings) {
    auto* group = new QGroupBox(tr("Remote Access"), this);
    m_soapAccess = NewCheck(group, 215, tr("&Allow SOAP Access"));
    m_port = NewEdit(group, 224);
    m_secure = NewCheck(group, 32809, tr("&Secure HTTP (HTTPS)"));
    auto* web = new QGroupBox(tr("Web Administration"), group);
    m_webAccess = NewCheck(web, 241, tr("&Enable Web Access"));
    m_user = NewEdit(web, 226);
    m_setPassword = NewButton(web, 294, tr("Set &New Password"));

    auto* webGrid = new QGridLayout(web);
    webGrid->addWidget(m_webAccess, 0, 0, 1, 2);
    webGrid->addWidget(NewLabel(web, tr("Username:"), m_user), 1, 0);
    webGrid->addWidget(m_user, 1, 1);
    webGrid->addWidget(NewLabel(web, tr("Password:")), 2, 0);
    webGrid->addWidget(m_setPassword, 2, 1);
    auto* grid = new QGridLayout(group);
    grid->addWidget(m_soapAccess, 0, 0, 1, 2);
    grid->addWidget(NewLabel(group, tr("Port:"), m_port), 1, 0);
    grid->addWidget(m_port, 1, 1);
    grid->addWidget(m_secure, 2, 0, 1, 2);
    grid->addWidget(web, 3, 0, 1, 2);
    grid->setRowStretch(4, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);

    // Only these three boxes map one-to-one onto 0/1 number settings; the port, user and password
    // are read and stored by hand in OnInitDialog and OnOK.
    m_checks = {{m_soapAccess, NumberSetting::AllowSOAPAccess},
                {m_secure, NumberSetting::UseSecureSOAPAccess},
                {m_webAccess, NumberSetting::EnableWebAccess}};

    // clicked fires only on user clicks, not on setChecked, so OnInitDialog has to call
    // EnableRemoteControls itself after showing the stored value.
    connect(m_soapAccess, &QCheckBox::clicked, this, &CConfigDlg5::EnableRemoteControls);
    connect(m_setPassword, &QPushButton::clicked, this, &CConfigDlg5::OnSetNewPassword);
}

// Overwrites the typed password's bytes before the string's buffer is freed, so it does not linger
// in released memory.
CConfigDlg5::~CConfigDlg5() { OPENSSL_cleanse(m_newPassword.data(), m_newPassword.size()); }

void CConfigDlg5::OnInitDialog() {
    ShowChecks(m_checks, m_settings);
    ShowNumber(m_port, m_settings.Get(NumberSetting::SOAPPort));
    m_user->setText(QString::fromStdString(m_settings.Get(TextSetting::SOAPUser)));
    EnableRemoteControls(m_soapAccess->isChecked());
    // Ids match the control names given by NewCheck and NewButton.
    for (int id : {215, 32809, 294, 241}) AddToolTip(id, kToolTipMs);
}

void CConfigDlg5::EnableRemoteControls(bool enable) {
    // The SOAP box itself stays enabled so that access can be switched back on.
    for (QWidget* control : {static_cast<QWidget*>(m_secure), static_cast<QWidget*>(m_webAccess),
                             static_cast<QWidget*>(m_port), static_cast<QWidget*>(m_user),
                             static_cast<QWidget*>(m_setPassword)})
        control->setEnabled(enable);
}

void CConfigDlg5::OnSetNewPassword() {
    CPropertyDlg popup(CPropertyDlg::kPasswordDialogId, this);
    popup.SetPasswordMode(true);
    // Anything but 1 means the popup was cancelled, and any earlier new password is kept.
    if (popup.DoModal(this) != 1) return;
    std::string typed = popup.GetFirstText();
    // An empty entry is refused with a warning, and the previously typed password, if any, stays.
    if (typed.empty()) {
        GuiServices::Prompts().MessageBox(this, tr("The password cannot be empty."),
                                          tr("Set New Password"), PromptIcon::Warning,
                                          PromptButtons::Ok);
        return;
    }
    // The old password's bytes are wiped before its buffer is replaced by the newly typed one.
    OPENSSL_cleanse(m_newPassword.data(), m_newPassword.size());
    m_newPassword = std::move(typed);
}

int CConfigDlg5::OnOK() {
    const bool allowed = m_soapAccess->isChecked();
    // Read even when access is off, so that a valid port is still stored below. For example,
    // "8080" gives 8080, while "0" or "70000" gives nothing.
    const auto port = ReadNumber(m_port, 1, kMaxPort);
    if (allowed && !port) {
        ShowOutOfBounds(m_port, tr("Port"), NumberRule(1, kMaxPort));
        return 1;
    }
    // Refused only when no new password was typed and the stored digest is the one for an empty
    // password.
    if (allowed && m_newPassword.empty() && IsEmptyPasswordDigest(m_settings.GetSOAPPassword())) {
        ShowRefusal(m_setPassword,
                    tr("Remote access needs a password: use \"Set New Password\" first."),
                    tr("Remote Access"));
        return 1;
    }
    StoreChecks(m_checks, m_settings);
    if (!m_newPassword.empty()) {
        // If the digest cannot be computed, the stored digest stays as it was.
        if (const auto digest = ComputeSha1(m_newPassword)) m_settings.SetSOAPPassword(*digest);
    }
    // A port not in use keeps its value unless a valid one was typed.
    if (port) m_settings.Set(NumberSetting::SOAPPort, *port);
    // The name is limited to 511 bytes of UTF-8 and is cut on a character boundary.
    m_settings.Set(TextSetting::SOAPUser, CutUtf8(m_user->text().toStdString(), 511));
    return 0;
}
