// The wizard's "Security" page on a copy of the settings: its texts and defaults, the subject
// edits following "&Enable SSL/TLS", the certificate Finish writes (private file, matching
// unencrypted key, a year's validity, the subject typed) and the copy pointed at it, the
// question before a file is replaced, refusals that write nothing, failures that change no
// setting, and a certificate the running server serves once the copy is applied.

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "foundation/Settings.h"
#include "foundation/net/OpenSsl.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "gui/framework/GuiServices.h"
#include "gui/wizard/StartWizardDlg3.h"
#include "platform/HostAddresses.h"
#include "server/core/Server.h"
#include "tests/gui/support/Clients.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr char kOldCertificate[] = "/etc/old/server.pem";
constexpr char kOldPassword[] = "old key phrase";
const int kSubjectIds[] = {301, 302, 303, 304, 305, 306, 307};

unsigned ModeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The page over a copy of the settings whose certificate settings point elsewhere, in a home
// of its own, with scripted prompts; shown, as in the frame.
struct SecurityPage {
    explicit SecurityPage(uint32_t allowSsl, const fs::path& homeFolder = {})
        : page(settings, homeFolder.empty() ? home.Path() : homeFolder) {
        settings.Set(NumberSetting::AllowSSL, allowSsl);
        settings.Set(TextSetting::ServerCertificate, kOldCertificate);
        settings.Set(TextSetting::ServerPrivateKey, kOldCertificate);
        settings.Set(TextSetting::ServerCertificatePassword, kOldPassword);
        page.EnsureInitialized();
        page.show();
        if (!QTest::qWaitForWindowExposed(&page)) qWarning("page not exposed");
    }

    QLineEdit* Edit(int id) const {
        return page.findChild<QLineEdit*>(QStringLiteral("c%1").arg(id));
    }
    QCheckBox* EnableSsl() const { return page.findChild<QCheckBox*>("c309"); }
    // On the box itself: the check box takes clicks only on its box and text.
    void ClickEnableSsl() {
        QTest::mouseClick(EnableSsl(), Qt::LeftButton, {}, QPoint(8, EnableSsl()->height() / 2));
    }
    fs::path Certificate() const { return home.Path() / "certificates" / "server.pem"; }
    bool CertificateSettingsAreTheOldOnes() const {
        return settings.Get(TextSetting::ServerCertificate) == kOldCertificate &&
               settings.Get(TextSetting::ServerPrivateKey) == kOldCertificate &&
               settings.Get(TextSetting::ServerCertificatePassword) == kOldPassword;
    }

    TempDir home;
    CSettings settings;
    FakePrompts prompts;
    ScopedGuiServices services{&prompts, nullptr, nullptr};
    CStartWizardDlg3 page;
};

// What a PEM file holds, read with OpenSSL: the first certificate and an unencrypted key.
struct PemContents {
    X509Ptr certificate;
    EvpPkeyPtr key;
};

int RefusePassword(char*, int, int, void*) { return -1; }

PemContents ReadPem(const fs::path& path) {
    const std::string pem = ReadFileBytes(path);
    PemContents contents;
    BioPtr certificateBio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    contents.certificate.reset(
        PEM_read_bio_X509(certificateBio.get(), nullptr, RefusePassword, nullptr));
    BioPtr keyBio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // An encrypted key asks for a password, which is refused: no key.
    contents.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, RefusePassword, nullptr));
    return contents;
}

// Checks through the prompts what one box said.
void CompareBox(const FakePrompts::Call& call, const QString& caption, const QString& text,
                PromptIcon icon) {
    QCOMPARE(call.kind, FakePrompts::Kind::MessageBox);
    QCOMPARE(call.caption, caption);
    QVERIFY2(call.text.startsWith(text), qPrintable(call.text));
    QCOMPARE(call.icon, icon);
}

const QString kCreated = QStringLiteral("Self-signed certificate created.");
const QString kCreatedCaption = QStringLiteral("Certificate created");
const QString kOverwrite = QStringLiteral(
    "A certificate or private key already exists at the path specified. Are you sure you want "
    "to overwrite it?");
const QString kOverwriteCaption = QStringLiteral("WARNING: Certificate already exists");
const QString kFailed =
    QStringLiteral("There was an error while attempting to create the self-signed certificate.");
const QString kFailedCaption = QStringLiteral("Unable to create certificate");

}  // namespace

class SecurityPageTest : public QObject {
    Q_OBJECT

private slots:
    // Every test's certificate goes into the page's home, never into the process's.
    void init() { QCOMPARE(setenv("VINTRELL_HOME", m_processHome.Path().c_str(), 1), 0); }
    void cleanup() {
        QVERIFY(!fs::exists(m_processHome.Path() / "certificates"));
        unsetenv("VINTRELL_HOME");
    }

