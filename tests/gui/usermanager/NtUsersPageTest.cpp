// The "NT Users" page with a fake account directory: the list read in parts on a worker,
// its filters, images and error rows, a late result dropped, the guest check, the details of
// an account and the settings it stores.

#include <QCheckBox>
#include <QGroupBox>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "UserManagerTesting.h"
#include "foundation/ExternalLib.h"
#include "foundation/Settings.h"
#include "gui/framework/GuiServices.h"
#include "gui/usermanager/ConfigUserDlg1.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FakeSystemAccounts.h"

namespace {

// Builds an account with group 100 and home /home/<name>; disabled and locked keep AccountInfo's
// defaults unless a test sets them.
AccountInfo Account(const std::string& name, int uid) {
    AccountInfo account;
    account.name = name;
    account.uid = static_cast<uid_t>(uid);
    account.gid = 100;
    account.homeDirectory = "/home/" + name;
    return account;
}

}  // namespace

// Each test gets a fresh fake directory, fake prompts and settings from init, then calls Open
// itself once it has set whatever the page must see when it is built.
class NtUsersPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeSystemAccounts> m_accounts;
    std::unique_ptr<FakePrompts> m_prompts;
    // Sends the page's boxes and folder pickers to m_prompts, which records each call; the other
    // two services are null.
    std::unique_ptr<ScopedGuiServices> m_services;
    // The settings the page is built from; tests read them back after kFrameOk or kFrameCancel to
    // see what the page stored.
    CSettings m_settings;
    std::unique_ptr<CConfigUserDlg1> m_page;

    CCustomListCtrl* List() { return Find<CCustomListCtrl>(m_page.get(), 215); }
    QCheckBox* CheckBox(int id) { return Find<QCheckBox>(m_page.get(), id); }
    QLineEdit* Edit(int id) { return Find<QLineEdit>(m_page.get(), id); }
    void Click(int id) {
        QTest::mouseClick(Find<QAbstractButton>(m_page.get(), id), Qt::LeftButton);
    }
    // With integration on, building the page starts a refresh at once; WatchModels runs after show
    // so the models the page made are each under a tester.
    void Open() {
        m_page = std::make_unique<CConfigUserDlg1>(m_settings);
        m_page->EnsureInitialized();
        m_page->show();
        WatchModels(m_page.get());
    }
    // Polls for up to 20 s, as the list is read on a worker thread.
    void WaitForRefresh() { QTRY_VERIFY_WITH_TIMEOUT(!m_page->IsRefreshing(), 20000); }
    QStringList Rows() {
        QStringList rows;
        for (int row = 0; row < List()->GetItemCount(); ++row) rows << List()->GetItemText(row, 0);
        return rows;
    }
    // -2 stands for a name not in the list, so a comparison with an image constant fails rather
    // than asking for row -1.
    int Image(const QString& name) {
        const int row = static_cast<int>(Rows().indexOf(name));
        return row < 0 ? -2 : m_page->Accounts()->ImageAt(row);
    }
    // Tests call it before Open so the page is built with integration on or off.
    void Integrate(bool on) { m_settings.Set(NumberSetting::EnableNTAuthentication, on ? 1 : 0); }

