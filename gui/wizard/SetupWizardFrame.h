#pragma once
// The getting-started wizard's frame: before "Finish" lets the pages write anything, every
// page checks what it would write, and the user's folder is made; a refusal shows its page
// and keeps the frame open.

#include "gui/framework/OptionsDlg.h"

class CStartWizardDlg1;
class CStartWizardDlg2;
class CStartWizardDlg3;

class CSetupWizardFrame : public COptionsDlg {
    Q_OBJECT

public:
    // The pages are the caller's; add them in this order after construction.
    CSetupWizardFrame(QWidget* parent, CStartWizardDlg1& users, CStartWizardDlg2& network,
                      CStartWizardDlg3& security);

    // The pages' places in the frame.
    static constexpr int kUsersPage = 0;
    static constexpr int kNetworkPage = 1;
    static constexpr int kSecurityPage = 2;

protected:
    bool OnOKHook() override;

private:
    CStartWizardDlg1& m_users;
    CStartWizardDlg2& m_network;
    CStartWizardDlg3& m_security;
};
