/*
 * Builds CTlsContext server contexts from the test credentials in GetTlsFiles and checks each one
 * with real clients through TlsTestServer. TlsTestServer records, for every connection, whether
 * TLS was set up. The tests cover each certificate and key format, the TLS 1.2 floor and cipher
 * policy, the chain sent to clients, and the log text for each way a build can fail. The last test
 * checks the process-wide context that CBlockingSocket keeps between InitializeSSL and CleanupSSL.
 */
#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <string>

#include "foundation/logging/Logging.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/net/TlsContext.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TlsTestSupport.h"

namespace {

// Names its certificate and key as member pointers into TlsFiles, so the case table needs no files
// until MakeContext reads them through GetTlsFiles.
struct CredentialCase {
    const char* name;
    std::filesystem::path TlsFiles::*certificate;
    std::filesystem::path TlsFiles::*key;
    const char* password;
};

std::shared_ptr<CTlsContext> MakeContext(const CredentialCase& c) {
    const TlsFiles& files = GetTlsFiles();
    // Resolves the case's member pointers against the one shared TlsFiles set.
    return CTlsContext::CreateServerContext((files.*c.certificate).c_str(), (files.*c.key).c_str(),
                                            c.password, nullptr);
}

}  // namespace

// Every form a certificate and key come in yields a context that real clients complete a
// TLS 1.3 handshake with. Old PKCS#12 bundles need OpenSSL's legacy provider, loaded only then.
TEST(TlsContext, RealClientsHandshakeWithEachCredentialForm) {
    const CredentialCase cases[] = {
        {"PEM pair", &TlsFiles::certificate, &TlsFiles::key, nullptr},
        {"one PEM, key first", &TlsFiles::keyThenCertificate, &TlsFiles::keyThenCertificate, ""},
        {"password-protected key", &TlsFiles::certificate, &TlsFiles::encryptedKey, kTestPassword},
        {"PKCS#12", &TlsFiles::bundle, &TlsFiles::bundle, kTestPassword},
        {"old PKCS#12", &TlsFiles::legacyBundle, &TlsFiles::legacyBundle, kTestPassword},
    };
    for (const CredentialCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old bundle is the only case expected to load the legacy provider.
        const bool legacyCase = std::string(c.name) == "old PKCS#12";
        // The legacy provider must be absent before each context is made, so that only that case's
        // load can have brought it in.
        EXPECT_FALSE(OSSL_PROVIDER_available(nullptr, "legacy"));
        std::shared_ptr<CTlsContext> context = MakeContext(c);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy") == 1, legacyCase);

        TlsTestServer server(context);
        std::string sclient = RunSClient(server.Port());
        // s_client's summary line shows that TLS 1.3 was negotiated, and hello is the server's
        // reply.
        EXPECT_NE(sclient.find("Protocol  : TLSv1.3"), std::string::npos) << sclient;
        EXPECT_NE(sclient.find("hello"), std::string::npos) << sclient;
        EXPECT_EQ(RunCurl(server.Port()), "hello\n");
        EXPECT_EQ(RunLftp(server.Port()), "hello\n");
        // Three connections, one from each client run above, and each must have completed TLS.
        for (const auto& connection : server.WaitForConnections(3)) EXPECT_TRUE(connection.secured);
    }
}

