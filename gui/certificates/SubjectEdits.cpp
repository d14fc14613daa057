/*
 * One table of control id, label and CertificateSubject member drives all the rows, so making,
 * filling and reading walk the same fields in the same order. The edits are found again by the
 * "c<id>" names Add gives them, so Show, Read and Check work on any widget below which Add made
 * the rows.
 */
#include "SubjectEdits.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <iterator>
#include <string>

#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "platform/HostAddresses.h"

namespace {

// The edits from top to bottom, with their labels and the subject's field.
struct SubjectEdit {
    int id;
    const char* label;
    std::string CertificateSubject::*field;
};
// Display order, not id order; field points at the member each row fills and reads.
const SubjectEdit kEdits[] = {
    {301, QT_TRANSLATE_NOOP("SubjectEdits", "Common Name:"), &CertificateSubject::commonName},
    {303, QT_TRANSLATE_NOOP("SubjectEdits", "State/Province:"), &CertificateSubject::state},
    {302, QT_TRANSLATE_NOOP("SubjectEdits", "Organization:"), &CertificateSubject::organization},
    {304, QT_TRANSLATE_NOOP("SubjectEdits", "Unit:"), &CertificateSubject::unit},
    {306, QT_TRANSLATE_NOOP("SubjectEdits", "City/Town:"), &CertificateSubject::city},
    {305, QT_TRANSLATE_NOOP("SubjectEdits", "Email:"), &CertificateSubject::email},
    {307, QT_TRANSLATE_NOOP("SubjectEdits", "Country:"), &CertificateSubject::country},
};
// Keeps this table in step with kRowCount, which the popup's height is computed from.
static_assert(std::size(kEdits) == SubjectEdits::kRowCount);

QString SubjectTr(const char* text) { return QCoreApplication::translate("SubjectEdits", text); }

QLineEdit* EditOf(const QWidget* page, int id) {
    // findChild searches all descendants, so the edits need not be direct children of page.
    return page->findChild<QLineEdit*>(QStringLiteral("c%1").arg(id));
}

}  // namespace

std::vector<SubjectEdits::Row> SubjectEdits::Add(QWidget* parent) {
    std::vector<Row> rows;
    rows.reserve(std::size(kEdits));
    for (const SubjectEdit& field : kEdits) {
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QStringLiteral("c%1").arg(field.id));
        // Only a broad cap on typing; the per-field limits are left to FindSubjectProblem so its
        // box can name the field.
        edit->setMaxLength(kMaxTextLength);
        auto* label = new QLabel(SubjectTr(field.label), parent);
        label->setTextFormat(Qt::PlainText);
        label->setBuddy(edit);
        rows.push_back({label, edit});
    }
    return rows;
}

CertificateSubject SubjectEdits::Defaults() {
    auto hostName = LocalHostName();
    CertificateSubject defaults;
    // Without a host name the common name starts empty instead of failing.
    defaults.commonName = hostName ? hostName.Value() : std::string();
    defaults.organization = "Vintrell FTP Server";
    defaults.country = "US";
    return defaults;
}

void SubjectEdits::Show(const QWidget* page, const CertificateSubject& subject) {
    for (const SubjectEdit& field : kEdits)
        EditOf(page, field.id)->setText(QString::fromStdString(subject.*field.field));
}

CertificateSubject SubjectEdits::Read(const QWidget* page) {
    CertificateSubject subject;
    for (const SubjectEdit& field : kEdits)
        subject.*field.field = EditOf(page, field.id)->text().toStdString();
    return subject;
}

bool SubjectEdits::Check(QWidget* page, const CertificateSubject& subject) {
    const auto problem = FindSubjectProblem(subject);
    if (!problem) return true;
    // In a frame, its page and field are shown before the box says what is wrong.
    COptionsDlg::ShowPageOf(EditOf(page, problem->controlId));
    GuiServices::Prompts().MessageBox(page, problem->text,
                                      SubjectTr("Self-Signed Certificate Creation"),
                                      PromptIcon::Error, PromptButtons::Ok);
    EditOf(page, problem->controlId)->setFocus();
    return false;
}
