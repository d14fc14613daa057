// The certificate popup and the one way the GUI makes a certificate: the defaults, subjects
// that can never make a certificate refused with the popup open, and a UTF-8 subject written
// into a certificate that the running server then serves to a TLS client.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/RegistrySettings.h"
#include "foundation/Settings.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "gui/certificates/CertificateCreation.h"
#include "gui/certificates/SelfSignedDlg.h"
#include "gui/framework/GuiServices.h"
#include "platform/HostAddresses.h"
#include "server/core/Server.h"
#include "tests/gui/support/Controls.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Shorthand for the subject edits, which are all looked up by numeric id.
QLineEdit* Edit(QWidget* popup, int id) { return Find<QLineEdit>(popup, id); }

// Logs in over explicit TLS (AUTH TLS) on port argv[1] as argv[2]/argv[3]; exits 0 when the
// server's certificate is the one in the PEM file argv[4].
const char kTlsLoginScript[] = R"(
import ftplib, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
client = ftplib.FTP_TLS(context=context)
client.connect("127.0.0.1", int(sys.argv[1]), timeout=30)
client.login(sys.argv[2], sys.argv[3])
served = client.sock.getpeercert(binary_form=True)
client.quit()
pem = open(sys.argv[4]).read()
certificate = pem[:pem.index("-----END CERTIFICATE-----") + 25]
sys.exit(0 if served == ssl.PEM_cert_to_DER_cert(certificate) else 3)
)";

}  // namespace

// As the getters after "&Generate" show, ids 301 to 307 are common name, organization, state,
// unit, e-mail, city and country.
class SelfSignedDlgTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheDefaultsAndReturnsTheFields() {
        CSelfSignedDlg popup(CSelfSignedDlg::kDialogId);
        // The default common name is this machine's host name, so the test reads it first and
        // fails if it cannot be read.
        const auto hostName = LocalHostName();
        QVERIFY(hostName);
        const int ended = WhileModal(
            [&](QWidget* dialog) {
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Self-Signed Certificate Creation"));
                QCOMPARE(Edit(dialog, 301)->text(), QString::fromStdString(hostName.Value()));
                QCOMPARE(Edit(dialog, 302)->text(), QStringLiteral("Vintrell FTP Server"));
                // Country defaults to "US", and state, unit, e-mail and city start empty.
                QCOMPARE(Edit(dialog, 307)->text(), QStringLiteral("US"));
                for (const int id : {303, 304, 305, 306})
                    QVERIFY(Edit(dialog, id)->text().isEmpty());
                QStringList labels;
                for (const QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
                // The list is compared in order, so both the label texts and their order are
                // fixed.
                QCOMPARE(labels, (QStringList{"Common Name:", "State/Province:", "Organization:",
                                              "Unit:", "City/Town:", "Email:", "Country:"}));
                QCOMPARE(dialog->findChild<QPushButton*>("c1")->text(),
                         QStringLiteral("&Generate"));
                QCOMPARE(dialog->findChild<QPushButton*>("c2")->text(), QStringLiteral("Cancel"));
                SaveScreenshot(dialog, QStringLiteral("self-signed-popup"));
                Edit(dialog, 301)->setText(QStringLiteral("ftp.example.com"));
                Edit(dialog, 303)->setText(QStringLiteral("Bavaria"));
                Edit(dialog, 302)->setText(QStringLiteral("Org"));
                Edit(dialog, 304)->setText(QStringLiteral("Unit"));
                // A non-ASCII city is accepted and comes back from GetCity as UTF-8.
                Edit(dialog, 306)->setText(QStringLiteral("M\u00fcnchen"));
                Edit(dialog, 305)->setText(QStringLiteral("admin@example.com"));
                Edit(dialog, 307)->setText(QStringLiteral("DE"));
                // Enter in an edit presses "&Generate", the popup's default button.
                QVERIFY(dialog->findChild<QPushButton*>("c1")->isDefault());
                // Return goes to the country edit, so the accept comes through the default button
                // and not a click.
                QTest::keyClick(Edit(dialog, 307), Qt::Key_Return);
            },
            [&] { return popup.DoModal(); });
        QCOMPARE(ended, 1);
        QCOMPARE(popup.GetCommonName(), std::string("ftp.example.com"));
        QCOMPARE(popup.GetState(), std::string("Bavaria"));
        QCOMPARE(popup.GetOrganization(), std::string("Org"));
        QCOMPARE(popup.GetUnit(), std::string("Unit"));
        QCOMPARE(popup.GetCity(), std::string("M\u00fcnchen"));
        QCOMPARE(popup.GetEmail(), std::string("admin@example.com"));
        QCOMPARE(popup.GetCountry(), std::string("DE"));
    }

