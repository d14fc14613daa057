#include "foundation/net/TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/logging/Logging.h"
#include "foundation/net/OpenSsl.h"
#include "platform/SystemError.h"

namespace {

// TLS sessions stay resumable this long after their handshake.
constexpr long kSessionTimeoutSeconds = 60;
// Tickets sent after each TLS 1.3 handshake; a client resumes one per data connection.
constexpr size_t kTls13TicketCount = 2;
constexpr unsigned char kSessionIdContext[] = "Vintrell FTP Server";
constexpr int kVerifyDepth = 2;
// SECURITY: TLS 1.2 suites with forward secrecy (ECDHE) and an AEAD cipher only; OpenSSL's
// default list still offers static RSA key exchange and CBC suites. TLS 1.3 has only such
// suites and keeps its own list.
constexpr char kTls12Ciphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20";

struct Credentials {
    X509Ptr certificate;
    EvpPkeyPtr key;
    std::vector<X509Ptr> chain;
};

using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslDeleter<PKCS12_free>>;

bool Fail(const std::string& text) {
    LOG_ERROR(SocketLogger(), text);
    return false;
}

// The key password for OpenSSL, copied into its buffer and cut to fit it. Without a password
// the read fails: OpenSSL's own fallback would prompt on the terminal of a server.
int PemPasswordCallback(char* buffer, int size, int /*rwflag*/, void* userdata) {
    const char* password = static_cast<const char*>(userdata);
    if (!password || !*password || size <= 0) return -1;
    const size_t length = std::min(std::strlen(password), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, password, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

void LogInfo(const SSL* ssl, int where, int ret) {
    const char* side = (where & SSL_ST_CONNECT)  ? "SSL_connect"
                       : (where & SSL_ST_ACCEPT) ? "SSL_accept"
                                                 : "";
    const char* state = SSL_state_string_long(ssl);
    auto logger = SocketLogger();
    if (where & SSL_CB_LOOP) {
        LOG_TRACE(logger, "State Change " << side << ":" << state);
    } else if (where & SSL_CB_ALERT) {
        LOG_TRACE(logger, "SSL3 alert " << ((where & SSL_CB_READ) ? "read" : "write") << ":"
                                        << SSL_alert_type_string_long(ret) << ":"
                                        << SSL_alert_desc_string_long(ret));
    } else if (where & SSL_CB_EXIT) {
        if (ret == 0) LOG_TRACE(logger, side << ":failed in " << state);
        if (ret < 0) LOG_TRACE(logger, side << ":error in " << state);
    } else if (where & SSL_CB_HANDSHAKE_START) {
        LOG_TRACE(logger, side << ": Handshake Start in " << state);
    } else if (where & SSL_CB_HANDSHAKE_DONE) {
        LOG_TRACE(logger, side << ": Handshake Done in " << state);
    }
}

void InfoCallback(const SSL* ssl, int where, int ret) {
    try {
        LogInfo(ssl, where, ret);
    } catch (...) {
        // A failed trace line must not unwind through OpenSSL.
    }
}

std::string OneLineName(const X509_NAME* name) {
    char text[256] = {};
    if (name) X509_NAME_oneline(name, text, sizeof text);
    return text;
}

// Clients are never asked for a certificate; this only logs what verification found.
int VerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
    try {
        if (preverifyOk) return 1;
        X509* certificate = X509_STORE_CTX_get_current_cert(store);
        const int error = X509_STORE_CTX_get_error(store);
        const int depth = X509_STORE_CTX_get_error_depth(store);
        LOG_DEBUG(SocketLogger(),
                  "verify error:num=" << error << ":" << X509_verify_cert_error_string(error)
                                      << ":depth=" << depth << ":"
                                      << OneLineName(X509_get_subject_name(certificate)));
        if (error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT)
            LOG_DEBUG(SocketLogger(), "issuer= " << OneLineName(X509_get_issuer_name(certificate)));
    } catch (...) {
    }
    return 1;
}

BioPtr OpenFile(const char* path) {
    if (!path || !*path) {
        Fail("Error opening file : no file name");
        return nullptr;
    }
    BioPtr bio(BIO_new_file(path, "rb"));
    if (!bio) {
        const int error = errno;
        ERR_clear_error();
        Fail(std::string("Error opening file ") + path + ": " + ErrnoText(error));
    }
    return bio;
}

std::optional<Credentials> ReadPem(const char* certificateFile, const char* keyFile,
                                   const char* password) {
    BioPtr certificateBio = OpenFile(certificateFile);
    if (!certificateBio) return std::nullopt;
    // The key file is read on its own from its start, so one file may hold the key before or
    // after the certificates.
    BioPtr keyBio = OpenFile(keyFile);
    if (!keyBio) return std::nullopt;

    Credentials read;
    read.certificate.reset(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    if (!read.certificate) {
        Fail(std::string("Error reading PEM file") + OpenSslReasonSuffix() + " (certificate in " +
             certificateFile + ")");
        return std::nullopt;
    }
    ERR_set_mark();
    while (X509* intermediate = PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr))
        read.chain.emplace_back(intermediate);
    ERR_pop_to_mark();  // the end of the file is no failure

    read.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, PemPasswordCallback,
                                           const_cast<char*>(password)));
    if (!read.key) {
        const bool noPassword = !password || !*password;
        Fail(std::string("Error reading PEM file") + OpenSslReasonSuffix() + " (private key in " +
             keyFile +
             (noPassword ? "; an encrypted key needs the key password)"
                         : "; is the key password right?)"));
        return std::nullopt;
    }
    return read;
}

