/*
 * Writes a new key and a self-signed certificate into one file by passing the path, the password,
 * a 2048-bit key size, a 365-day validity and the subject fields to CreateSelfSignedCertificate.
 */
#include "SelfSignedCertificate.h"

#include "foundation/net/SelfSignedCertificate.h"

bool AskSelfSignedSubject(QWidget*, SelfSignedSubject&) { return false; }

bool CreateSelfSignedCertificateFile(const std::string& path, const std::string& password,
                                     const SelfSignedSubject& subject) {
    constexpr int kKeyBits = 2048;
    constexpr int kValidDays = 365;
    // An empty field is passed as a null pointer rather than an empty string.
    const auto text = [](const std::string& value) {
        return value.empty() ? nullptr : value.c_str();
    };
    return CreateSelfSignedCertificate(
        path.c_str(), path.c_str(), text(password), kKeyBits, kValidDays, text(subject.commonName),
        text(subject.state), text(subject.city), text(subject.organization), text(subject.unit),
        text(subject.email), text(subject.country));
}