private slots:
    // The library is pointed at the fake before any page exists, and the domain is set to ".",
    // which the page shows in 224.
    void init() {
        m_accounts = std::make_unique<FakeSystemAccounts>();
        CExternalLib::SetSystemAccounts(m_accounts.get());
        m_prompts = std::make_unique<FakePrompts>();
        m_services = std::make_unique<ScopedGuiServices>(m_prompts.get(), nullptr, nullptr);
        m_settings = CSettings();
        m_settings.Set(TextSetting::AuthenticationDomain, ".");
    }

    // Reverse of init: the page goes first so nothing it owns can reach the services, prompts or
    // fake accounts after they are freed, and the library's pointer is cleared before the fake it
    // points to is destroyed.
    void cleanup() {
        m_page.reset();
        m_services.reset();
        m_prompts.reset();
        CExternalLib::SetSystemAccounts(nullptr);
        m_accounts.reset();
    }

    void withoutIntegrationThePageIsOffAndReadsNothing() {
        Open();
        QVERIFY(!CheckBox(239)->isChecked());
        // QVERIFY2 names the id of the control found enabled.
        for (int id : {214, 215, 216, 219, 217, 223, 224, 222, 286, 287, 227, 278, 279, 316})
            QVERIFY2(!m_page->Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QCOMPARE(m_accounts->listCalls.load(), 0);
        QVERIFY(!m_page->Control(220)->isVisible());
        QVERIFY(!CheckBox(261)->isEnabled());
        QVERIFY(!CheckBox(262)->isEnabled());
        QCOMPARE(Edit(224)->text(), QStringLiteral("."));
    }

    void accountsAreReadInPartsAndDisabledOnesHiddenUnlessAsked() {
        for (int i = 0; i < 2500; ++i) {
            AccountInfo info = Account(
                "acct" + QString::number(i).rightJustified(4, '0').toStdString(), 10000 + i);
            // Every tenth account (acct0000, acct0010, ... acct2490: 250 in all) is disabled and
            // every seventh locked; acct0070 is both.
            info.disabled = i % 10 == 0;
            info.locked = i % 7 == 0;
            m_accounts->Add({info, "pw", {100}});
        }
        Integrate(true);
        Open();
        QVERIFY(m_page->IsRefreshing());
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        WaitForRefresh();
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(m_accounts->listCalls.load(), 3);  // 2503 accounts, 1000 at a time
        // The 250 disabled ones are hidden; the three accounts the fake holds besides these stay
        // listed.
        QCOMPARE(List()->GetItemCount(), 2503 - 250);
        QVERIFY(!Rows().contains(QStringLiteral("acct0010")));
        QCOMPARE(Image(QStringLiteral("acct0007")), CAccountListModel::kDisabledImage);  // locked
        QCOMPARE(Image(QStringLiteral("acct0001")), CAccountListModel::kAccountImage);

        // 278 asks for the disabled accounts too and refreshes again.
        Click(278);
        WaitForRefresh();
        QCOMPARE(List()->GetItemCount(), 2503);
        QCOMPARE(Image(QStringLiteral("acct0010")), CAccountListModel::kDisabledImage);
        // The new refresh reads all parts again: three more calls, six in all.
        QCOMPARE(m_accounts->listCalls.load(), 6);
        QVERIFY(m_prompts->calls.empty());
    }

    void failedQueriesShowOneErrorRow_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("row");
        // A domain other than "." fails before any list is read, whatever the error; with "." the
        // errno picks the row's text, EACCES and EPERM sharing one.
        QTest::newRow("another domain") << "fileserver" << 0 << "GetDC Failed: Unable to Query";
        QTest::newRow("access refused") << "." << EACCES << "Access Denied: Unable to Query";
        QTest::newRow("not permitted") << "." << EPERM << "Access Denied: Unable to Query";
        QTest::newRow("invalid") << "." << EINVAL << "Invalid Level: Unable to Query";
        QTest::newRow("any other") << "." << EIO << "Error: Unable to Query";
    }
    void failedQueriesShowOneErrorRow() {
        QFETCH(QString, domain);
        QFETCH(int, error);
        QFETCH(QString, row);
        // Set before Open, so the first refresh fails too; the refresh started by 214 with the
        // row's domain gives the row that is checked.
        m_accounts->listFailure = error;
        Integrate(true);
        Open();
        WaitForRefresh();
        Edit(224)->setText(domain);
        Click(214);
        WaitForRefresh();
        QCOMPARE(Rows(), QStringList{row});
        QCOMPARE(m_page->Accounts()->ImageAt(0), CAccountListModel::kErrorImage);
        QVERIFY(m_prompts->calls.empty());
        // Only one row saves, as every row would write the same file name.
        if (error == EACCES) SaveScreenshot(m_page.get(), QStringLiteral("nt-users-error-row"));
    }

    void aResultThatArrivesLateIsDropped() {
        std::atomic<int> calls{0};
        std::atomic<bool> release{false};
        // The first list call waits here until release is set; the lambda holds the test's locals
        // by reference, so release is set before the test returns.
        m_accounts->beforeList = [&] {
            if (++calls == 1)
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        Integrate(true);
        Open();  // the first refresh waits in the fake
        QVERIFY(m_page->IsRefreshing());
        // Its worker is in the fake before the second starts, so the second is not held.
        QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 20000);
        Click(214);
        // The second refresh is not held and shows the three accounts the fake starts with.
        QTRY_COMPARE_WITH_TIMEOUT(Rows().size(), 3, 20000);
        WaitForRefresh();
        // zz-late is added while the first worker still waits, so its read after release would
        // include it; its absence shows that late result was dropped.
        m_accounts->Add({Account("zz-late", 7000), "pw", {100}});
        release = true;
        // Gives the released worker time to finish and deliver its result.
        QTest::qWait(300);
        QVERIFY(!Rows().contains(QStringLiteral("zz-late")));
        // The late result leaves no wait cursor behind either.
        QVERIFY(!QApplication::overrideCursor());
    }

    void aFailedRefreshIsShownAtInitToo() {
        // A throwing fake ends the refresh with one box, where listFailure gives an error row and
        // no box.
        m_accounts->beforeList = [] { throw std::runtime_error("name service gone"); };
        Integrate(true);
        Open();
        WaitForRefresh();
        QCOMPARE(m_prompts->calls.size(), 1u);
        QCOMPARE(m_prompts->calls[0].text,
                 QStringLiteral("Unable to retrieve users from the given domain."));
        QCOMPARE(m_prompts->calls[0].caption, QStringLiteral("Error retrieving information"));
    }

    void integrationNeedsTheGuestAccountMissingOrDisabled_data() {
        QTest::addColumn<QString>("guest");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("disabled") << "disabled" << true;
        QTest::newRow("enabled") << "enabled" << false;
        // "error" adds an enabled guest and makes the guest lookup fail with EIO; both refuse the
        // tick.
        QTest::newRow("unreadable") << "error" << false;
    }
    void integrationNeedsTheGuestAccountMissingOrDisabled() {
        QFETCH(QString, guest);
        QFETCH(bool, allowed);
        if (guest != QStringLiteral("missing")) {
            AccountInfo info = Account("guest", 5999);
            info.disabled = guest == QStringLiteral("disabled");
            m_accounts->Add({info, "pw", {100}});
        }
        Open();
        // Set after Open, just before the click whose guest check must see it.
        if (guest == QStringLiteral("error")) m_accounts->findFailure = EIO;
        Click(239);
        WaitForRefresh();
        QCOMPARE(CheckBox(239)->isChecked(), allowed);
        QCOMPARE(List()->isEnabled(), allowed);
        // A refused tick starts no refresh, so no list call is made.
        QCOMPARE(m_accounts->listCalls.load() > 0, allowed);
        if (allowed) {
            QVERIFY(m_prompts->calls.empty());
            return;
        }
        QCOMPARE(m_prompts->calls.size(), 1u);
        QCOMPARE(m_prompts->calls[0].caption, QStringLiteral("Unable to enable NT integration"));
        QCOMPARE(m_prompts->calls[0].text,
                 QStringLiteral("You cannot enable NT user integration if you have the built-in "
                                "'guest'\n account enabled. Please see the Help file for further "
                                "explanation."));
    }

    void anAccountsHomeFollowsTheMappingRadio_data() {
        QTest::addColumn<int>("radio");
        QTest::addColumn<QString>("home");
        // The radios store as NTUserDirectoryMappingMode 0 (222), 1 (286) and 2 (287), as the
        // settings checks here and in the user manager test show.
        QTest::newRow("global home") << 222 << "/srv/ftp";
        QTest::newRow("global home and the name") << 286 << "/srv/ftp/ann";
        QTest::newRow("the account's home") << 287 << "/home/ann";
    }
    void anAccountsHomeFollowsTheMappingRadio() {
        QFETCH(int, radio);
        QFETCH(QString, home);
        // The comment holds a comma, which 217 must show whole.
        AccountInfo ann{"ann", 1002, 100, "Ann Smith", "/home/ann"};
        ann.comment = "Room 5,555";
        ann.locked = true;
        m_accounts->Add({ann, "pw", {100}});
        m_settings.Set(TextSetting::NTRootDirectory, "/srv/ftp");
        Integrate(true);
        Open();
        WaitForRefresh();
        Find<QRadioButton>(m_page.get(), radio)->click();
        // 223 is enabled only for the two modes that use the global home.
        QCOMPARE(Edit(223)->isEnabled(), radio != 287);
        List()->SelectItem(static_cast<int>(Rows().indexOf(QStringLiteral("ann"))));
        QCOMPARE(Edit(216)->text(), QStringLiteral("ann"));
        QCOMPARE(Edit(219)->text(), QStringLiteral("Ann Smith"));
        QCOMPARE(Edit(217)->text(), QStringLiteral("Room 5,555"));
        QCOMPARE(Edit(218)->text(), home);
        QVERIFY(!CheckBox(261)->isChecked());
        QVERIFY(CheckBox(262)->isChecked());
    }

    void closeStoresTheSixSettingsAndEscapeNone() {
        Open();
        m_prompts->paths = {QStringLiteral("/srv/global")};
        // The fake holds no guest, so the tick is allowed and starts a refresh.
        Click(239);
        WaitForRefresh();
        // 227 opens the folder picker, which the fake answers with the path given above.
        Click(227);
        QCOMPARE(m_prompts->calls.back().caption,
                 QStringLiteral("Select the user's root directory"));
        QCOMPARE(Edit(223)->text(), QStringLiteral("/srv/global"));
        Find<QRadioButton>(m_page.get(), 286)->click();
        QVERIFY(!Edit(316)->isEnabled());
        // Requiring a group (279) enables the group name edit 316.
        Click(279);
        QVERIFY(Edit(316)->isEnabled());
        Edit(316)->setText(QStringLiteral("ftpusers"));

        m_page->SendCommand(CEmbeddedDlg::kFrameCancel);
        QCOMPARE(m_settings.Get(NumberSetting::EnableNTAuthentication), 0u);
        QCOMPARE(m_settings.GetNTRootDirectory(), std::string());
        // A refresh puts the controller into the copy at once.
        QCOMPARE(m_settings.GetDomainControllerName(), std::wstring(L"."));

        // Ok returns 0 and writes all six: 286 gives mapping mode 1, 279 gives
        // RequireSecurityGroup 1, and the domain stays ".".
        QCOMPARE(m_page->SendCommand(CEmbeddedDlg::kFrameOk), 0);
        QCOMPARE(m_settings.Get(NumberSetting::EnableNTAuthentication), 1u);
        QCOMPARE(m_settings.GetNTRootDirectory(), std::string("/srv/global"));
        QCOMPARE(m_settings.Get(NumberSetting::NTUserDirectoryMappingMode), 1u);
        QCOMPARE(m_settings.Get(NumberSetting::RequireSecurityGroup), 1u);
        QCOMPARE(m_settings.GetSecurityGroup(), std::string("ftpusers"));
        QCOMPARE(m_settings.GetAuthenticationDomain(), std::string("."));
    }

    void aFolderPickerThatFailsIsShownAndTheHomeStays() {
        m_settings.Set(TextSetting::NTRootDirectory, "/srv/ftp");
        Integrate(true);
        Open();
        WaitForRefresh();
        // Set after the refresh so only the picker opened by 227 throws; 223 then keeps the stored
        // root.
        m_prompts->onPrompt = [](const FakePrompts::Call& call) {
            if (call.kind == FakePrompts::Kind::Folder) throw std::runtime_error("no folders");
        };
        Click(227);
        QCOMPARE(m_prompts->calls.size(), 2u);
        QCOMPARE(m_prompts->calls[1].text,
                 QStringLiteral("An error occured while attempting to browse for a directory"));
        QCOMPARE(m_prompts->calls[1].caption, QStringLiteral("Error browsing"));
        QCOMPARE(Edit(223)->text(), QStringLiteral("/srv/ftp"));
    }

    void theToolTipsAreTheStringTablesTexts() {
        Open();
        // Wrapped at spaces for the tool tip's width.
        QVERIFY(m_page->Control(224)->toolTip().replace('\n', ' ').startsWith(
            QStringLiteral("The NT domain you wish to authenticate users against")));
        QVERIFY(
            m_page->Control(223)->toolTip().contains(QStringLiteral("Global Home\\%username%")));
        QCOMPARE(m_page->Control(316)->toolTipDuration(), 15000);
        // Each listed control has some tip; QVERIFY2 names the one without.
        for (int id : {222, 286, 287, 218, 223, 239, 224, 279, 316})
            QVERIFY2(!m_page->Control(id)->toolTip().isEmpty(), qPrintable(QString::number(id)));
    }
};

VINTRELL_GUI_TEST_MAIN(NtUsersPageTest)
#include "NtUsersPageTest.moc"
