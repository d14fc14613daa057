#pragma once
// The Server Manager's "Security" page (dialog 344): explicit TLS, the one file holding the
// certificate and its key, the key's password and the creation of a self-signed certificate
// (written at once, into the field's file or the default one in the certificates folder).
//
// SECURITY: the key password is never shown back: its edit shows a placeholder, and the
// stored password stays unless a new one is typed or "Password Protected" is unchecked.

#include <string>

#include "gui/framework/EmbeddedDlg.h"

class CSettings;
class QCheckBox;
class QLineEdit;
class QPushButton;

class CConfigDlgSecurity : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 344;
    static constexpr int kIconId = 345;

    explicit CConfigDlgSecurity(CSettings& settings, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Never refuses.
    int OnOK() override;

private:
    // The certificate path's end in view and its whole text as tool tip.
    void ShowPathEnd();
    void EnableCertificateControls(bool enable);
    void OnEnableSSL();
    void OnPasswordProtected();
    void OnBrowseCertificate();
    void OnCreateSelfSigned();
    // The key password OK would store.
    std::string KeyPassword() const;

    CSettings& m_settings;
    QCheckBox* m_enableSsl;
    QLineEdit* m_certificate;
    QPushButton* m_browse;
    QCheckBox* m_passwordProtected;
    QLineEdit* m_keyPassword;
    QPushButton* m_create;
    bool m_passwordTyped = false;
};
