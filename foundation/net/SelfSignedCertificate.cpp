/*
 * Generates an RSA key and a self-signed X.509 certificate in memory, and can write them out as
 * PEM files. mkcert builds the certificate in a fixed order: serial, validity, public key, subject
 * and issuer name, extensions, then the signature. Both objects stay in owning pointers until
 * every step has succeeded. CreateSelfSignedCertificate calls mkcert with a random serial and
 * encodes certificate and key to PEM text before touching any file. It then begins every file
 * through AtomicFileWriter before committing any of them, and logs its failures on the socket
 * logger.
 */
#include "foundation/net/SelfSignedCertificate.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/logging/Logging.h"
#include "foundation/net/OpenSsl.h"
#include "platform/AtomicFile.h"
#include "platform/HomeDirectory.h"

namespace {

namespace fs = std::filesystem;

constexpr long kSecondsPerDay = 86400;
// Random serial numbers: positive, non-zero, with more than the 64 random bits clients expect.
constexpr int kSerialBits = 127;
// Any file that holds the private key gets 0600, including a combined certificate-and-key file;
// only a certificate alone gets 0644.
constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kCertificateFileMode = 0644;
constexpr mode_t kCertificatesDirectoryMode = 0700;

using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;
using Ia5StringPtr = std::unique_ptr<ASN1_IA5STRING, OpenSslDeleter<ASN1_IA5STRING_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslDeleter<GENERAL_NAMES_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;

// Null and "" count alike as absent, so optional subject texts and the password need no separate
// checks.
bool HasText(const char* text) { return text && *text; }

// Returns false so a failure path can log and fail in one statement: return FailToMake(...).
bool FailToMake(const std::string& text) {
    LOG_ERROR(SocketLogger(), text);
    return false;
}

// BN_RAND_TOP_ANY leaves the top bit free, so the serial has at most 127 bits and is never
// negative. A zero draw is drawn again.
bool SetRandomSerial(X509* certificate) {
    BignumPtr serial(BN_new());
    if (!serial) return false;
    do {
        if (BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1)
            return false;
    } while (BN_is_zero(serial.get()));
    // Converts into the integer the certificate already holds, so no separate ASN.1 object has to
    // be freed. A null result means the conversion failed.
    return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Texts are UTF-8: read as single bytes, "Zürich" would become two wrong characters.
bool AddNameEntry(X509_NAME* name, int nid, const char* text) {
    // An absent text is success, not failure, so a missing optional field never fails mkcert.
    if (!HasText(text)) return true;
    // Length -1 makes OpenSSL measure the text itself. Location -1 appends the entry after those
    // already added, which gives the subject its field order.
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(text), -1, -1, 0) == 1;
}

// Gives back null both when allocation fails and when the text cannot be set, so callers test one
// pointer.
Ia5StringPtr MakeIa5String(const char* text) {
    Ia5StringPtr string(ASN1_IA5STRING_new());
    if (string && ASN1_STRING_set(string.get(), text, -1) != 1) string.reset();
    return string;
}

// The texts become extension values directly, never through OpenSSL's configuration syntax,
// where a name such as "critical,DER:..." or a comma in an address would change the extension.
bool AddExtensions(X509* certificate, const char* commonName, const char* email) {
    // Only this fixed value goes through OpenSSL's configuration syntax; the caller's texts never
    // do.
    X509ExtensionPtr certificateType(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_netscape_cert_type, "server"));
    if (!certificateType || X509_add_ext(certificate, certificateType.get(), -1) != 1) return false;

    if (HasText(commonName)) {
        Ia5StringPtr serverName = MakeIa5String(commonName);
        // X509_add1_ext_i2d encodes the value into a non-critical extension, so serverName is
        // still freed here by its owning pointer.
        if (!serverName || X509_add1_ext_i2d(certificate, NID_netscape_ssl_server_name,
                                             serverName.get(), 0, X509V3_ADD_APPEND) != 1)
            return false;
    }
    if (HasText(email)) {
        GeneralNamesPtr names(GENERAL_NAMES_new());
        GENERAL_NAME* address = GENERAL_NAME_new();
        Ia5StringPtr value = MakeIa5String(email);
        // Until the push succeeds, address belongs to nobody, so it is freed here by hand.
        // GENERAL_NAME_free of null does nothing when allocation was what failed.
        if (!names || !address || !value || sk_GENERAL_NAME_push(names.get(), address) == 0) {
            GENERAL_NAME_free(address);
            return false;
        }
        // set0 hands the string to address, hence the release. From here on names owns address and
        // value and frees both.
        GENERAL_NAME_set0_value(address, GEN_EMAIL, value.release());
        if (X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0,
                              X509V3_ADD_APPEND) != 1)
            return false;
    }
    return true;
}

