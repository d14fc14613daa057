#include "PropertyDlg.h"

#include <openssl/crypto.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>

#include "gui/certificates/PopupControls.h"
#include "gui/framework/CenterWindow.h"
#include "gui/framework/GuiServices.h"

using PopupControls::Add;

namespace {

// Refuses an input longer than CPropertyDlg::kMaxTextLength bytes of UTF-8: typing stops
// there, and a longer text pasted is refused whole instead of being cut to another text.
class Utf8LengthValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        return input.toUtf8().size() <= CPropertyDlg::kMaxTextLength ? Acceptable : Invalid;
    }
};

QLineEdit* AddEdit(QWidget* page, int id, const QRect& dialogUnits) {
    auto* edit = Add<QLineEdit>(page, id, dialogUnits);
    edit->setValidator(new Utf8LengthValidator(edit));
    return edit;
}

// Dialog 239: the new password twice and a note on how passwords are shown.
void BuildPasswordDialog(QWidget* page) {
    page->setFixedSize(DialogUnitsToPixels(page->font(), QRect(0, 0, 226, 120)).size());
    PopupControls::AddIcon(page, CPropertyDlg::kIconId, QRect(7, 7, 21, 20));
    Add<QLabel>(page, 292, QRect(36, 9, 70, 8), QObject::tr("New Password:"));
    AddEdit(page, 232, QRect(110, 7, 109, 13))->setEchoMode(QLineEdit::Password);
    Add<QLabel>(page, 293, QRect(36, 27, 70, 8), QObject::tr("Re-Enter Password:"));
    AddEdit(page, 225, QRect(110, 25, 109, 13))->setEchoMode(QLineEdit::Password);
    auto* note = Add<QLabel>(page, 0, QRect(7, 46, 212, 42));
    note->setWordWrap(true);
    note->setText(QObject::tr(
        "NOTE: For security reasons, passwords will always be displayed with 8 *s after closing "
        "and re-opening the parent dialog, regardless of the actual length of the password."));
    note->setGeometry(DialogUnitsToPixels(note->font(), QRect(7, 46, 212, 42)));
    Add<QPushButton>(page, CEmbeddedDlg::IDOK, QRect(115, 99, 50, 14), QObject::tr("OK"));
    Add<QPushButton>(page, CEmbeddedDlg::IDCANCEL, QRect(169, 99, 50, 14), QObject::tr("Cancel"));
}

// Dialog 244: the old value, and the new one or "Unlimited".
void BuildValueDialog(QWidget* page) {
    page->setFixedSize(DialogUnitsToPixels(page->font(), QRect(0, 0, 200, 84)).size());
    PopupControls::AddIcon(page, CPropertyDlg::kIconId, QRect(7, 7, 21, 20));
    Add<QLabel>(page, 0, QRect(36, 9, 50, 8), QObject::tr("Old Value:"));
    AddEdit(page, 232, QRect(90, 7, 103, 13));
    Add<QLabel>(page, 0, QRect(36, 27, 50, 8), QObject::tr("New Value:"));
    Add<QRadioButton>(page, 233, QRect(90, 26, 100, 10), QObject::tr("Unlimited"));
    Add<QRadioButton>(page, 235, QRect(90, 42, 10, 10));
    AddEdit(page, 225, QRect(102, 40, 91, 13));
    Add<QPushButton>(page, CEmbeddedDlg::IDOK, QRect(89, 63, 50, 14), QObject::tr("OK"));
    Add<QPushButton>(page, CEmbeddedDlg::IDCANCEL, QRect(143, 63, 50, 14), QObject::tr("Cancel"));
}

}  // namespace

CPropertyDlg::CPropertyDlg(int dialogId, QWidget* owner) : CEmbeddedDlg(dialogId, owner) {
    setWindowTitle(tr("Change Property"));
    if (dialogId != kValueDialogId) {
        BuildPasswordDialog(this);
        return;
    }
    BuildValueDialog(this);
    // A number typed chooses the number: typing into the field and pressing Enter must never
    // keep "Unlimited" without a word.
    auto* value = qobject_cast<QRadioButton*>(Control(235));
    connect(qobject_cast<QLineEdit*>(Control(225)), &QLineEdit::textEdited, value,
            [value] { value->setChecked(true); });
}

CPropertyDlg::~CPropertyDlg() {
    // SECURITY: a typed password stays in memory only until the caller, done with it (hashed
    // or stored), lets the popup go.
    OPENSSL_cleanse(m_firstText.data(), m_firstText.size());
    OPENSSL_cleanse(m_secondText.data(), m_secondText.size());
}

void CPropertyDlg::OnInitDialog() {
    CenterWindow(window());
    auto* oldValue = qobject_cast<QLineEdit*>(Control(232));
    auto* newValue = qobject_cast<QLineEdit*>(Control(225));
    if (!m_passwordMode) {
        oldValue->setReadOnly(true);
        oldValue->setText(QString::fromStdString(m_secondText));
        newValue->setText(QString::fromStdString(m_firstText));
        oldValue->setEchoMode(QLineEdit::Normal);
        newValue->setEchoMode(QLineEdit::Normal);
        if (auto* label = qobject_cast<QLabel*>(Control(292))) label->setText(tr("Old Value"));
        if (auto* label = qobject_cast<QLabel*>(Control(293))) label->setText(tr("New Value"));
    }
    if (auto* radio = qobject_cast<QRadioButton*>(Control(233)))
        radio->setChecked(m_radioState == kUnlimited);
    if (auto* radio = qobject_cast<QRadioButton*>(Control(235)))
        radio->setChecked(m_radioState == kValue);
    // Typing starts in "New Password:" (232), or in the new value (225).
    Control(m_passwordMode ? 232 : 225)->setFocus();
}

int CPropertyDlg::OnOK() {
    m_firstText = qobject_cast<QLineEdit*>(Control(225))->text().toStdString();
    if (m_radioState != kNoRadio) {
        auto* unlimited = qobject_cast<QRadioButton*>(Control(233));
        auto* value = qobject_cast<QRadioButton*>(Control(235));
        if (unlimited && unlimited->isChecked())
            m_radioState = kUnlimited;
        else if (value && value->isChecked())
            m_radioState = kValue;
    }
    if (!m_passwordMode) {
        if (m_valueCheck && m_radioState != kUnlimited && !m_valueCheck(this, m_firstText))
            return 1;
        ClearEdits();
        return CEmbeddedDlg::OnOK();
    }
    m_secondText = qobject_cast<QLineEdit*>(Control(232))->text().toStdString();
    if (m_firstText != m_secondText) {
        GuiServices::Prompts().MessageBox(this, tr("Passwords must match."),
                                          tr("Passwords do not match"), PromptIcon::Error,
                                          PromptButtons::Ok);
        return 1;
    }
    ClearEdits();
    return CEmbeddedDlg::OnOK();
}

int CPropertyDlg::OnCancel() {
    ClearEdits();
    return CEmbeddedDlg::OnCancel();
}

void CPropertyDlg::ClearEdits() {
    // SECURITY: the edits keep no copy of a password once the popup has ended.
    for (const int id : {225, 232})
        if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) edit->setText(QString());
}
