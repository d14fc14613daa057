/*
 * Builds the wizard's security page: an intro, a checkbox that turns TLS on, and a group of
 * certificate subject edits laid out in a two-column grid. OnInitDialog fills the edits with
 * defaults and sets the box from the settings copy's AllowSSL, then calls OnEnableSsl so the edits
 * are enabled only while the box is checked. Validate judges the typed subject only when TLS is
 * on. OnOK stores the choice and, with TLS on, creates the certificate and points the copy's
 * certificate settings at it.
 */
#include "StartWizardDlg3.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "StartWizardDlg1.h"
#include "foundation/Settings.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "gui/certificates/SubjectEdits.h"
#include "gui/framework/DialogUnits.h"

namespace {

// As wide as the certificate popup's edits, in dialog units.
constexpr int kSubjectEditWidth = 143;

}  // namespace

CStartWizardDlg3::CStartWizardDlg3(CSettings& settings, std::filesystem::path homeFolder,
                                   QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings), m_homeFolder(std::move(homeFolder)) {
    auto* intro = new QLabel(tr("This wizard help will you setup the initial security settings "
                                "for encrypted connections"),
                             this);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    m_enableSsl = new QCheckBox(tr("&Enable SSL/TLS"), this);
    // The box is named after its control id ("c309"), as the hidden button below is named "c285".
    m_enableSsl->setObjectName(QStringLiteral("c%1").arg(kEnableSsl));

    auto* group = new QGroupBox(tr("Self-Signed Certificate Creation"), this);
    auto* grid = new QGridLayout(group);
    // Converts the 143 dialog-unit width to pixels through the page's font, so the edits grow with
    // the font; only the rectangle's width is used.
    const int editWidth = DialogUnitsToPixels(font(), QRect(0, 0, kSubjectEditWidth, 0)).width();
    int row = 0;
    // Each row from SubjectEdits::Add becomes one grid row, with the label in column 0 and the
    // edit in column 1; m_subjectEdits keeps the edits so OnEnableSsl can toggle them together.
    for (const SubjectEdits::Row& subjectRow : SubjectEdits::Add(group)) {
        subjectRow.edit->setMinimumWidth(editWidth);
        grid->addWidget(subjectRow.label, row, 0);
        grid->addWidget(subjectRow.edit, row, 1);
        m_subjectEdits.push_back(subjectRow.edit);
        ++row;
    }
    // Never shown: Finish makes the certificate.
    auto* createCert = new QPushButton(tr("&Create Cert"), group);
    createCert->setObjectName(QStringLiteral("c%1").arg(kCreateCert));
    createCert->hide();

    auto* layout = new QVBoxLayout(this);
    // Same side and top margins as the first wizard page computes for this font, with no bottom
    // margin.
    const int margin = CStartWizardDlg1::MarginPixels(font());
    layout->setContentsMargins(margin, margin, margin, 0);
    layout->addWidget(intro);
    layout->addSpacing(intro->fontMetrics().height() / 2);
    layout->addWidget(m_enableSsl);
    layout->addWidget(group);
    layout->addStretch(1);

    // Qt emits clicked only on user action, not on setChecked, which is why OnInitDialog calls
    // OnEnableSsl itself after setting the box.
    connect(m_enableSsl, &QCheckBox::clicked, this, &CStartWizardDlg3::OnEnableSsl);
}

void CStartWizardDlg3::OnInitDialog() {
    SubjectEdits::Show(this, SubjectEdits::Defaults());
    // Any nonzero AllowSSL counts as on.
    m_enableSsl->setChecked(m_settings.Get(NumberSetting::AllowSSL) != 0);
    OnEnableSsl();
}

void CStartWizardDlg3::OnEnableSsl() {
    for (QLineEdit* edit : m_subjectEdits) edit->setEnabled(m_enableSsl->isChecked());
}

bool CStartWizardDlg3::Validate() {
    // With TLS off the page always passes; otherwise SubjectEdits::Check judges the subject read
    // back from the edits.
    return !m_enableSsl->isChecked() || SubjectEdits::Check(this, SubjectEdits::Read(this));
}

int CStartWizardDlg3::OnOK() {
    m_settings.Set(NumberSetting::AllowSSL, m_enableSsl->isChecked() ? 1 : 0);
    if (m_enableSsl->isChecked()) CreateCertificate();
    // Never refuses: AllowSSL stays as chosen even when no certificate was made.
    return CEmbeddedDlg::OnOK();
}

void CStartWizardDlg3::CreateCertificate() {
    const std::filesystem::path path = DefaultCertificatePath(m_homeFolder);
    // If the user declines to replace the file at the default path, nothing is created, no report
    // is shown, and the settings keep their previous certificate paths.
    if (!ConfirmCertificateOverwrite(this, path)) return;
    // The key is not encrypted: the server loads it at start without anyone to ask.
    const CertificateCreation made =
        CreateServerCertificate(SubjectEdits::Read(this), {}, std::string(), m_homeFolder);
    if (made.created) {
        // The certificate and private key settings both get the same path, and the password is
        // cleared to match the unencrypted key.
        m_settings.Set(TextSetting::ServerCertificate, made.path.string());
        m_settings.Set(TextSetting::ServerPrivateKey, made.path.string());
        m_settings.Set(TextSetting::ServerCertificatePassword, std::string());
    }
    // Reached on success and failure alike, but only when a file was confirmed to be written.
    ReportCertificateCreation(this, made);
}
