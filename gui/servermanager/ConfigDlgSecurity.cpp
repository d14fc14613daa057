/*
 * Backs the Security page: explicit TLS on or off, a single file path used for both the
 * certificate and its private key, the key's password, and creation of a self-signed certificate.
 * The key password is never loaded into its edit. m_passwordTyped records whether the edit's
 * content, rather than the stored password, is what KeyPassword returns, and therefore what OnOK
 * and OnCreateSelfSigned use. Certificate creation writes the file immediately, independent of OK
 * or Cancel. OnOK always accepts and stores all four settings.
 */
#include "ConfigDlgSecurity.h"

#include <openssl/crypto.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

#include "PageControls.h"
#include "foundation/Settings.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "gui/certificates/CertificateCreation.h"
#include "gui/certificates/SelfSignedDlg.h"
#include "gui/framework/GuiServices.h"

namespace {

// Limits the certificate edit to this many characters.
constexpr int kMaxPathChars = 511;

// The error_code overload never throws, so an unreadable path simply counts as missing, and an
// empty path is missing without any filesystem call.
bool FileExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace

CConfigDlgSecurity::CConfigDlgSecurity(CSettings& settings, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings) {
    auto* group = new QGroupBox(tr("Security"), this);
    m_enableSsl = NewCheck(group, 297, tr("&Enable Explicit SSL/TLS"));
    m_certificate = NewEdit(group, 295);
    m_certificate->setMaxLength(kMaxPathChars);
    m_browse = NewButton(group, 285, tr("..."));
    // Keeps the "..." button about three times its text width, so the path edit takes the
    // remaining space.
    m_browse->setMaximumWidth(m_browse->fontMetrics().horizontalAdvance(m_browse->text()) * 3);
    m_passwordProtected = NewCheck(group, 300, tr("Password Protected"));
    m_keyPassword = NewEdit(group, 296);
    m_keyPassword->setEchoMode(QLineEdit::Password);
    m_create = NewButton(group, 298, tr("C&reate Self-Signed Cert"));

    auto* grid = new QGridLayout(group);
    grid->addWidget(m_enableSsl, 0, 0, 1, 3);
    grid->addWidget(NewLabel(group, tr("Certificate/Key:"), m_certificate), 1, 0);
    grid->addWidget(m_certificate, 1, 1);
    grid->addWidget(m_browse, 1, 2);
    grid->addWidget(m_passwordProtected, 2, 0, 1, 3);
    grid->addWidget(NewLabel(group, tr("Key Password:"), m_keyPassword), 3, 0);
    grid->addWidget(m_keyPassword, 3, 1, 1, 2);
    grid->addWidget(m_create, 4, 1, 1, 2, Qt::AlignRight);
    grid->setRowStretch(5, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);

    connect(m_enableSsl, &QCheckBox::clicked, this, &CConfigDlgSecurity::OnEnableSSL);
    connect(m_passwordProtected, &QCheckBox::clicked, this,
            &CConfigDlgSecurity::OnPasswordProtected);
    connect(m_browse, &QPushButton::clicked, this, &CConfigDlgSecurity::OnBrowseCertificate);
    connect(m_create, &QPushButton::clicked, this, &CConfigDlgSecurity::OnCreateSelfSigned);
    // textEdited fires only on user typing, not on clear() or setText(), so setting up the page
    // does not mark the password as typed.
    connect(m_keyPassword, &QLineEdit::textEdited, this, [this] { m_passwordTyped = true; });
    // textChanged also fires on setText, so paths set by OnInitDialog, Browse or creation get the
    // tool tip and the end view as well.
    connect(m_certificate, &QLineEdit::textChanged, this, &CConfigDlgSecurity::ShowPathEnd);
}

void CConfigDlgSecurity::ShowPathEnd() {
    // A path's end names the file: that is the part shown when the whole does not fit, and
    // the tool tip shows the whole.
    m_certificate->setToolTip(m_certificate->text());
    // end(false) moves the cursor to the end without selecting. It is skipped while the user
    // edits, so their cursor position is kept.
    if (!m_certificate->hasFocus()) m_certificate->end(false);
}

void CConfigDlgSecurity::OnInitDialog() {
    const bool ssl = m_settings.Get(NumberSetting::AllowSSL) != 0;
    // A protected key is inferred only from a non-empty stored password.
    const bool protectedKey = !m_settings.Get(TextSetting::ServerCertificatePassword).empty();
    m_enableSsl->setChecked(ssl);
    m_certificate->setText(QString::fromStdString(m_settings.Get(TextSetting::ServerCertificate)));
    m_passwordProtected->setChecked(protectedKey);
    m_keyPassword->clear();
    m_keyPassword->setPlaceholderText(protectedKey ? tr("(unchanged)") : QString());
    // Reset after clear(), so a page shown again starts from the stored password.
    m_passwordTyped = false;
    EnableCertificateControls(ssl);
    // Runs after EnableCertificateControls and depends only on the stored password, not on SSL, so
    // the key password edit can be enabled while SSL is off.
    m_keyPassword->setEnabled(protectedKey);
}

void CConfigDlgSecurity::EnableCertificateControls(bool enable) {
    for (QWidget* control :
         {static_cast<QWidget*>(m_create), static_cast<QWidget*>(m_certificate),
          static_cast<QWidget*>(m_browse), static_cast<QWidget*>(m_passwordProtected)})
        control->setEnabled(enable);
}

void CConfigDlgSecurity::OnEnableSSL() {
    const bool checked = m_enableSsl->isChecked();
    EnableCertificateControls(checked);
    // Warns only when SSL was just switched on and the field names no existing file.
    if (!checked || FileExists(m_certificate->text().toStdString())) return;
    GuiServices::Prompts().MessageBox(
        this,
        tr("NOTE: You have not yet selected a server certificate. A\nserver certificate is "
           "required for SSL/TLSencryption.\nYou can generate a certificate byselecting\nthe "
           "'Create Self-Signed Cert' button."),
        tr("No certificate selected"), PromptIcon::Warning, PromptButtons::Ok);
}

void CConfigDlgSecurity::OnPasswordProtected() {
    m_keyPassword->clear();
    m_keyPassword->setPlaceholderText(QString());
    // Cleared: OK stores what is typed now, or no password when unchecked.
    m_passwordTyped = true;
    m_keyPassword->setEnabled(m_passwordProtected->isChecked());
}

void CConfigDlgSecurity::OnBrowseCertificate() {
    const QString current = m_certificate->text();
    // Starts in the folder of the current path, or in the dialog's default folder when the field
    // is empty.
    const auto chosen = GuiServices::Prompts().OpenFileName(
        this, QString(), current.isEmpty() ? QString() : QFileInfo(current).absolutePath(),
        {{tr("Certificates"), QStringLiteral("*.p12 *.pem *.crt")}}, 0);
    // A choice that does not exist on disk leaves the field unchanged.
    if (chosen && QFileInfo::exists(*chosen)) m_certificate->setText(*chosen);
}

// Unchecked gives an empty password. A typed (even empty) edit gives its text. Otherwise the
// stored password is kept.
std::string CConfigDlgSecurity::KeyPassword() const {
    if (!m_passwordProtected->isChecked()) return {};
    if (m_passwordTyped) return m_keyPassword->text().toStdString();
    return m_settings.Get(TextSetting::ServerCertificatePassword);
}

void CConfigDlgSecurity::OnCreateSelfSigned() {
    const QString path = m_certificate->text().trimmed();
    // An empty field means the usual place (made by the maker), asked about like any other
    // file that exists: nothing is replaced unasked.
    const std::filesystem::path target =
        path.isEmpty() ? DefaultCertificatePath() : std::filesystem::path(path.toStdString());
    if (!ConfirmCertificateOverwrite(this, target)) return;
    // Both the overwrite question and the subject popup must be answered before anything is
    // written.
    CSelfSignedDlg popup(CSelfSignedDlg::kDialogId, window());
    if (popup.DoModal(window()) != 1) return;
    try {
        std::string password = KeyPassword();
        const CertificateCreation made =
            CreateServerCertificate(popup.GetSubject(), path.toStdString(), password);
        // The local copy of the password is wiped once the maker has used it.
        OPENSSL_cleanse(password.data(), password.size());
        // The field takes the path the maker actually wrote, which may be the default path when
        // the field was empty.
        if (made.created) m_certificate->setText(QString::fromStdString(made.path.string()));
        ReportCertificateCreation(this, made);
    } catch (const std::exception&) {
        GuiServices::Prompts().MessageBox(
            this,
            tr("There was an exception while attempting to create the self-signed certificate."),
            tr("Unable to create certificate"), PromptIcon::Error, PromptButtons::Ok);
    }
}

int CConfigDlgSecurity::OnOK() {
    const std::string path = m_certificate->text().trimmed().toStdString();
    m_settings.Set(NumberSetting::AllowSSL, m_enableSsl->isChecked() ? 1 : 0);
    m_settings.Set(TextSetting::ServerCertificate, path);
    // The same trimmed path is stored as both certificate and private key, since one file holds
    // both.
    m_settings.Set(TextSetting::ServerPrivateKey, path);
    m_settings.Set(TextSetting::ServerCertificatePassword, KeyPassword());
    return 0;
}
