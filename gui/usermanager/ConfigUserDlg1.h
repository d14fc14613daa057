#pragma once
// The "NT Users" page of the User Manager (dialog 230): logins with this machine's own
// accounts (the settings of the frame's copy) and a view of those accounts.
//
// The account list is read on a worker thread with the wait cursor up, because the name
// service may be remote and the GUI thread is the server thread; a result that arrives after
// a newer refresh began, or after the page is gone, is dropped. The list is a view only.
// The six settings reach the settings copy when the frame closes with "Close"; a refresh
// puts the domain controller's name into the copy at once.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui/framework/EmbeddedDlg.h"
#include "platform/SystemAccounts.h"

class CAccountListModel;
class CCustomListCtrl;
class CSettings;
class QCheckBox;
class QLineEdit;
class QRadioButton;

class CConfigUserDlg1 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 230;
    static constexpr int kAccountListId = 215;
    static constexpr int kRefreshId = 214;
    static constexpr int kShowDisabledId = 278;
    static constexpr int kRequireGroupId = 279;
    static constexpr int kGroupId = 316;
    static constexpr int kIntegrateId = 239;
    static constexpr int kGlobalHomeId = 223;
    static constexpr int kBrowseId = 227;
    static constexpr int kDomainId = 224;
    static constexpr int kGlobalHomeRadioId = 222;
    static constexpr int kPerUserRadioId = 286;
    static constexpr int kHomeDirectoryRadioId = 287;
    static constexpr int kUserNameId = 216;
    static constexpr int kFullNameId = 219;
    static constexpr int kCommentId = 217;
    static constexpr int kHomeDirectoryId = 218;
    static constexpr int kDisabledId = 261;
    static constexpr int kLockedId = 262;
    static constexpr int kImportId = 220;
    // Accounts asked for at a time.
    static constexpr size_t kAccountsPerQuery = 1000;

    // settings is the frame's copy; it must outlive the page.
    explicit CConfigUserDlg1(CSettings& settings, QWidget* parent = nullptr);
    ~CConfigUserDlg1() override;

    void OnInitDialog() override;
    // Stores the six settings into the copy; never refuses.
    int OnOK() override;

    // Reads the accounts of the domain the domain edit names again (on a worker; see
    // IsRefreshing).
    void RefreshAccounts();
    // A refresh runs and its result has not been shown yet.
    bool IsRefreshing() const { return m_waiting; }
    // Shows the details of the account in that row.
    void ShowAccount(int row);
    // The rows of the account list.
    CAccountListModel* Accounts() const { return m_accounts; }

signals:
    // The list shows a refresh's result (or its failure).
    void refreshed();

private:
    // What one refresh read: every account up to the first page that failed.
    struct Listing {
        std::vector<AccountListEntry> accounts;
        int error = 0;           // the errno of the failed page; 0 when all were read
        bool exception = false;  // reading threw
    };

    void BuildControls();
    void ConnectControls();
    void EnableNTControls(bool on);
    void OnIntegrationClicked();
    void OnBrowse();
    static Listing ReadAccounts(const std::string& controller);
    void ShowListing(int generation, const Listing& listing);
    void AddErrorRow(const QString& text);
    void EndWait();

    QCheckBox* Check(int id) const;
    QLineEdit* Edit(int id) const;
    QRadioButton* Radio(int id) const;

    CSettings& m_settings;
    CAccountListModel* m_accounts = nullptr;
    CCustomListCtrl* m_accountList = nullptr;

    int m_generation = 0;  // of the refresh whose result is awaited
    bool m_waiting = false;
    bool m_showDisabled = false;  // as 278 was when the refresh began
    std::vector<std::thread> m_workers;
};
