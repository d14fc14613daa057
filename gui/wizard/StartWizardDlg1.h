#pragma once
// The wizard's "User Creation" page (dialog 261): an initial user with one root folder.

#include <QString>
#include <cstdint>
#include <string>

#include "gui/framework/EmbeddedDlg.h"

class CServer;
class QCheckBox;
class QFont;
class QLineEdit;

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
    static constexpr int kHeaderBitmap = 270;
    // The longest text each edit takes.
    static constexpr int kMaxTextLength = 254;
    // From the page's sides to its contents, in dialog units; the other pages keep it too.
    static constexpr int kMargin = 8;
    static int MarginPixels(const QFont& font);

    explicit CStartWizardDlg1(CServer& server, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Checks what Finish would write without writing it (a user whose name is taken in any
    // letter case is refused too); false after a box saying why.
    bool Validate();
    // Makes the root folder (one level, mode 0755 less the umask) when the page will create a
    // user and the folder is missing. True when there is nothing to make or it was made;
    // false after a box: the page's values are refused (Validate), or the folder could not
    // be made (the box names the path and the system's reason).
    bool MakeRootFolder();
    // With "&Create initial user" checked: creates the user and saves the users file. Runs
    // after the frame's Finish has called Validate and MakeRootFolder. An empty name, or a
    // name taken since Validate, changes nothing.
    int OnOK() override;

private:
    // What the controls hold.
    struct Input {
        std::string name;
        std::string password;
        std::string rootName;
        std::string path;
        bool anonymous = false;
        uint32_t permissions = 0;
    };

    void BuildControls();
    Input Read() const;
    // Whether Finish would add a user: the box is checked, a name is given and no user has
    // it yet (asked without holding the users lock afterwards).
    bool WillCreateUser(const Input& input) const;
    void EnableControls();
    void OnBrowse();
    bool Refuse(const QString& text, const QString& caption);

    QCheckBox* Check(int id) const;
    QLineEdit* Edit(int id) const;

    CServer& m_server;
};
