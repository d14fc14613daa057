#include "SetupWizardFrame.h"

#include "StartWizardDlg1.h"
#include "StartWizardDlg2.h"
#include "StartWizardDlg3.h"

CSetupWizardFrame::CSetupWizardFrame(QWidget* parent, CStartWizardDlg1& users,
                                     CStartWizardDlg2& network, CStartWizardDlg3& security)
    : COptionsDlg(parent, kDialogId, true),
      m_users(users),
      m_network(network),
      m_security(security) {}

bool CSetupWizardFrame::OnOKHook() {
    // Finish applies only an address the page shows as found, never one still coming.
    if (m_network.IsProbing()) return false;
    // A page that refuses shows itself before its box.
    if (!m_users.Validate() || !m_security.Validate()) return false;
    // The first thing Finish writes, and the one most likely to fail: a refusal here leaves
    // everything else unwritten.
    return m_users.MakeRootFolder();
}