TEST(TlsContext, TlsBelow12IsRefused) {
    const TlsFiles& files = GetTlsFiles();
    auto context = CTlsContext::CreateServerContext(files.certificate.c_str(), files.key.c_str(),
                                                    nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    TlsTestServer server(context);
    std::string tls12 = RunSClient(server.Port(), "-tls1_2");
    EXPECT_NE(tls12.find("Protocol  : TLSv1.2"), std::string::npos) << tls12;
    // s_client's own security level forbids TLS 1.1; level 0 lets it ask.
    std::string tls11 = RunSClient(server.Port(), "-tls1_1 -cipher DEFAULT@SECLEVEL=0");
    // The refused TLS 1.1 attempt shows up as no reply text reaching the client.
    EXPECT_EQ(tls11.find("hello"), std::string::npos) << tls11;
    auto connections = server.WaitForConnections(2);
    ASSERT_EQ(connections.size(), 2u);
    // The second connection is the TLS 1.1 attempt, recorded as never secured.
    EXPECT_FALSE(connections[1].secured);
}

// Below TLS 1.3 the server picks the cipher by its own order, whatever order the client
// lists: a client that prefers a weak suite does not get it when a stronger one is shared.
TEST(TlsContext, TheServerChoosesTheTls12Cipher) {
    auto context = MakeContext({"PEM pair", &TlsFiles::certificate, &TlsFiles::key, nullptr});
    ASSERT_NE(context, nullptr);
    TlsTestServer server(context);
    std::string output =
        RunSClient(server.Port(), "-tls1_2 -cipher AES128-SHA:ECDHE-RSA-AES256-GCM-SHA384");
    EXPECT_NE(output.find("Cipher    : ECDHE-RSA-AES256-GCM-SHA384"), std::string::npos) << output;
}

// TLS 1.2 takes only suites with forward secrecy (ECDHE) and an AEAD cipher: a client that
// offers nothing else gets no connection.
TEST(TlsContext, Tls12TakesOnlyEcdheWithAeadSuites) {
    auto context = MakeContext({"PEM pair", &TlsFiles::certificate, &TlsFiles::key, nullptr});
    ASSERT_NE(context, nullptr);
    const struct {
        const char* cipher;
        bool accepted;
    } cases[] = {
        {"ECDHE-RSA-AES256-GCM-SHA384", true}, {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true}, {"AES128-SHA", false},
        {"AES256-GCM-SHA384", false},          {"ECDHE-RSA-AES128-SHA", false},
        {"ECDHE-RSA-AES256-SHA384", false},    {"DHE-RSA-AES128-GCM-SHA256", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipher);
        // Each cipher gets its own server on the shared context.
        TlsTestServer server(context);
        const std::string output =
            RunSClient(server.Port(), std::string("-tls1_2 -cipher ") + c.cipher);
        // Accepted means both that the handshake settled on exactly the offered suite and that the
        // reply arrived; a refused suite gives neither.
        EXPECT_EQ(output.find(std::string("Cipher    : ") + c.cipher) != std::string::npos,
                  c.accepted)
            << output;
        EXPECT_EQ(output.find("hello") != std::string::npos, c.accepted) << output;
    }
}

TEST(TlsContext, IntermediateCertificatesAreSentAsTheChain) {
    const TlsFiles& files = GetTlsFiles();
    auto context = CTlsContext::CreateServerContext(files.chainCertificate.c_str(),
                                                    files.key.c_str(), nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    TlsTestServer server(context);
    std::string output = RunSClient(server.Port(), "-showcerts");
    // Depth 0 is the server's own certificate and depth 1 is the CA from the chain file, so the
    // intermediate goes out with it.
    EXPECT_NE(output.find(" 0 s:CN = 127.0.0.1"), std::string::npos) << output;
    EXPECT_NE(output.find(" 1 s:CN = Vintrell Test CA"), std::string::npos) << output;
}

// A context that cannot be built logs why, names the file, and leaves no context.
TEST(TlsContext, FailuresAreLoggedClearly) {
    const TlsFiles& files = GetTlsFiles();
    const std::string missing = (files.folder / "missing.pem").string();
    struct Case {
        const char* name;
        std::string certificate, key;
        const char* password;
        std::string logged;
    } cases[] = {
        {"wrong key password", files.certificate, files.encryptedKey, "wrong",
         "Error reading PEM file"},
        {"no key password", files.certificate, files.encryptedKey, nullptr,
         "an encrypted key needs the key password"},
        {"wrong bundle password", files.bundle, files.bundle, "wrong",
         "Error parsing PKCS#12 file: mac verify failure"},
        {"missing file", missing, missing, nullptr,
         "Error opening file " + missing + ": No such file or directory"},
        {"empty key setting", files.certificate, "", nullptr, "Error opening file"},
        {"key of another certificate", files.certificate, files.weakKey, nullptr,
         "SSL_CTX_use_PrivateKey Error: key values mismatch"},
        {"1024-bit key at security level 2", files.weakCertificate, files.weakKey, nullptr,
         "SSL_CTX_use_certificate Error: ee key too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(SocketLogger());
        EXPECT_EQ(CTlsContext::CreateServerContext(c.certificate.c_str(), c.key.c_str(), c.password,
                                                   nullptr),
                  nullptr);
        // Each failure gives no context and a log line naming its cause; the missing-file case
        // also names the full path.
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        // The test password must not appear in any captured log line.
        EXPECT_FALSE(log.Contains(kTestPassword));
    }
}

// Only the file's own name says PKCS#12: a PEM file in a folder whose name holds "p12" is PEM.
TEST(TlsContext, APemFileBelowAFolderNamedP12IsReadAsPem) {
    const TlsFiles& files = GetTlsFiles();
    const std::filesystem::path folder = files.folder / "p12-certs";
    // The folder sits in the shared test folder and is reused across runs, hence
    // create_directories and the overwriting copy.
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(files.certificate, folder / "cert.pem",
                               std::filesystem::copy_options::overwrite_existing);
    auto context = CTlsContext::CreateServerContext((folder / "cert.pem").c_str(),
                                                    files.key.c_str(), nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    TlsTestServer server(context);
    EXPECT_EQ(RunCurl(server.Port()), "hello\n");
}

TEST(TlsContext, ServerContextStaysUntilCleanup) {
    const TlsFiles& files = GetTlsFiles();
    // Called before any set-up, CleanupSSL leaves SSL uninitialised.
    CBlockingSocket::CleanupSSL();  // nothing set up: does nothing
    EXPECT_FALSE(CBlockingSocket::IsSSLInitialized());
    ASSERT_TRUE(CBlockingSocket::InitializeSSL(files.certificate.c_str(), files.key.c_str(),
                                               nullptr, nullptr));
    std::shared_ptr<CTlsContext> first = CBlockingSocket::GetServerContext();
    // A second set-up keeps the first context, whatever it is given.
    EXPECT_TRUE(CBlockingSocket::InitializeSSL("/nonexistent", "/nonexistent", nullptr, nullptr));
    EXPECT_EQ(CBlockingSocket::GetServerContext(), first);

    CBlockingSocket::CleanupSSL();
    EXPECT_FALSE(CBlockingSocket::IsSSLInitialized());
    // After cleanup the same bad paths fail and leave SSL uninitialised. So the earlier true came
    // from the first context being kept.
    EXPECT_FALSE(CBlockingSocket::InitializeSSL("/nonexistent", "/nonexistent", nullptr, nullptr));
    EXPECT_FALSE(CBlockingSocket::IsSSLInitialized());

    // A connection that kept the old context still works after the server dropped it.
    TlsTestServer server(first);
    // After cleanup and this reset the test holds no reference of its own, yet the server built
    // from first must still complete a handshake.
    first.reset();
    EXPECT_EQ(RunCurl(server.Port()), "hello\n");
}
