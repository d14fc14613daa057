#include "StartWizardDlg3.h"

CStartWizardDlg3::CStartWizardDlg3(CSettings& settings, std::filesystem::path homeFolder,
                                   QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings), m_homeFolder(std::move(homeFolder)) {}

void CStartWizardDlg3::OnInitDialog() {}

bool CStartWizardDlg3::Validate() { return true; }

int CStartWizardDlg3::OnOK() { return 0; }
