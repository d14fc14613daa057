#pragma once
// STUB: the Security page's "Create Self-Signed Cert" asks for the certificate's subject in
// the self-signed certificate popup and writes the file with the certificate helper; both are
// being built in gui/certificates at the same time. Until they land, AskSelfSignedSubject
// refuses (nothing is created) and these two are the only things to replace.

#include <string>

class QWidget;

struct SelfSignedSubject {
    std::string commonName;
    std::string state;
    std::string city;
    std::string organization;
    std::string unit;
    std::string email;
    std::string country;
};

// The subject typed in the popup over owner; false when it was cancelled.
bool AskSelfSignedSubject(QWidget* owner, SelfSignedSubject& subject);

// Writes a new key and its self-signed certificate into the one file path (mode 0600), the
// key encrypted with password when it is not empty. False on failure.
bool CreateSelfSignedCertificateFile(const std::string& path, const std::string& password,
                                     const SelfSignedSubject& subject);
