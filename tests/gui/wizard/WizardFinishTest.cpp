// What the whole getting-started wizard leaves behind after Finish, with the real engine and
// real clients: the WAN address it detected becomes every interface's passive address, and
// the TLS it turned on serves curl at once, without a restart.

#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/RegistrySettings.h"
#include "foundation/Settings.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "gui/wizard/SetupWizard.h"
#include "gui/wizard/StartWizardDlg1.h"
#include "gui/wizard/StartWizardDlg2.h"
#include "gui/wizard/StartWizardDlg3.h"
#include "server/core/Server.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/wizard/WizardTesting.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/FileText.h"

namespace fs = std::filesystem;

namespace {

const std::string kHeaders = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// Logs in and asks for PASV; succeeds when the reply names 203.0.113.7. Arguments: port,
// user, password.
// Logs in on 127.0.0.1, port argv[1], as argv[2]/argv[3]; ends with 0 when the PASV reply
// names the address argv[4] ("a,b,c,d").
const char kPassiveReply[] = R"(
import ftplib, sys
client = ftplib.FTP()
client.connect("127.0.0.1", int(sys.argv[1]), timeout=30)
client.login(sys.argv[2], sys.argv[3])
reply = client.sendcmd("PASV")
client.quit()
sys.exit(0 if "(%s," % sys.argv[4] in reply else 1)
)";

}  // namespace

class WizardFinishTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WizardHarness> m_harness;

    CEngineFixture& Engine() { return m_harness->engine; }
    FakePrompts& Prompts() { return m_harness->prompts; }
    CServer& Server() { return CServer::GetInstance(); }

    std::vector<CInterfaceMsg> Interfaces() {
        std::vector<CInterfaceMsg> interfaces;
        Server().GetInterfaceList(interfaces);
        return interfaces;
    }

