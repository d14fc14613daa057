#pragma once
// Making the server's self-signed certificate: the one way the GUI (the Security page, the
// getting-started wizard) creates one, from a subject such as CSelfSignedDlg collects.
//
//     if (!ConfirmCertificateOverwrite(page, certificatePath)) return;
//     CSelfSignedDlg popup(CSelfSignedDlg::kDialogId, frame);
//     if (popup.DoModal() != 1) return;
//     const auto made = CreateServerCertificate(popup.GetSubject(), certificatePath, password);
//     if (made.created) ... certificatePath = made.path ...
//     ReportCertificateCreation(page, made);

#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/HomeDirectory.h"

class QWidget;

// The subject of a certificate, UTF-8. An empty field is left out of the certificate.
struct CertificateSubject {
    std::string commonName;
    std::string state;
    std::string organization;
    std::string unit;
    std::string city;
    std::string country;
    std::string email;
};

// A field that no certificate can hold: the control id of its edit (301 to 307, as in the
// certificate popup and the wizard's Security page) and a sentence naming the field.
struct SubjectProblem {
    int controlId = 0;
    QString text;
};

// The first field, in the popup's order, that can never make a valid certificate: a country
// that is not empty and not two ASCII letters; a common name, organization or unit over 64
// characters; a state, city or e-mail address over 128; a common name or e-mail address that
// is not ASCII (they also fill IA5 extensions). Nothing when every field can.
std::optional<SubjectProblem> FindSubjectProblem(const CertificateSubject& subject);

struct CertificateCreation {
    bool created = false;
    std::filesystem::path path;  // the file written (or meant to be)
    QString error;               // why it failed, for the caller's box
};

// Makes an RSA key (the generator's minimum size) and a self-signed server certificate valid
// for 365 days, and writes certificate and key into the one file certificatePath (mode 0600,
// replaced atomically). An empty certificatePath is DefaultCertificatePath(homeFolder), in the
// 0700 folder made here when missing. The key is encrypted with keyPassword when it is not
// empty. Fails, writing nothing, when FindSubjectProblem finds one, when the folder cannot be
// made, or when the generator fails (it logs why).
CertificateCreation CreateServerCertificate(
    const CertificateSubject& subject, const std::filesystem::path& certificatePath,
    const std::string& keyPassword, const std::filesystem::path& homeFolder = GetHomeDirectory());

// When something exists at certificatePath, asks over parent whether to replace it ("WARNING:
// Certificate already exists"). True to go on: nothing there, or "Yes".
bool ConfirmCertificateOverwrite(QWidget* parent, const std::filesystem::path& certificatePath);

// Tells the administrator, in a box over parent, how made ended: "Self-signed certificate
// created.", or that it could not be, with made.error below.
void ReportCertificateCreation(QWidget* parent, const CertificateCreation& made);
