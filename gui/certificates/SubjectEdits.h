#pragma once
// The seven labelled edits of a certificate's subject (ids 301 to 307), as the certificate
// popup and the wizard's Security page show them: made, filled, read and checked in one place.
// The caller places the edits and labels (or puts them in a layout).

#include <vector>

#include "gui/certificates/CertificateCreation.h"

class QLabel;
class QLineEdit;
class QWidget;

namespace SubjectEdits {

// Each edit takes at most this many characters.
constexpr int kMaxTextLength = 254;
constexpr int kRowCount = 7;

struct Row {
    QLabel* label;  // "Common Name:" and so on, the edit its buddy
    QLineEdit* edit;
};

// Makes the rows on parent, top to bottom: "Common Name:" (301), "State/Province:" (303),
// "Organization:" (302), "Unit:" (304), "City/Town:" (306), "Email:" (305), "Country:" (307).
std::vector<Row> Add(QWidget* parent);

// What a new certificate starts from: the host's name, "Vintrell FTP Server" and "US", the
// other fields empty.
CertificateSubject Defaults();

// Sets the edits found below page (by their names) to subject.
void Show(const QWidget* page, const CertificateSubject& subject);
// The edits' texts below page, UTF-8.
CertificateSubject Read(const QWidget* page);

// A subject no certificate can hold (FindSubjectProblem): a box over page naming the field,
// captioned "Self-Signed Certificate Creation", and the focus on its edit; false. True when
// every field can.
bool Check(QWidget* page, const CertificateSubject& subject);

}  // namespace SubjectEdits
