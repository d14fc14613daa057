#pragma once
// The "Self-Signed Certificate Creation" popup (dialog 346): the subject of a self-signed
// certificate. The caller runs DoModal and, after 1 ("&Generate"), takes the fields and hands
// them to CreateServerCertificate (CertificateCreation.h).
//
// "&Generate" refuses, with a box naming the field, a subject no certificate can hold
// (FindSubjectProblem); the popup stays open.

#include <string>

#include "gui/certificates/CertificateCreation.h"
#include "gui/framework/EmbeddedDlg.h"

class CSelfSignedDlg : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 346;

    explicit CSelfSignedDlg(int dialogId, QWidget* owner = nullptr);

    // The fields as the popup ended with "&Generate" (UTF-8).
    std::string GetCommonName() const { return m_subject.commonName; }
    std::string GetState() const { return m_subject.state; }
    std::string GetOrganization() const { return m_subject.organization; }
    std::string GetUnit() const { return m_subject.unit; }
    std::string GetCity() const { return m_subject.city; }
    std::string GetCountry() const { return m_subject.country; }
    std::string GetEmail() const { return m_subject.email; }
    const CertificateSubject& GetSubject() const { return m_subject; }

    // Fills the edits: the host name, "Vintrell FTP Server", "US", the others empty.
    void OnInitDialog() override;
    // Takes the edits' texts; a subject no certificate can hold keeps the popup open.
    int OnOK() override;

private:
    CertificateSubject m_subject;
};