// Old PKCS#12 files protect their contents with algorithms (RC2, 3DES with SHA-1 MACs) that
// OpenSSL 3 keeps in its "legacy" provider; parsing such a file fails with "unsupported".
struct Pkcs12Failure {
    std::string reason;  // of the oldest queued error
    bool unsupported = false;
};

Pkcs12Failure TakePkcs12Failure() {
    Pkcs12Failure failure;
    for (unsigned long error; (error = ERR_get_error()) != 0;) {
        if (failure.reason.empty() && ERR_reason_error_string(error))
            failure.reason = ERR_reason_error_string(error);
        if (ERR_GET_REASON(error) == ERR_R_UNSUPPORTED) failure.unsupported = true;
    }
    return failure;
}

// Loads the legacy provider once, beside the default provider (loading any provider stops the
// default one loading by itself).
bool LoadLegacyProvider() {
    // Never unloaded: the server may start again, and loaded keys may use them.
    static OSSL_PROVIDER* const defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    static OSSL_PROVIDER* const legacyProvider = [] {
        OSSL_PROVIDER* loaded = OSSL_PROVIDER_load(nullptr, "legacy");
        if (loaded) LOG_DEBUG(SocketLogger(), "OpenSSL legacy provider loaded for a PKCS#12 file");
        return loaded;
    }();
    return defaultProvider && legacyProvider;
}

std::optional<Credentials> ReadPkcs12(const char* file, const char* password) {
    BioPtr bio = OpenFile(file);
    if (!bio) return std::nullopt;
    Pkcs12Ptr bundle(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!bundle) {
        Fail("Error reading PKCS#12 file" + OpenSslReasonSuffix() + " (" + file + ")");
        return std::nullopt;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    bool parsed = PKCS12_parse(bundle.get(), password, &key, &certificate, &chain) == 1;
    Pkcs12Failure failure = parsed ? Pkcs12Failure{} : TakePkcs12Failure();
    if (!parsed && failure.unsupported && LoadLegacyProvider()) {
        parsed = PKCS12_parse(bundle.get(), password, &key, &certificate, &chain) == 1;
        if (!parsed) failure = TakePkcs12Failure();
    }
    if (!parsed) {
        Fail("Error parsing PKCS#12 file" + (failure.reason.empty() ? "" : ": " + failure.reason) +
             " (" + file + "; wrong password?)");
        return std::nullopt;
    }
    Credentials read{X509Ptr(certificate), EvpPkeyPtr(key), {}};
    for (int i = 0; i < sk_X509_num(chain); ++i) read.chain.emplace_back(sk_X509_value(chain, i));
    sk_X509_free(chain);  // the certificates now belong to read.chain
    if (!read.certificate || !read.key) {
        Fail(std::string("Error parsing PKCS#12 file: no certificate or key in ") + file);
        return std::nullopt;
    }
    return read;
}

// SECURITY: a private key that other accounts can read lets them pose as this server. It is
// used all the same (refusing it would end TLS on a server that runs with it), but said.
void WarnIfOthersCanRead(const char* keyFile) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::perms mode = fs::status(keyFile, error).permissions();
    if (error || (mode & (fs::perms::group_read | fs::perms::others_read)) == fs::perms::none)
        return;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & fs::perms::mask));
    LOG_WARN(SocketLogger(), "The private key file " << keyFile
                                                     << " can be read by its group or "
                                                        "by others (mode "
                                                     << octal
                                                     << "); let only the server's account read "
                                                        "it (chmod 600)");
}