    void showsItsTextsAndTheSubjectDefaults() {
        SecurityPage wizard(0);
        CStartWizardDlg3& page = wizard.page;
        QCOMPARE(page.objectName(), QStringLiteral("c348"));
        QStringList labels;
        for (const QLabel* label : page.findChildren<QLabel*>()) labels << label->text();
        const QString intro = QStringLiteral(
            "This wizard help will you setup the initial security settings for encrypted "
            "connections");
        QCOMPARE(labels, (QStringList{intro, "Common Name:", "State/Province:", "Organization:",
                                      "Unit:", "City/Town:", "Email:", "Country:"}));
        QCOMPARE(wizard.EnableSsl()->text(), QStringLiteral("&Enable SSL/TLS"));
        const auto* group = page.findChild<QGroupBox*>();
        QVERIFY(group);
        QCOMPARE(group->title(), QStringLiteral("Self-Signed Certificate Creation"));
        for (const int id : kSubjectIds) QVERIFY(group->isAncestorOf(wizard.Edit(id)));
        const auto* createCert = page.findChild<QPushButton*>("c285");
        QVERIFY(createCert);
        QCOMPARE(createCert->text(), QStringLiteral("&Create Cert"));
        QVERIFY(createCert->isHidden());

        const auto hostName = LocalHostName();
        QVERIFY(hostName);
        QCOMPARE(wizard.Edit(301)->text(), QString::fromStdString(hostName.Value()));
        QCOMPARE(wizard.Edit(302)->text(), QStringLiteral("Vintrell FTP Server"));
        QCOMPARE(wizard.Edit(307)->text(), QStringLiteral("US"));
        for (const int id : {303, 304, 305, 306}) QVERIFY(wizard.Edit(id)->text().isEmpty());
    }

    // The box starts as the copy's AllowSSL says, and the seven edits follow it both ways.
    void theSubjectEditsFollowEnableSsl_data() {
        QTest::addColumn<uint32_t>("allowSsl");
        QTest::newRow("starting off") << 0u;
        QTest::newRow("starting on") << 1u;
    }
    void theSubjectEditsFollowEnableSsl() {
        QFETCH(uint32_t, allowSsl);
        SecurityPage wizard(allowSsl);
        const auto editsEnabled = [&](bool enabled) {
            for (const int id : kSubjectIds)
                if (wizard.Edit(id)->isEnabled() != enabled) return false;
            return true;
        };
        bool checked = allowSsl != 0;
        QCOMPARE(wizard.EnableSsl()->isChecked(), checked);
        QVERIFY(editsEnabled(checked));
        SaveScreenshot(&wizard.page, checked ? QStringLiteral("security-page-tls-on")
                                             : QStringLiteral("security-page-tls-off"));
        for (int click = 0; click < 2; ++click) {
            wizard.ClickEnableSsl();
            checked = !checked;
            QCOMPARE(wizard.EnableSsl()->isChecked(), checked);
            QVERIFY(editsEnabled(checked));
        }
        QVERIFY(wizard.prompts.calls.empty());
    }

    // Finish with TLS on: a private file holding the certificate of the subject typed, valid
    // for 365 days, and its unencrypted key; the copy points at it, without a password.
    void finishWritesAPrivateCertificateAndPointsTheCopyAtIt() {
        SecurityPage wizard(0);
        wizard.ClickEnableSsl();
        wizard.Edit(301)->setText(QStringLiteral("ftp.example.com"));
        wizard.Edit(303)->setText(QStringLiteral("Bavaria"));
        wizard.Edit(302)->setText(QStringLiteral("Org"));
        wizard.Edit(304)->setText(QStringLiteral("Unit"));
        wizard.Edit(306)->setText(QStringLiteral("M\u00fcnchen"));
        wizard.Edit(305)->setText(QStringLiteral("admin@example.com"));
        wizard.Edit(307)->setText(QStringLiteral("DE"));
        QVERIFY(wizard.page.Validate());
        QVERIFY(!fs::exists(wizard.home.Path() / "certificates"));  // Validate writes nothing
        QCOMPARE(wizard.page.OnOK(), 0);

        const fs::path certificate = wizard.Certificate();
        QCOMPARE(ModeOf(certificate), 0600u);
        QCOMPARE(ModeOf(certificate.parent_path()), 0700u);
        // Nothing else is left in the folder (the file was written beside and renamed).
        QCOMPARE(std::distance(fs::directory_iterator(certificate.parent_path()),
                               fs::directory_iterator()),
                 1);
        const PemContents pem = ReadPem(certificate);
        QVERIFY(pem.certificate);
        QVERIFY2(pem.key, "no unencrypted key in the file");
        QCOMPARE(X509_check_private_key(pem.certificate.get(), pem.key.get()), 1);
        // Never a key smaller than current TLS stacks accept.
        QCOMPARE(EVP_PKEY_get_bits(pem.key.get()), kMinimumCertificateKeyBits);
        int days = 0;
        int seconds = 0;
        QVERIFY(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(pem.certificate.get()),
                               X509_get0_notAfter(pem.certificate.get())));
        QCOMPARE(days, 365);
        QCOMPARE(seconds, 0);
        QVERIFY(X509_cmp_current_time(X509_get0_notBefore(pem.certificate.get())) <= 0);
        const CommandResult subject = RunCommand("openssl x509 -noout -subject -nameopt utf8 -in " +
                                                 ShellQuote(certificate.string()));
        QCOMPARE(QString::fromStdString(subject.output),
                 QStringLiteral("subject=C=DE, CN=ftp.example.com, O=Org, OU=Unit, ST=Bavaria, "
                                "L=M\u00fcnchen, emailAddress=admin@example.com\n"));

