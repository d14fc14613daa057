/*
 * Checks the self-signed certificate maker at two levels. CreateSelfSignedCertificate generates a
 * certificate and key and writes them to files; mkcert returns them as OpenSSL objects that the
 * test then owns and frees. Results are inspected through the OpenSSL API and the openssl command,
 * and one certificate is also served to a real client through TlsTestServer. The last tests cover
 * the certificates folder under a home taken from the environment or given by the caller.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "foundation/logging/Logging.h"
#include "foundation/net/OpenSsl.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "foundation/net/TlsContext.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Returns the permission bits together with the setuid, setgid and sticky bits (07777). A failed
// stat is recorded, and the zeroed status then gives 0.
unsigned ModeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Reads the whole file; a missing file gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Gives the /KEY=value form of a name. Text past the 511 characters the buffer can hold is cut
// off.
std::string OneLine(const X509_NAME* name) {
    char text[512] = {};
    X509_NAME_oneline(name, text, sizeof text);
    return text;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// The generated certificate is one current TLS stacks accept: RSA 2048, SHA-256, a serial
// other than 0; a server at security level 2 loads it and real clients complete a handshake.
TEST(SelfSignedCertificate, GeneratedCertificateIsStrongAndServes) {
    TempDir temp;
    const fs::path path = temp.Path() / "server.pem";
    // Asks for 512 bits, yet the test expects a 2048-bit key below, so a smaller size is not
    // honoured. Passing one path for both puts the certificate and the key in one file.
    ASSERT_TRUE(CreateSelfSignedCertificate(path.c_str(), path.c_str(), nullptr, 512, 365,
                                            "127.0.0.1", "", "", "Vintrell FTP Server", "", "",
                                            "US"));
    // The file holds the private key, so only its owner may read it.
    EXPECT_EQ(ModeOf(path), 0600u);
    const std::string pem = ReadFile(path);
    EXPECT_LT(pem.find("BEGIN CERTIFICATE"), pem.find("BEGIN PRIVATE KEY"));

    CommandResult text = RunCommand("openssl x509 -text -noout -in " + ShellQuote(path.string()));
    ASSERT_EQ(text.exitCode, 0) << text.output;
    EXPECT_TRUE(Has(text.output, "Public-Key: (2048 bit)")) << text.output;
    EXPECT_TRUE(Has(text.output, "Signature Algorithm: sha256WithRSAEncryption"));
    std::smatch serial;
    // The serial may wrap onto the next line of openssl's output; the capture is its hex digits
    // and colons.
    ASSERT_TRUE(std::regex_search(text.output, serial,
                                  std::regex("Serial Number:\\s*\\n?\\s*([0-9a-f:]+)")));
    // At least one nonzero hex digit means the serial is not 0.
    EXPECT_TRUE(std::regex_search(serial[1].str(), std::regex("[1-9a-f]"))) << serial[1];

    auto context = CTlsContext::CreateServerContext(path.c_str(), path.c_str(), nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    TlsTestServer server(context);
    // A real client completing a handshake and reading the reply shows that the certificate works
    // when served.
    EXPECT_EQ(RunCurl(server.Port()), "hello\n");
}

// With a password the key is AES-256 encrypted PKCS #8 in a file of its own, and loads only
// with that password.
TEST(SelfSignedCertificate, EncryptedKeyNeedsItsPassword) {
    TempDir temp;
    const fs::path certificate = temp.Path() / "server.crt", key = temp.Path() / "server.key";
    ASSERT_TRUE(CreateSelfSignedCertificate(certificate.c_str(), key.c_str(), "pass phrase", 2048,
                                            30, "ftp.example.com", nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr));
    // Only the key file is private; the certificate on its own stays readable by everyone.
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(ModeOf(certificate), 0644u);
    EXPECT_FALSE(Has(ReadFile(certificate), "PRIVATE KEY"));
    EXPECT_TRUE(Has(ReadFile(key), "BEGIN ENCRYPTED PRIVATE KEY"));
    // asn1parse shows the cipher named inside the PKCS #8 structure.
    CommandResult parsed = RunCommand("openssl asn1parse -in " + ShellQuote(key.string()));
    EXPECT_TRUE(Has(parsed.output, "aes-256-cbc")) << parsed.output;

    EXPECT_NE(
        CTlsContext::CreateServerContext(certificate.c_str(), key.c_str(), "pass phrase", nullptr),
        nullptr);
    LogCapture log(SocketLogger());
    // The wrong password gives no context and logs a PEM read error.
    EXPECT_EQ(CTlsContext::CreateServerContext(certificate.c_str(), key.c_str(), "other", nullptr),
              nullptr);
    EXPECT_TRUE(log.Contains("Error reading PEM file")) << log.Text();
}

// Subject texts are UTF-8 and come back as the same characters; an entry OpenSSL cannot hold
// (a country of three letters) fails the call instead of making a broken certificate.
TEST(SelfSignedCertificate, SubjectTextsAreUtf8) {
    X509* rawCertificate = nullptr;
    EVP_PKEY* rawKey = nullptr;
    // The arguments are bits, serial (0 picks a random one), days, then common name, state,
    // locality, organization, unit, email and country.
    ASSERT_TRUE(mkcert(&rawCertificate, &rawKey, 512, 0, 10, "host", "Z\u00fcrich", "Z\u00fcrich",
                       "Caf\u00e9 \u6771\u4eac", "", "", "CH"));
    X509Ptr certificate(rawCertificate);
    EvpPkeyPtr key(rawKey);
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    for (const auto& [nid, expected] :
         {std::pair{NID_localityName, "Z\u00fcrich"},
          std::pair{NID_stateOrProvinceName, "Z\u00fcrich"},
          std::pair{NID_organizationName, "Caf\u00e9 \u6771\u4eac"}}) {
        SCOPED_TRACE(nid);
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        ASSERT_GE(index, 0);
        unsigned char* utf8 = nullptr;
        // ASN1_STRING_to_UTF8 converts whatever string type the entry was stored as and allocates
        // the result, which is freed below. It returns a negative length on failure.
        const int length = ASN1_STRING_to_UTF8(
            &utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        ASSERT_GE(length, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)),
                  expected);
        OPENSSL_free(utf8);
    }

    X509* refused = nullptr;
    EVP_PKEY* refusedKey = nullptr;
    // A three-letter country makes mkcert fail. Whatever it left in the two pointers is freed;
    // X509_free and EVP_PKEY_free accept null.
    EXPECT_FALSE(mkcert(&refused, &refusedKey, 512, 0, 10, "host", "", "", "", "", "", "USA"));
    X509_free(refused);
    EVP_PKEY_free(refusedKey);
}

TEST(SelfSignedCertificate, SubjectHoldsTheGivenEntriesInOrder) {
    struct Case {
        const char* name;
        const char *commonName, *state, *locality, *organization, *unit, *email, *country;
        // The expected subject is in OneLine form. Entries come out as C, CN, O, OU, ST, L,
        // emailAddress, whatever order the arguments take.
        const char* subject;
        const char* alternativeName;  // null: none
    } cases[] = {
        {"every entry", "host", "Bavaria", "Munich", "Org", "Unit", "admin@example.com", "DE",
         "/C=DE/CN=host/O=Org/OU=Unit/ST=Bavaria/L=Munich/emailAddress=admin@example.com",
         "admin@example.com"},
        {"empty and null entries left out", "host", "", nullptr, "Org", "", "", nullptr,
         "/CN=host/O=Org", nullptr},
        {"empty common name", "", "", "", "", "", "", "US", "/C=US", nullptr},
        {"texts are values, not OpenSSL syntax", "critical,DER:01", nullptr, nullptr, nullptr,
         nullptr, "a@b.example,DNS:evil.example", nullptr,
         "/CN=critical,DER:01/emailAddress=a@b.example,DNS:evil.example",
         "a@b.example,DNS:evil.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X509* rawCertificate = nullptr;
        EVP_PKEY* rawKey = nullptr;
        ASSERT_TRUE(mkcert(&rawCertificate, &rawKey, 512, 0, 10, c.commonName, c.state, c.locality,
                           c.organization, c.unit, c.email, c.country));
        X509Ptr certificate(rawCertificate);
        EvpPkeyPtr key(rawKey);

        EXPECT_EQ(OneLine(X509_get_subject_name(certificate.get())), c.subject);
        // The issuer equals the subject and the signature verifies with the certificate's own key:
        // the certificate is self-signed.
        EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()),
                                X509_get_issuer_name(certificate.get())),
                  0);
        EXPECT_EQ(X509_verify(certificate.get(), key.get()), 1);
        // The 512 bits asked for still give a 2048-bit key.
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
        int days = 0, seconds = 0;
        // Validity is exactly the 10 days requested: ASN1_TIME_diff gives 10 days and 0 seconds
        // between notBefore and notAfter.
        ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                                 X509_get0_notAfter(certificate.get())),
                  1);
        EXPECT_EQ(days, 10);
        EXPECT_EQ(seconds, 0);

        auto* names = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
        // An email address also becomes the only subjectAltName entry, of email type. Without an
        // email there is no such extension.
        if (!c.alternativeName) {
            EXPECT_EQ(names, nullptr);
        } else {
            ASSERT_NE(names, nullptr);
            ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
            int type = 0;
            auto* value = static_cast<ASN1_IA5STRING*>(
                GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names, 0), &type));
            EXPECT_EQ(type, GEN_EMAIL);
            // In the last case the commas and colons stay inside one email value instead of being
            // read as extension syntax.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                  static_cast<size_t>(ASN1_STRING_length(value))),
                      c.alternativeName);
            GENERAL_NAMES_free(names);
        }
        // The cert-type extension is always present; the server-name one appears only when the
        // common name is not empty.
        EXPECT_GE(X509_get_ext_by_NID(certificate.get(), NID_netscape_cert_type, -1), 0);
        EXPECT_EQ(X509_get_ext_by_NID(certificate.get(), NID_netscape_ssl_server_name, -1) >= 0,
                  *c.commonName != '\0');
    }
}

TEST(SelfSignedCertificate, SerialsAreRandomUnlessGiven) {
    auto serialOf = [](int serial) {
        X509* certificate = nullptr;
        EVP_PKEY* key = nullptr;
        EXPECT_TRUE(mkcert(&certificate, &key, 2048, serial, 1, "host", nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr));
        BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate), nullptr);
        // BN_bn2hex gives uppercase hex, so serial 42 reads back as 2A.
        char* hex = BN_bn2hex(number);
        std::string text = hex;
        OPENSSL_free(hex);
        BN_free(number);
        X509_free(certificate);
        EVP_PKEY_free(key);
        return text;
    };
    EXPECT_EQ(serialOf(42), "2A");
    // A serial of 0 asks for a random one: two such certificates differ, and neither gets 0.
    const std::string first = serialOf(0), second = serialOf(0);
    EXPECT_NE(first, "0");
    EXPECT_NE(first, second);
}

// The files are replaced only once every one of them is written: a failure leaves the old
// certificate in place and no temporary file behind.
TEST(SelfSignedCertificate, FailureLeavesTheExistingFilesIntact) {
    TempDir temp;
    const fs::path certificate = temp.Path() / "server.pem";
    std::ofstream(certificate) << "old certificate";
    LogCapture log(SocketLogger());
    // The key's folder does not exist, so the call fails, and the old certificate must survive it.
    EXPECT_FALSE(CreateSelfSignedCertificate(
        certificate.c_str(), (temp.Path() / "missing" / "key.pem").c_str(), nullptr, 2048, 1,
        "host", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ReadFile(certificate), "old certificate");
    // Exactly one entry is left in the folder: the old certificate, with no temporary file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.Path()), fs::directory_iterator()), 1);
    // The error log names the key path that could not be written.
    EXPECT_TRUE(log.Contains("missing/key.pem")) << log.Text();

    // Without a file name only the certificate is made; nothing is written.
    EXPECT_TRUE(CreateSelfSignedCertificate(nullptr, nullptr, nullptr, 2048, 1, "host", nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(SelfSignedCertificate, CertificatesFolderIsPrivateToTheServer) {
    TempDir home;
    // The home comes from this environment variable. It is unset at the end so that later tests do
    // not see it.
    ASSERT_EQ(setenv("VINTRELL_HOME", home.Path().c_str(), 1), 0);
    EXPECT_EQ(DefaultCertificatePath(), home.Path() / "certificates" / "server.pem");
    auto folder = EnsureCertificatesDirectory();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder.Value(), home.Path() / "certificates");
    // The folder is created for its owner only, with mode 0700.
    EXPECT_EQ(ModeOf(folder.Value()), 0700u);
    EXPECT_TRUE(EnsureCertificatesDirectory());  // an existing folder is fine
    unsetenv("VINTRELL_HOME");
}

// A home named by the caller (the wizard's) is used instead of the process's, and a file where
// the folder belongs is an error, never taken for the folder.
TEST(SelfSignedCertificate, CertificatesFolderOfAGivenHome) {
    TempDir processHome;
    TempDir otherHome;
    ASSERT_EQ(setenv("VINTRELL_HOME", processHome.Path().c_str(), 1), 0);
    // The given home is used even though the environment names another one, and that other home's
    // certificates folder is never created.
    EXPECT_EQ(DefaultCertificatePath(otherHome.Path()),
              otherHome.Path() / "certificates" / "server.pem");
    auto folder = EnsureCertificatesDirectory(otherHome.Path());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder.Value(), otherHome.Path() / "certificates");
    EXPECT_EQ(ModeOf(folder.Value()), 0700u);
    EXPECT_FALSE(fs::exists(processHome.Path() / "certificates"));
    unsetenv("VINTRELL_HOME");

    TempDir blocked;
    std::ofstream(blocked.Path() / "certificates") << "not a folder";
    auto refused = EnsureCertificatesDirectory(blocked.Path());
    ASSERT_FALSE(refused);
    // A plain file where the folder belongs gives ENOTDIR instead of being used.
    EXPECT_EQ(refused.ErrorCode(), ENOTDIR);
}
