#pragma once
// The Server Manager's "Remote Access" page (dialog 288): the remote-administration endpoint
// (SOAP access, its port, HTTPS, the web pages) and the administrator's name and password.
// The password is typed in the property popup and only its SHA-1 digest is stored; the
// stored digest stays unless a new password was set.

#include <string>

#include "gui/framework/EmbeddedDlg.h"
#include "gui/servermanager/PageControls.h"

class CSettings;
class QCheckBox;
class QLineEdit;
class QPushButton;

class CConfigDlg5 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 288;
    static constexpr int kIconId = 332;

    explicit CConfigDlg5(CSettings& settings, QWidget* parent = nullptr);
    ~CConfigDlg5() override;

    void OnInitDialog() override;
    // Refuses a port outside 1..65535 while access is allowed, and allowed access without
    // an administrator's password (the endpoint would stay closed).
    int OnOK() override;

private:
    void EnableRemoteControls(bool enable);
    void OnSetNewPassword();

    CSettings& m_settings;
    QCheckBox* m_soapAccess;
    QLineEdit* m_port;
    QCheckBox* m_secure;
    QCheckBox* m_webAccess;
    QLineEdit* m_user;
    QPushButton* m_setPassword;
    SettingChecks m_checks;
    std::string m_newPassword;  // empty until set; SECURITY: wiped when the page goes
};
