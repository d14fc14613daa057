#include "PropertyDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <type_traits>

#include "gui/framework/CenterWindow.h"
#include "gui/framework/DialogUnits.h"
#include "gui/framework/GuiResources.h"
#include "gui/framework/GuiServices.h"

namespace {

// Places widget at a rectangle of dialog units; a text never gets less room than it needs.
void Place(QWidget* widget, const QRect& dialogUnits) {
    QRect pixels = DialogUnitsToPixels(widget->font(), dialogUnits);
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))
        pixels.setSize(pixels.size().expandedTo(widget->sizeHint()));
    widget->setGeometry(pixels);
}

template <class Widget>
Widget* Add(QWidget* page, int id, const QRect& dialogUnits, const QString& text = {}) {
    auto* widget = new Widget(page);
    if (id != 0) widget->setObjectName(QStringLiteral("c%1").arg(id));
    if constexpr (std::is_same_v<Widget, QLabel>) widget->setTextFormat(Qt::PlainText);
    if (!text.isEmpty()) widget->setText(text);
    Place(widget, dialogUnits);
    return widget;
}

QLineEdit* AddEdit(QWidget* page, int id, const QRect& dialogUnits) {
    auto* edit = Add<QLineEdit>(page, id, dialogUnits);
    edit->setMaxLength(CPropertyDlg::kMaxTextLength);
    return edit;
}

void AddIcon(QWidget* page, const QRect& dialogUnits) {
    auto* icon = Add<QLabel>(page, 0, dialogUnits);
    icon->setPixmap(LoadIconResource(CPropertyDlg::kIconId).pixmap(32, 32));
}

// Dialog 239: the new password twice and a note on how passwords are shown.
void BuildPasswordDialog(QWidget* page) {
    page->setFixedSize(DialogUnitsToPixels(page->font(), QRect(0, 0, 226, 120)).size());
    AddIcon(page, QRect(7, 7, 21, 20));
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
    AddIcon(page, QRect(7, 7, 21, 20));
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
    if (dialogId == kValueDialogId)
        BuildValueDialog(this);
    else
        BuildPasswordDialog(this);
}

CPropertyDlg::~CPropertyDlg() {
    // SECURITY: a typed password does not stay in memory longer than the popup.
    std::fill(m_firstText.begin(), m_firstText.end(), '\0');
    std::fill(m_secondText.begin(), m_secondText.end(), '\0');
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
    newValue->setFocus();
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
    if (!m_passwordMode) return CEmbeddedDlg::OnOK();
    m_secondText = qobject_cast<QLineEdit*>(Control(232))->text().toStdString();
    if (m_firstText != m_secondText) {
        GuiServices::Prompts().MessageBox(this, tr("Passwords must match."),
                                          tr("Passwords do not match"), PromptIcon::Error,
                                          PromptButtons::Ok);
        return 1;
    }
    return CEmbeddedDlg::OnOK();
}