bool Configure(SSL_CTX* context, const Credentials& credentials, const char* caFile) {
    SSL_CTX_set_security_level(context, 2);
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1)
        return Fail("SSL_CTX_set_min_proto_version Error" + OpenSslReasonSuffix());
    // Common FTP clients end uploads by closing the TCP connection without close-notify.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1)
        return Fail("SSL_CTX_set_cipher_list Error" + OpenSslReasonSuffix());
    // SECURITY: below TLS 1.3 the server's order of ciphers decides, so a client cannot steer
    // the connection onto the weakest suite both sides share.
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_session_id_context(context, kSessionIdContext, sizeof kSessionIdContext - 1);
    SSL_CTX_set_timeout(context, kSessionTimeoutSeconds);
    SSL_CTX_set_num_tickets(context, kTls13TicketCount);

    if (SSL_CTX_use_certificate(context, credentials.certificate.get()) != 1)
        return Fail("SSL_CTX_use_certificate Error" + OpenSslReasonSuffix());
    for (const X509Ptr& intermediate : credentials.chain) {
        if (SSL_CTX_add1_chain_cert(context, intermediate.get()) != 1)
            return Fail("SSL_CTX_add1_chain_cert Error" + OpenSslReasonSuffix());
    }
    if (SSL_CTX_use_PrivateKey(context, credentials.key.get()) != 1)
        return Fail("SSL_CTX_use_PrivateKey Error" + OpenSslReasonSuffix());
    if (SSL_CTX_check_private_key(context) != 1)
        return Fail("SSL_CTX_check_private_key Error" + OpenSslReasonSuffix());
    if (caFile && SSL_CTX_load_verify_locations(context, caFile, nullptr) != 1)
        return Fail("SSL_CTX_load_verify_locations Error" + OpenSslReasonSuffix());

    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, VerifyCallback);
    SSL_CTX_set_info_callback(context, InfoCallback);
    SSL_CTX_set_verify_depth(context, kVerifyDepth);
    return true;
}

}  // namespace

std::shared_ptr<CTlsContext> CTlsContext::CreateServerContext(const char* certificateFile,
                                                              const char* keyFile,
                                                              const char* password,
                                                              const char* caFile) {
    ERR_clear_error();
    // The file's own name says PKCS#12, not a folder's: a PEM file below "p12-certs/" is PEM.
    const bool pkcs12 =
        certificateFile &&
        std::filesystem::path(certificateFile).filename().string().find("p12") != std::string::npos;
    std::optional<Credentials> credentials = pkcs12 ? ReadPkcs12(certificateFile, password)
                                                    : ReadPem(certificateFile, keyFile, password);
    if (!credentials) return nullptr;
    WarnIfOthersCanRead(pkcs12 ? certificateFile : keyFile);

    SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
    if (!raw) {
        Fail("SSL_CTX_new Error" + OpenSslReasonSuffix());
        return nullptr;
    }
    std::shared_ptr<CTlsContext> context(new CTlsContext(raw));
    if (!Configure(raw, *credentials, caFile)) return nullptr;
    return context;
}

CTlsContext::~CTlsContext() { SSL_CTX_free(m_context); }
