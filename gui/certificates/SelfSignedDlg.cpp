#include "SelfSignedDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <utility>

#include "gui/certificates/PopupControls.h"
#include "gui/framework/CenterWindow.h"
#include "gui/framework/GuiServices.h"
#include "platform/HostAddresses.h"

using PopupControls::Add;

namespace {

// The edits from top to bottom, with their labels and the subject's field.
struct SubjectEdit {
    int id;
    const char* label;
    std::string CertificateSubject::*field;
};
const SubjectEdit kEdits[] = {
    {301, QT_TRANSLATE_NOOP("CSelfSignedDlg", "Common Name:"), &CertificateSubject::commonName},
    {303, QT_TRANSLATE_NOOP("CSelfSignedDlg", "State/Province:"), &CertificateSubject::state},
    {302, QT_TRANSLATE_NOOP("CSelfSignedDlg", "Organization:"), &CertificateSubject::organization},
    {304, QT_TRANSLATE_NOOP("CSelfSignedDlg", "Unit:"), &CertificateSubject::unit},
    {306, QT_TRANSLATE_NOOP("CSelfSignedDlg", "City/Town:"), &CertificateSubject::city},
    {305, QT_TRANSLATE_NOOP("CSelfSignedDlg", "Email:"), &CertificateSubject::email},
    {307, QT_TRANSLATE_NOOP("CSelfSignedDlg", "Country:"), &CertificateSubject::country},
};

constexpr int kRowHeight = 18;
constexpr int kFirstRowTop = 7;

}  // namespace

CSelfSignedDlg::CSelfSignedDlg(int dialogId, QWidget* owner) : CEmbeddedDlg(dialogId, owner) {
    setWindowTitle(tr("Self-Signed Certificate Creation"));
    const int rows = static_cast<int>(std::size(kEdits));
    const int buttonsTop = kFirstRowTop + rows * kRowHeight + 6;
    setFixedSize(DialogUnitsToPixels(font(), QRect(0, 0, 220, buttonsTop + 21)).size());
    for (int row = 0; row < rows; ++row) {
        const int top = kFirstRowTop + row * kRowHeight;
        auto* edit = Add<QLineEdit>(this, kEdits[row].id, QRect(70, top, 143, 13));
        edit->setMaxLength(kMaxTextLength);
        auto* label = Add<QLabel>(this, 0, QRect(7, top + 2, 60, 8), tr(kEdits[row].label));
        label->setBuddy(edit);
    }
    Add<QPushButton>(this, IDOK, QRect(109, buttonsTop, 50, 14), tr("&Generate"));
    Add<QPushButton>(this, IDCANCEL, QRect(163, buttonsTop, 50, 14), tr("Cancel"));
}

void CSelfSignedDlg::OnInitDialog() {
    CenterWindow(window());
    auto hostName = LocalHostName();
    CertificateSubject defaults;
    defaults.commonName = hostName ? hostName.Value() : std::string();
    defaults.organization = "Vintrell FTP Server";
    defaults.country = "US";
    for (const SubjectEdit& edit : kEdits)
        qobject_cast<QLineEdit*>(Control(edit.id))
            ->setText(QString::fromStdString(defaults.*edit.field));
    Control(kEdits[0].id)->setFocus();
}

int CSelfSignedDlg::OnOK() {
    CertificateSubject subject;
    for (const SubjectEdit& edit : kEdits)
        subject.*edit.field = qobject_cast<QLineEdit*>(Control(edit.id))->text().toStdString();
    if (auto problem = FindSubjectProblem(subject)) {
        GuiServices::Prompts().MessageBox(this, problem->text,
                                          tr("Self-Signed Certificate Creation"), PromptIcon::Error,
                                          PromptButtons::Ok);
        Control(problem->controlId)->setFocus();
        return 1;
    }
    m_subject = std::move(subject);
    return CEmbeddedDlg::OnOK();
}
