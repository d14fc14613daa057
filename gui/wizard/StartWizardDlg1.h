#pragma once
// The wizard's "User Creation" page (dialog 261): an initial user with one root folder.

#include <QString>
#include <string>

#include "gui/framework/EmbeddedDlg.h"

class CServer;

class CStartWizardDlg1 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 261;
    // Control ids.
    static constexpr int kCreateUser = 239;
    static constexpr int kAnonymous = 259;
    static constexpr int kUserName = 249;
    static constexpr int kPassword = 218;
    static constexpr int kRootName = 226;
    static constexpr int kBrowse = 1060;
    static constexpr int kRootPath = 258;
    static constexpr int kAllowDownload = 260;
    static constexpr int kAllowUpload = 261;

    explicit CStartWizardDlg1(CServer& server, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Checks what Finish would write without writing it; false after a box saying why.
    bool Validate();
    // With "&Create initial user" checked: makes the folder when missing (a failure refuses,
    // with a box), then creates the user and saves the users file. A name taken in any
    // letter case, or an empty name, changes nothing.
    int OnOK() override;

private:
    CServer& m_server;
};
