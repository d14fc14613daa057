#pragma once
// The Server Manager's "Miscellaneous" page (dialog 268): UTC or local times for listings and
// for MDTM, what MDTM sets, the start-up bubble and owner/group names in listings.

#include "gui/framework/EmbeddedDlg.h"
#include "gui/servermanager/PageControls.h"

class CSettings;
class QCheckBox;
class QRadioButton;

class CConfigDlg4 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 268;
    static constexpr int kIconId = 333;

    explicit CConfigDlg4(CSettings& settings, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // A pair with neither radio checked keeps its value. Never refuses.
    int OnOK() override;

private:
    CSettings& m_settings;
    QRadioButton* m_listUtc;
    QRadioButton* m_listLocal;
    QRadioButton* m_mdtmUtc;
    QRadioButton* m_mdtmLocal;
    QCheckBox* m_setModifyTime;
    QCheckBox* m_setAccessTime;
    QCheckBox* m_suppressBubble;
    QCheckBox* m_ownerGroup;
    SettingChecks m_checks;
};
