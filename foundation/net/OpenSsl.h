#pragma once
// Small helpers around OpenSSL objects: owning pointers and queued errors as log text.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

template <auto FreeFunction>
struct OpenSslDeleter {
    template <class T>
    void operator()(T* object) const {
        FreeFunction(object);
    }
};

using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslDeleter<SSL_free>>;

// The reason text of the oldest error OpenSSL queued on this thread ("bad decrypt"), or "" when
// it has none or no text for it. Empties the queue, so a stale error never colours a later call.
std::string TakeOpenSslReason();

// ": " followed by TakeOpenSslReason(), or "" when there is no reason text: the tail of the
// log lines that name a failed OpenSSL call.
std::string OpenSslReasonSuffix();
