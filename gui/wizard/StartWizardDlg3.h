#pragma once
// The wizard's "Security" page (dialog 348): TLS on or off, and the subject of the self-signed
// certificate made when it is on.

#include <filesystem>
#include <vector>

#include "gui/certificates/CertificateCreation.h"
#include "gui/framework/EmbeddedDlg.h"

class CSettings;
class QCheckBox;
class QLineEdit;

class CStartWizardDlg3 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 348;
    static constexpr int kEnableSsl = 309;
    static constexpr int kCommonName = 301;
    static constexpr int kOrganization = 302;
    static constexpr int kState = 303;
    static constexpr int kUnit = 304;
    static constexpr int kEmail = 305;
    static constexpr int kCity = 306;
    static constexpr int kCountry = 307;
    static constexpr int kCreateCert = 285;

    // settings: the wizard's copy of the live settings, which OnOK changes and the wizard
    // applies after the pages; homeFolder holds "certificates/server.pem".
    CStartWizardDlg3(CSettings& settings, std::filesystem::path homeFolder,
                     QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Checks what Finish would write without writing it; false after a box saying why.
    bool Validate();
    // Sets AllowSSL in the copy; with it checked, writes the certificate (asking before it
    // replaces one) and on success points the copy's certificate settings at it.
    int OnOK() override;

private:
    // The subject edits follow "&Enable SSL/TLS".
    void OnEnableSsl();
    // Writes server.pem with the subject typed (asking before it replaces a file) and, when it
    // was written, points the copy's certificate settings at it.
    void CreateCertificate();

    CSettings& m_settings;
    std::filesystem::path m_homeFolder;
    QCheckBox* m_enableSsl = nullptr;
    std::vector<QLineEdit*> m_subjectEdits;
};