// Encodes through a memory BIO and copies the bytes out before the BIO is freed. Any write result
// other than 1 gives nullopt.
std::optional<std::string> PemText(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) return std::nullopt;
    char* data = nullptr;
    // The memory data is not NUL-terminated, so it is copied by the returned length.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

// Writes data into a new file beside target; nothing replaces target before Commit, so a
// failure never leaves a half-written certificate or key.
std::optional<AtomicFileWriter> BeginFile(const fs::path& target, std::string_view data,
                                          unsigned mode) {
    // Both failure points log the target path with the system error. Only a writer that holds all
    // of data is returned.
    auto writer = AtomicFileWriter::Begin(target, mode);
    if (!writer) {
        FailToMake("Unable to write " + target.string() + ": " + writer.Error().Describe());
        return std::nullopt;
    }
    if (auto written = writer.Value().Write(data); !written) {
        FailToMake("Unable to write " + target.string() + ": " + written.Error().Describe());
        return std::nullopt;
    }
    // Hands the uncommitted writer to the caller, which decides when the rename happens.
    return std::move(writer).Value();
}

bool CommitFile(AtomicFileWriter& writer, const fs::path& target) {
    // On success the || short-circuits; on failure FailToMake logs and yields false.
    auto committed = writer.Commit();
    return committed ||
           FailToMake("Unable to replace " + target.string() + ": " + committed.Error().Describe());
}

// A purely textual comparison: "a/./x.pem" and "a/x.pem" match, but a relative and an absolute
// path to one file, or a symlink, do not.
bool SameFile(const char* first, const char* second) {
    return fs::path(first).lexically_normal() == fs::path(second).lexically_normal();
}

}  // namespace

bool mkcert(X509** certificate, EVP_PKEY** key, int bits, int serial, int days,
            const char* commonName, const char* state, const char* locality,
            const char* organization, const char* organizationalUnit, const char* email,
            const char* country) {
    // Checked before any key is made, so bad arguments cost nothing and leave the caller's
    // pointers untouched.
    if (!certificate || !key || !commonName) return false;
    // For example, a request for 1024 bits makes a 2048-bit key, while 4096 stays 4096.
    EvpPkeyPtr newKey(
        EVP_RSA_gen(static_cast<unsigned>(std::max(bits, kMinimumCertificateKeyBits))));
    X509Ptr newCertificate(X509_new());
    if (!newKey || !newCertificate) return false;
    X509* made = newCertificate.get();

    // serial 0 asks for a random serial; any other value is used as given.
    const bool serialSet = serial != 0 ? ASN1_INTEGER_set(X509_get_serialNumber(made), serial) == 1
                                       : SetRandomSerial(made);
    // days is widened to long before multiplying. For example, 365 days puts notAfter 31,536,000
    // seconds after notBefore, which is now.
    if (X509_set_version(made, X509_VERSION_3) != 1 || !serialSet ||
        !X509_gmtime_adj(X509_getm_notBefore(made), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(made), static_cast<long>(days) * kSecondsPerDay) ||
        X509_set_pubkey(made, newKey.get()) != 1)
        return false;

    // Issuer is set to the finished subject, which makes the certificate self-signed.
    X509_NAME* name = X509_get_subject_name(made);
    if (!AddNameEntry(name, NID_countryName, country) ||
        !AddNameEntry(name, NID_commonName, commonName) ||
        !AddNameEntry(name, NID_organizationName, organization) ||
        !AddNameEntry(name, NID_organizationalUnitName, organizationalUnit) ||
        !AddNameEntry(name, NID_stateOrProvinceName, state) ||
        !AddNameEntry(name, NID_localityName, locality) ||
        !AddNameEntry(name, NID_pkcs9_emailAddress, email) || X509_set_issuer_name(made, name) != 1)
        return false;

    // The signature comes last because it covers every field and extension set above.
    if (!AddExtensions(made, commonName, email) || X509_sign(made, newKey.get(), EVP_sha256()) <= 0)
        return false;

    // Reached only on success, so on any failure the caller's earlier objects survive. Freeing
    // null does nothing.
    X509_free(*certificate);
    EVP_PKEY_free(*key);
    *certificate = newCertificate.release();
    *key = newKey.release();
    return true;
}

