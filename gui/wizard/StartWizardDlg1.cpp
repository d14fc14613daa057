#include "StartWizardDlg1.h"

CStartWizardDlg1::CStartWizardDlg1(CServer& server, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_server(server) {}

void CStartWizardDlg1::OnInitDialog() {}

bool CStartWizardDlg1::Validate() { return true; }

int CStartWizardDlg1::OnOK() { return 0; }
