#pragma once
// Self-signed server certificates, for administrators who have no certificate of their own.

#include <filesystem>

#include "platform/HomeDirectory.h"
#include "platform/Result.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// The smallest RSA key made. Smaller keys (and MD5 signatures) are refused by current TLS
// stacks, this server's security level included, so smaller requests are raised to it.
constexpr int kMinimumCertificateKeyBits = 2048;

// Makes an RSA key and a self-signed X.509 v3 server certificate in memory, signed with
// SHA-256 and valid for days x 86400 seconds from now. bits below kMinimumCertificateKeyBits
// are raised to it; serial 0 picks a random non-zero serial number. commonName must not be
// null; the other texts may be null or empty, which leaves their entry out. Texts are UTF-8;
// one OpenSSL refuses for its entry (a country that is not two letters, an entry over its
// length bound) fails the call. Subject entries in this order: C, CN, O, OU, ST, L,
// emailAddress; issuer = subject. Extensions: nsCertType
// "server", nsSslServerName = the common name, and with an e-mail address the subject
// alternative name "email:" address. On success stores the new objects through certificate
// and key (freeing what they held); the caller frees them. False when OpenSSL refuses a step.
bool mkcert(X509** certificate, EVP_PKEY** key, int bits, int serial, int days,
            const char* commonName, const char* state, const char* locality,
            const char* organization, const char* organizationalUnit, const char* email,
            const char* country);

// Makes a certificate as mkcert does (random serial) and writes it, then its private key in
// PKCS #8 form, as PEM: into certificateFile alone when keyFile is null, empty or names the
// same file, else the key into keyFile. The key is encrypted with AES-256 when password is not
// null or empty. Files holding a key get mode 0600, a certificate alone 0644. Each file is
// written beside its target and renamed over it once every file is written, so a failure
// leaves existing files as they were. A null certificateFile only makes the certificate in
// memory. Returns false on failure (logged on the "Socket" logger).
bool CreateSelfSignedCertificate(const char* certificateFile, const char* keyFile,
                                 const char* password, int bits, int days, const char* commonName,
                                 const char* state, const char* locality, const char* organization,
                                 const char* organizationalUnit, const char* email,
                                 const char* country);

// The "certificates" folder of homeFolder, created with mode 0700 when missing. ENOTDIR when
// something else has that name.
Result<std::filesystem::path> EnsureCertificatesDirectory(
    const std::filesystem::path& homeFolder = GetHomeDirectory());

// Where generated certificates go: "server.pem" in the certificates folder of homeFolder.
std::filesystem::path DefaultCertificatePath(
    const std::filesystem::path& homeFolder = GetHomeDirectory());
