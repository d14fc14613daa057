#pragma once
// The server's TLS context: the certificate, its key and the TLS settings that every FTP
// connection shares.
//
// Settings: TLS 1.2 or later at OpenSSL security level 2; a server session cache with a session
// id context and TLS 1.3 tickets, so clients can resume the control connection's session on
// each data connection; a peer that closes without close-notify ends the data normally.
//
// Contexts are owned by shared_ptr: each connection keeps the context of its handshake, so the
// server can replace its context (new certificate settings) while connections run.

#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

class CTlsContext {
public:
    // Builds a server context. The files are PEM, unless certificateFile's name (not its
    // folders') contains "p12": then it is a PKCS#12 bundle holding key, certificate and chain, and
    // keyFile is not read. PEM: certificateFile holds the certificate followed by any intermediate
    // certificates (sent as the chain); keyFile holds the private key; both may name one file
    // holding key and certificates in any order. password unlocks an encrypted key or the bundle
    // (null or empty for none); it is not kept. caFile (may be null) names trusted certificates.
    // Returns null after a failure, which is logged at ERROR on the "Socket" logger. A key
    // file that its group or others can read is used, with a WARN naming it and its mode.
    static std::shared_ptr<CTlsContext> CreateServerContext(const char* certificateFile,
                                                            const char* keyFile,
                                                            const char* password,
                                                            const char* caFile);

    ~CTlsContext();
    CTlsContext(const CTlsContext&) = delete;
    CTlsContext& operator=(const CTlsContext&) = delete;

    SSL_CTX* Native() const { return m_context; }

private:
    explicit CTlsContext(SSL_CTX* context) : m_context(context) {}
    SSL_CTX* m_context;
};