        QCOMPARE(wizard.settings.Get(NumberSetting::AllowSSL), 1u);
        QCOMPARE(wizard.settings.Get(TextSetting::ServerCertificate), certificate.string());
        QCOMPARE(wizard.settings.Get(TextSetting::ServerPrivateKey), certificate.string());
        QVERIFY(wizard.settings.Get(TextSetting::ServerCertificatePassword).empty());
        QCOMPARE(wizard.prompts.calls.size(), 1u);
        CompareBox(wizard.prompts.calls[0], kCreatedCaption, kCreated, PromptIcon::None);
    }

    // An existing server.pem is replaced only after "Yes"; anything else keeps the file and the
    // copy's certificate settings, while AllowSSL is still set as chosen.
    void anExistingCertificateIsReplacedOnlyAfterYes_data() {
        QTest::addColumn<PromptAnswer>("answer");
        QTest::newRow("No") << PromptAnswer::No;
        QTest::newRow("box closed") << PromptAnswer::Cancel;
        QTest::newRow("Yes") << PromptAnswer::Yes;
    }
    void anExistingCertificateIsReplacedOnlyAfterYes() {
        QFETCH(PromptAnswer, answer);
        SecurityPage wizard(1);
        fs::create_directory(wizard.home.Path() / "certificates");
        WriteFileBytes(wizard.Certificate(), "an administrator's own certificate\n");
        wizard.prompts.answers = {answer};
        QCOMPARE(wizard.page.OnOK(), 0);

        QCOMPARE(wizard.settings.Get(NumberSetting::AllowSSL), 1u);
        QVERIFY(wizard.prompts.calls.size() >= 1);
        CompareBox(wizard.prompts.calls[0], kOverwriteCaption, kOverwrite, PromptIcon::None);
        QCOMPARE(wizard.prompts.calls[0].buttons, PromptButtons::YesNo);
        if (answer != PromptAnswer::Yes) {
            QCOMPARE(ReadFileBytes(wizard.Certificate()),
                     std::string("an administrator's own certificate\n"));
            QVERIFY(wizard.CertificateSettingsAreTheOldOnes());
            QCOMPARE(wizard.prompts.calls.size(), 1u);
            return;
        }
        QVERIFY(ReadPem(wizard.Certificate()).key);
        QCOMPARE(ModeOf(wizard.Certificate()), 0600u);
        QCOMPARE(wizard.settings.Get(TextSetting::ServerCertificate),
                 wizard.Certificate().string());
        QCOMPARE(wizard.prompts.calls.size(), 2u);
        CompareBox(wizard.prompts.calls[1], kCreatedCaption, kCreated, PromptIcon::None);
    }

    // TLS off: AllowSSL 0 and nothing else, whatever the subject holds.
    void finishWithTlsOffWritesNoCertificate() {
        SecurityPage wizard(1);
        wizard.ClickEnableSsl();
        wizard.Edit(307)->setText(QStringLiteral("USA"));
        QVERIFY(wizard.page.Validate());
        QCOMPARE(wizard.page.OnOK(), 0);
        QCOMPARE(wizard.settings.Get(NumberSetting::AllowSSL), 0u);
        QVERIFY(wizard.CertificateSettingsAreTheOldOnes());
        QVERIFY(!fs::exists(wizard.home.Path() / "certificates"));
        QVERIFY(wizard.prompts.calls.empty());
    }

    // A subject no certificate can hold stops Finish before anything is written: a box naming
    // the field, and the focus on it.
    void validateRefusesASubjectNoCertificateCanHold_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("three-letter country") << 307 << "USA"
                                              << "The country must be two letters, such as \"US\".";
        QTest::newRow("65-character common name")
            << 301 << QString(65, 'a') << "The common name may be at most 64 characters long.";
        QTest::newRow("e-mail not ASCII") << 305 << QString::fromUtf8("j\u00fcrg@example.com")
                                          << "The e-mail address may hold only ASCII characters.";
    }
    void validateRefusesASubjectNoCertificateCanHold() {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        SecurityPage wizard(1);
        wizard.Edit(id)->setText(text);
        wizard.Edit(302)->setFocus();
        QVERIFY(!wizard.page.Validate());
        QCOMPARE(wizard.prompts.calls.size(), 1u);
        CompareBox(wizard.prompts.calls[0], QStringLiteral("Self-Signed Certificate Creation"),
                   refusal, PromptIcon::Error);
        QCOMPARE(wizard.page.focusWidget(), static_cast<QWidget*>(wizard.Edit(id)));
        QVERIFY(!fs::exists(wizard.home.Path() / "certificates"));
        QCOMPARE(wizard.settings.Get(NumberSetting::AllowSSL), 1u);
        QVERIFY(wizard.CertificateSettingsAreTheOldOnes());
    }

    // A certificate that cannot be written is reported; the copy keeps its certificate
    // settings and AllowSSL as chosen, and nothing is left half-written. Only something at the
    // certificate's own path is asked about first.
    void aCertificateThatCannotBeWrittenChangesNoCertificateSetting_data() {
        QTest::addColumn<QString>("blocker");  // a trailing '/' makes a folder, else a file
        QTest::addColumn<bool>("asked");
        QTest::newRow("a file where the folder belongs") << "certificates" << false;
        QTest::newRow("a folder named server.pem") << "certificates/server.pem/" << true;
    }
    void aCertificateThatCannotBeWrittenChangesNoCertificateSetting() {
        QFETCH(QString, blocker);
        QFETCH(bool, asked);
        SecurityPage wizard(0);
        const fs::path blocked = wizard.home.Path() / blocker.toStdString();
        const bool folder = blocker.endsWith('/');
        if (folder)
            fs::create_directories(blocked);
        else
            WriteFileBytes(blocked, "in the way\n");
        wizard.ClickEnableSsl();
        wizard.prompts.answers = {PromptAnswer::Yes};  // to replace what is there
        QCOMPARE(wizard.page.OnOK(), 0);

        QCOMPARE(wizard.settings.Get(NumberSetting::AllowSSL), 1u);
        QVERIFY(wizard.CertificateSettingsAreTheOldOnes());
        QCOMPARE(wizard.prompts.calls.size(), asked ? 2u : 1u);
        if (asked) QCOMPARE(wizard.prompts.calls[0].caption, kOverwriteCaption);
        CompareBox(wizard.prompts.calls.back(), kFailedCaption, kFailed, PromptIcon::Error);
        if (folder) {
            QVERIFY(fs::is_directory(blocked));
            QCOMPARE(std::distance(fs::directory_iterator(wizard.home.Path() / "certificates"),
                                   fs::directory_iterator()),
                     1);
        } else {
            QCOMPARE(ReadFileBytes(blocked), std::string("in the way\n"));
        }
    }

    // The copy applied to the running server as the wizard's Finish does: it serves TLS with
    // the new certificate at once.
    void theRunningServerServesTheCertificateOnceTheCopyIsApplied() {
        CEngineFixture engine;
        QVERIFY(engine.Start());
        QVERIFY(engine.WaitUntilListening(QStringLiteral("127.0.0.1")));
        CServer& server = CServer::GetInstance();
        CSettings original;
        QVERIFY(server.CopySettings(original));
        QCOMPARE(original.Get(NumberSetting::AllowSSL), 0u);
        CSettings copy = original;
        FakePrompts prompts;
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        {
            CStartWizardDlg3 page(copy, engine.Home());
            page.EnsureInitialized();
            page.findChild<QLineEdit*>("c301")->setText(QStringLiteral("localhost"));
            page.findChild<QCheckBox*>("c309")->setChecked(true);
            QVERIFY(page.Validate());
            QCOMPARE(page.OnOK(), 0);
        }
        QCOMPARE(prompts.calls.size(), 1u);
        QCOMPARE(prompts.calls[0].caption, kCreatedCaption);
        std::string error;
        QVERIFY2(server.ApplySettingChanges(original, copy, error), error.c_str());
        QVERIFY(server.ReInitializeSSL());

        QCOMPARE(RunWhileSpinning(
                     {"curl", "-sS", "--max-time", "20", "--ssl-reqd", "-k", "-o", "/dev/null",
                      "-u", std::string(CEngineFixture::kUser) + ":" + CEngineFixture::kPassword,
                      Url(engine.Port())}),
                 0);
    }

private:
    TempDir m_processHome;
};

VINTRELL_GUI_TEST_MAIN(SecurityPageTest)
#include "SecurityPageTest.moc"