private slots:
    void init() {
        m_harness = std::make_unique<WizardHarness>();
        QVERIFY(Engine().Start());
        QVERIFY(Engine().WaitUntilListening(QStringLiteral("127.0.0.1")));
    }
    void cleanup() { m_harness.reset(); }

    void theDetectedWanAddressBecomesEveryInterfacesPassiveAddress() {
        FakeWebService service({kHeaders, "<ip>203.0.113.7</ip>"});
        {
            std::lock_guard lock(SettingsLock());
            CRegistrySettings::GetInstance().Set(TextSetting::WANXmlServiceHost,
                                                 service.HostSetting());
        }
        QVERIFY(StoredSettings(Engine().Home()).find("\"AutoDetectWAN\"=dword:00000001") ==
                std::string::npos);
        Prompts().answers.push_back(PromptAnswer::Yes);  // probe the WAN address
        const bool finished = RunWizard([&](QWidget* frame) {
            Find<QCheckBox>(frame, CStartWizardDlg1::kCreateUser)->click();
            Click(frame, COptionsDlg::kNextId);
            auto* network = frame->findChild<CStartWizardDlg2*>();
            QVERIFY(
                QTest::qWaitFor([&] { return network->DetectedWanAddress().has_value(); }, 20000));
            QCOMPARE(Find<QLineEdit>(network, CStartWizardDlg2::kWanResult)->text(),
                     QStringLiteral("WAN IP Detected: 203.0.113.7"));
            Click(frame, COptionsDlg::kNextId);
            Click(frame, COptionsDlg::kNextId);  // Finish
        });
        QVERIFY(finished);

        QVERIFY(QTest::qWaitFor(
            [&] {
                const std::vector<CInterfaceMsg> interfaces = Interfaces();
                for (const CInterfaceMsg& record : interfaces)
                    if (record.GetPassiveMode() != 0 ||
                        record.GetPASVAddress().ToString() != "203.0.113.7")
                        return false;
                return !interfaces.empty();
            },
            20000));
        QVERIFY(StoredSettings(Engine().Home()).find("\"AutoDetectWAN\"=dword:00000001") !=
                std::string::npos);
        // A real client on the host itself is told the interface's own address, which it can
        // reach (DontUseExternalIPForLocal is on); clients from outside get the WAN address.
        QCOMPARE(RunWhileSpinning({"python3", "-c", kPassiveReply, std::to_string(Engine().Port()),
                                   CEngineFixture::kUser, CEngineFixture::kPassword, "127,0,0,1"}),
                 0);
    }

    void cancelAfterEveryPageWasFilledWritesNothing() {
        FakeWebService service({kHeaders, "<ip>203.0.113.9</ip>"});
        {
            std::lock_guard lock(SettingsLock());
            CRegistrySettings::GetInstance().Set(TextSetting::WANXmlServiceHost,
                                                 service.HostSetting());
        }
        const fs::path home = Engine().Home();
        const fs::path root = home / "ftproot";
        const std::string users = ReadFileBytes(Server().GetUsersPath());
        // The server itself adds the keys of interfaces as they come up: the settings' key.
        const std::string settings = StoredSettings(home);
        Prompts().answers.push_back(PromptAnswer::Yes);  // probe the WAN address
        Prompts().paths.push_back(QString::fromStdString(root.string()));
        const bool finished = RunWizard([&](QWidget* frame) {
            Click(frame, CStartWizardDlg1::kBrowse);
            Click(frame, COptionsDlg::kNextId);
            auto* network = frame->findChild<CStartWizardDlg2*>();
            QVERIFY(
                QTest::qWaitFor([&] { return network->DetectedWanAddress().has_value(); }, 20000));
            Click(frame, COptionsDlg::kNextId);
            QCheckBox* enable = Find<QCheckBox>(frame, CStartWizardDlg3::kEnableSsl);
            if (!enable->isChecked()) enable->click();
            Click(frame, COptionsDlg::kCancelId);
        });
        QVERIFY(finished);  // not the first use: no question, not again

        QVERIFY(!fs::exists(root));
        QVERIFY(!fs::exists(home / "certificates"));
        QCOMPARE(ReadFileBytes(Server().GetUsersPath()), users);
        QCOMPARE(StoredSettings(home), settings);
        for (const CInterfaceMsg& record : Interfaces())
            QVERIFY(record.GetPASVAddress().ToString() != "203.0.113.9");
    }

    void theTlsItTurnsOnServesCurlWithoutARestart() {
        const std::string url = "ftp://127.0.0.1:" + std::to_string(Engine().Port()) + "/";
        const std::string login =
            std::string(CEngineFixture::kUser) + ":" + CEngineFixture::kPassword;
        QVERIFY(Curl({"--ssl-reqd", "-k", "-u", login, url}) != 0);

        const bool finished = RunWizard([&](QWidget* frame) {
            Find<QCheckBox>(frame, CStartWizardDlg1::kCreateUser)->click();
            Click(frame, COptionsDlg::kNextId);  // the WAN question is answered No
            Click(frame, COptionsDlg::kNextId);
            auto* security = frame->findChild<CStartWizardDlg3*>();
            QCheckBox* enable = Find<QCheckBox>(security, CStartWizardDlg3::kEnableSsl);
            if (!enable->isChecked()) enable->click();
            Click(frame, COptionsDlg::kNextId);  // Finish
        });
        QVERIFY(finished);

        const fs::path certificate = Engine().Home() / "certificates" / "server.pem";
        struct stat file {};
        struct stat folder {};
        QCOMPARE(stat(certificate.c_str(), &file), 0);
        QCOMPARE(stat(certificate.parent_path().c_str(), &folder), 0);
        QCOMPARE(file.st_mode & 0777, 0600u);
        QCOMPARE(folder.st_mode & 0777, 0700u);
        const std::string stored = StoredSettings(Engine().Home());
        QVERIFY2(stored.find("\"AllowSSL\"=dword:00000001") != std::string::npos, stored.c_str());
        QVERIFY2(stored.find(certificate.string()) != std::string::npos, stored.c_str());
        // The WAN question was answered No: nothing to detect at the next start either.
        QVERIFY2(stored.find("\"AutoDetectWAN\"=dword:00000001") == std::string::npos,
                 stored.c_str());
        QCOMPARE(Curl({"--ssl-reqd", "-k", "-u", login, url}), 0);
    }
};

VINTRELL_GUI_TEST_MAIN(WizardFinishTest)
#include "WizardFinishTest.moc"
