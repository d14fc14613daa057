#pragma once
// The Server Manager's "Advanced" page (dialog 108): socket buffer sizes, the passive port
// range, FXP and reserved ports, the service and the efficient file sending.

#include "gui/framework/EmbeddedDlg.h"
#include "gui/servermanager/PageControls.h"

class CSettings;
class QCheckBox;
class QLineEdit;

class CConfigDlg3 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 108;
    static constexpr int kIconId = 325;
    static constexpr uint32_t kMinBuffer = 16;
    static constexpr uint32_t kMaxBuffer = 65536;

    explicit CConfigDlg3(CSettings& settings, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Refuses a buffer outside kMinBuffer..kMaxBuffer, a port outside 1..65535 or an end
    // below the start ("Out of bounds error"); the copy is then untouched.
    int OnOK() override;

private:
    CSettings& m_settings;
    QLineEdit* m_send;
    QLineEdit* m_receive;
    QLineEdit* m_startPort;
    QLineEdit* m_endPort;
    QCheckBox* m_denyFxp;
    QCheckBox* m_denyReserved;
    QCheckBox* m_service;
    QCheckBox* m_optimized;
    SettingChecks m_checks;
};