    void cancelEndsWithZero() {
        CSelfSignedDlg popup(CSelfSignedDlg::kDialogId);
        const int ended =
            WhileModal([&](QWidget* dialog) { Click(dialog, 2); }, [&] { return popup.DoModal(); });
        QCOMPARE(ended, 0);
    }

    // A field no certificate can hold is named in a box and the popup stays open; the limits
    // themselves are accepted.
    void subjectsNoCertificateCanHold_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");  // empty: accepted
        const QString u = QString::fromUtf8("\u00fc");
        QTest::newRow("three-letter country") << 307 << "USA"
                                              << "The country must be two letters, such as \"US\".";
        QTest::newRow("country with a digit") << 307 << "U1"
                                              << "The country must be two letters, such as \"US\".";
        // An empty country passes, unlike a country of the wrong length or with a digit.
        QTest::newRow("empty country") << 307 << ""
                                       << "";
        QTest::newRow("65-character common name")
            << 301 << QString(65, 'a') << "The common name may be at most 64 characters long.";
        QTest::newRow("64-character common name") << 301 << QString(64, 'a') << "";
        QTest::newRow("common name not ASCII") << 301 << "z" + u + "rich.example"
                                               << "The common name may hold only ASCII characters.";
        QTest::newRow("e-mail not ASCII") << 305 << u + "@example.com"
                                          << "The e-mail address may hold only ASCII characters.";
        QTest::newRow("65-character unit")
            << 304 << QString(65, 'u') << "The unit may be at most 64 characters long.";
        // 128 copies of "ü" are 256 bytes of UTF-8 yet are accepted, so the city limit counts
        // characters, not bytes.
        QTest::newRow("128 two-byte characters of city") << 306 << u.repeated(128) << "";
        QTest::newRow("129-character state") << 303 << QString(129, 's')
                                             << "The state or province may be at most 128 "
                                                "characters long.";
    }
    void subjectsNoCertificateCanHold() {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        FakePrompts prompts;
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        CSelfSignedDlg popup(CSelfSignedDlg::kDialogId);
        bool stayedOpen = false;
        QWidget* focused = nullptr;
        const int ended = WhileModal(
            [&](QWidget* dialog) {
                // Only the row's field is changed and the others keep their defaults, so any
                // refusal comes from that field.
                Edit(dialog, id)->setText(text);
                Click(dialog, 1);
                // On a refusal "&Generate" leaves the popup open, so Cancel is clicked to end the
                // modal loop, and ended is then 0.
                stayedOpen = dialog->isVisible();
                // Focus is read while the popup is still open, to check below that it moved to the
                // refused edit.
                focused = dialog->focusWidget();
                if (stayedOpen) Click(dialog, 2);
            },
            [&] { return popup.DoModal(); });
        QCOMPARE(stayedOpen, !refusal.isEmpty());
        QCOMPARE(ended, refusal.isEmpty() ? 1 : 0);
        if (refusal.isEmpty()) {
            QVERIFY(prompts.calls.empty());
            return;
        }
        QCOMPARE(prompts.calls.size(), 1u);
        QCOMPARE(prompts.calls[0].text, refusal);
        // The box's caption is the popup's own title.
        QCOMPARE(prompts.calls[0].caption, QStringLiteral("Self-Signed Certificate Creation"));
        QCOMPARE(prompts.calls[0].icon, PromptIcon::Error);
        QCOMPARE(focused, static_cast<QWidget*>(Edit(&popup, id)));
    }

    // "&Generate" with "Zürich" in the subject: server.pem (0600, in a 0700 folder) holds the
    // subject as UTF-8, and the running server, given it, logs a client in over TLS.
    void aGeneratedCertificateHoldsAUtf8SubjectAndServes() {
        CEngineFixture engine;
        QVERIFY(engine.Start());
        QVERIFY(engine.WaitUntilListening(QStringLiteral("127.0.0.1")));
        CSelfSignedDlg popup(CSelfSignedDlg::kDialogId);
        const int ended = WhileModal(
            [&](QWidget* dialog) {
                Edit(dialog, 301)->setText(QStringLiteral("localhost"));
                Edit(dialog, 306)->setText(QStringLiteral("Z\u00fcrich"));
                Edit(dialog, 302)->setText(QStringLiteral("Caf\u00e9 Vintrell"));
                Edit(dialog, 307)->setText(QStringLiteral("CH"));
                Click(dialog, 1);
            },
            [&] { return popup.DoModal(); });
        QCOMPARE(ended, 1);

        // The empty path picks the default server.pem under the fixture's home. With the empty
        // password, a certificate and key are written that the server loads below without further
        // input.
        const CertificateCreation made = CreateServerCertificate(popup.GetSubject(), {}, "");
        QVERIFY2(made.created, qPrintable(made.error));
        QCOMPARE(made.path, engine.Home() / "certificates" / "server.pem");
        QCOMPARE(FileModeOf(made.path), 0600u);
        QCOMPARE(FileModeOf(made.path.parent_path()), 0700u);
        // With -nameopt utf8, openssl prints "ü" and "é" as UTF-8 rather than escapes. The fields
        // left empty (state, unit, e-mail) do not appear in the subject.
        const CommandResult subject = RunCommand("openssl x509 -noout -subject -nameopt utf8 -in " +
                                                 ShellQuote(made.path.string()));
        QCOMPARE(
            QString::fromStdString(subject.output),
            QStringLiteral("subject=C=CH, CN=localhost, O=Caf\u00e9 Vintrell, L=Z\u00fcrich\n"));

        {
            // The settings are written while SettingsLock is held. Certificate and key point at
            // the same file because it holds both.
            std::lock_guard lock(SettingsLock());
            CRegistrySettings& settings = CRegistrySettings::GetInstance();
            settings.Set(NumberSetting::AllowSSL, 1);
            settings.Set(TextSetting::ServerCertificate, made.path.string());
            settings.Set(TextSetting::ServerPrivateKey, made.path.string());
        }
        // ReInitializeSSL loads the new settings into the already running server.
        QVERIFY(CServer::GetInstance().ReInitializeSSL());
        // -2 marks a client that has not finished yet.
        std::atomic<int> status{-2};
        std::thread client([&] {
            status = RunPythonClient(kTlsLoginScript,
                                     {std::to_string(engine.Port()), CEngineFixture::kUser,
                                      CEngineFixture::kPassword, made.path.string()});
        });
        // qWaitFor keeps processing Qt events for up to 60 seconds while the client runs on its
        // own thread, instead of blocking in join.
        const bool ended2 = QTest::qWaitFor([&] { return status != -2; }, 60000);
        // Join comes before the checks so that a failed QVERIFY never leaves a joinable thread,
        // which would end the process in std::thread's destructor.
        client.join();
        QVERIFY(ended2);
        // 0 means the certificate the server presented is the one in server.pem; 3 means a
        // different one.
        QCOMPARE(status.load(), 0);
    }

    // What the caller is told: the file written (the default one for an empty path), an
    // encrypted key with a password, and a reason when nothing could be written.
    void creationReportsThePathOrWhyNot() {
        TempDir temp;
        CertificateSubject subject{"host", "", "Org", "", "", "US", ""};
        const fs::path chosen = temp.Path() / "chosen.pem";
        CertificateCreation made = CreateServerCertificate(subject, chosen, "key phrase");
        QVERIFY2(made.created, qPrintable(made.error));
        QCOMPARE(made.path, chosen);
        const std::string pem = ReadFileBytes(chosen);
        // The file holds the certificate first and then the private key, which is encrypted
        // because a password was given.
        QVERIFY(pem.find("BEGIN CERTIFICATE") < pem.find("BEGIN ENCRYPTED PRIVATE KEY"));
        QCOMPARE(FileModeOf(chosen), 0600u);

        // Writing into a folder that does not exist fails, and the error names the path.
        made = CreateServerCertificate(subject, temp.Path() / "missing" / "server.pem", "");
        QVERIFY(!made.created);
        QVERIFY(made.error.contains(QStringLiteral("missing/server.pem")));

        // Creation applies the same country check as the popup, with the same message, even
        // without the popup.
        subject.country = "USA";
        made = CreateServerCertificate(subject, chosen, "");
        QVERIFY(!made.created);
        QCOMPARE(made.error, QStringLiteral("The country must be two letters, such as \"US\"."));
    }
};

VINTRELL_GUI_TEST_MAIN(SelfSignedDlgTest)
#include "SelfSignedDlgTest.moc"