bool CreateSelfSignedCertificate(const char* certificateFile, const char* keyFile,
                                 const char* password, int bits, int days, const char* commonName,
                                 const char* state, const char* locality, const char* organization,
                                 const char* organizationalUnit, const char* email,
                                 const char* country) {
    X509* rawCertificate = nullptr;
    EVP_PKEY* rawKey = nullptr;
    // Serial 0 makes mkcert pick a random serial.
    const bool made = mkcert(&rawCertificate, &rawKey, bits, 0, days, commonName, state, locality,
                             organization, organizationalUnit, email, country);
    // Ownership is taken at once; on failure both stay null, and the pointers free whatever mkcert
    // produced on every return path.
    X509Ptr certificate(rawCertificate);
    EvpPkeyPtr key(rawKey);
    // With no file, the result is returned without logging, and the objects are freed on return.
    if (!certificateFile) return made;
    if (!made)
        return FailToMake("Unable to make a self-signed certificate" + OpenSslReasonSuffix());

    // No password means no cipher and length 0, so the key is written unencrypted.
    const EVP_CIPHER* cipher = HasText(password) ? EVP_aes_256_cbc() : nullptr;
    const int passwordLength = cipher ? static_cast<int>(std::strlen(password)) : 0;
    // Both PEM texts are encoded before any file is begun, so an encoding failure never touches
    // the disk.
    auto certificatePem =
        PemText([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    auto keyPem = PemText([&](BIO* bio) {
        return PEM_write_bio_PKCS8PrivateKey(bio, key.get(), cipher, const_cast<char*>(password),
                                             passwordLength, nullptr, nullptr);
    });
    if (!certificatePem || !keyPem)
        return FailToMake("Unable to encode the self-signed certificate" + OpenSslReasonSuffix());

    // In the combined file the certificate comes first, then the key, under the key's 0600 mode.
    if (!HasText(keyFile) || SameFile(keyFile, certificateFile)) {
        auto both = BeginFile(certificateFile, *certificatePem + *keyPem, kKeyFileMode);
        return both && CommitFile(*both, certificateFile);
    }
    // Both files are fully written beside their targets before either is committed; the key is
    // committed first, then the certificate.
    auto keyOnly = BeginFile(keyFile, *keyPem, kKeyFileMode);
    if (!keyOnly) return false;
    auto certificateOnly = BeginFile(certificateFile, *certificatePem, kCertificateFileMode);
    return certificateOnly && CommitFile(*keyOnly, keyFile) &&
           CommitFile(*certificateOnly, certificateFile);
}

Result<std::filesystem::path> EnsureCertificatesDirectory(const fs::path& homeFolder) {
    // The parent of the default path, that is homeFolder/certificates.
    fs::path folder = DefaultCertificatePath(homeFolder).parent_path();
    // The mode passed to mkdir is still narrowed by the process umask. A folder that already
    // exists keeps its mode.
    if (::mkdir(folder.c_str(), kCertificatesDirectoryMode) == 0) return folder;
    // Any mkdir failure other than EEXIST is returned with its errno.
    if (errno != EEXIST) return LastSysError("mkdir " + folder.string());
    std::error_code error;
    // If the type check itself fails, is_directory gives false, so that case also reports ENOTDIR.
    if (!fs::is_directory(folder, error)) return SysError{ENOTDIR, "mkdir " + folder.string()};
    return folder;
}

// For a home folder H, this gives H/certificates/server.pem.
std::filesystem::path DefaultCertificatePath(const fs::path& homeFolder) {
    return homeFolder / "certificates" / "server.pem";
}
