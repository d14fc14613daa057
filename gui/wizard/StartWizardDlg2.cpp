#include "StartWizardDlg2.h"

CStartWizardDlg2::CStartWizardDlg2(std::vector<CIPAddress>, WANProbeOptions, WANProbeOptions,
                                   QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent) {}

CStartWizardDlg2::~CStartWizardDlg2() = default;

void CStartWizardDlg2::OnInitDialog() {}

void CStartWizardDlg2::OnSetActive() {}

int CStartWizardDlg2::OnCancel() { return 0; }

std::optional<CIPAddress> CStartWizardDlg2::DetectedWanAddress() const { return std::nullopt; }

bool CStartWizardDlg2::IsProbing() const { return false; }
