#pragma once
// The Server Manager's "General" page (dialog 290): the idle timeout, start in the tray, the
// WAN address probe, the firewall exception (shown, not editable here: no such firewall) and
// the login notification.

#include "gui/framework/EmbeddedDlg.h"
#include "gui/servermanager/PageControls.h"

class CSettings;
class CUISettings;
class QCheckBox;
class QLineEdit;

class CConfigDlg6 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 290;
    static constexpr int kIconId = 327;

    CConfigDlg6(CSettings& settings, CUISettings& ui, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Refuses a timeout outside 1..kMaxTimeoutSeconds while the timeout is used.
    int OnOK() override;

private:
    CSettings& m_settings;
    CUISettings& m_ui;
    QCheckBox* m_useTimeout;
    QLineEdit* m_timeout;
    QCheckBox* m_hideAtStartup;
    QCheckBox* m_detectWan;
    QCheckBox* m_firewall;
    QCheckBox* m_loginNotification;
    SettingChecks m_checks;
};
