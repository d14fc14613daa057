/*
 * Holds helpers shared by the Server Manager's pages: creators that name each control "c" followed
 * by its dialog control id, strict decimal reading of edits, conversion between 0/1 settings and
 * check boxes, refusal boxes that first bring the offending field's page forward, and UTF-8-safe
 * truncation. The pages call ShowChecks from OnInitDialog and StoreChecks from OnOK.
 */
#include "PageControls.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"

namespace {

template <class Widget>
Widget* Named(Widget* widget, int id) {
    // Control id 295 gives the object name "c295". Tool tips and lookups by id depend on this
    // name.
    widget->setObjectName(QStringLiteral("c%1").arg(id));
    return widget;
}

}  // namespace

QCheckBox* NewCheck(QWidget* page, int id, const QString& text) {
    return Named(new QCheckBox(text, page), id);
}

QRadioButton* NewRadio(QWidget* page, int id, const QString& text) {
    return Named(new QRadioButton(text, page), id);
}

QLineEdit* NewEdit(QWidget* page, int id) { return Named(new QLineEdit(page), id); }

QPushButton* NewButton(QWidget* page, int id, const QString& text) {
    auto* button = Named(new QPushButton(text, page), id);
    // Keeps a focused page button from becoming the dialog's default button for Enter.
    button->setAutoDefault(false);
    return button;
}

QLabel* NewLabel(QWidget* page, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, page);
    if (buddy) label->setBuddy(buddy);
    return label;
}

std::optional<uint32_t> ReadNumber(const QLineEdit* edit, uint32_t min, uint32_t max) {
    const QString text = edit->text().trimmed();
    // At most ten characters, so the digits always fit in 64 bits: "9999999999" is accepted here
    // and then refused by the range check below.
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (const QChar c : text) {
        // Signs, inner blanks and non-ASCII digits all make the text unreadable. For example, "-1"
        // and "8 0" both give nothing.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        // Leading zeros are accepted: "080" reads as 80.
        value = value * 10 + static_cast<uint64_t>(c.unicode() - '0');
    }
    if (value < min || value > max) return std::nullopt;
    return static_cast<uint32_t>(value);
}

void ShowNumber(QLineEdit* edit, uint32_t value) { edit->setText(QString::number(value)); }

void ShowRefusal(QWidget* field, const QString& text, const QString& caption, PromptIcon icon) {
    // The page is shown and focused first, so the box appears over the field it is about.
    COptionsDlg::ShowPageOf(field);
    GuiServices::Prompts().MessageBox(field, text, caption, icon, PromptButtons::Ok);
}

void ShowOutOfBounds(QWidget* field, const QString& name, const QString& rule) {
    ShowRefusal(field,
                QObject::tr("The data entered for some of the values is out of range.\n\n%1 "
                            "takes %2.")
                    .arg(name, rule),
                QObject::tr("Out of bounds error"), PromptIcon::None);
}

QString NumberRule(uint32_t min, uint32_t max) {
    return QObject::tr("a whole number from %1 to %2").arg(min).arg(max);
}

std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Back to the first byte of the character the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void ShowChecks(const SettingChecks& checks, const CSettings& settings) {
    for (const SettingCheck& check : checks)
        check.box->setChecked(settings.Get(check.setting) != 0);
}

void StoreChecks(const SettingChecks& checks, CSettings& settings) {
    for (const SettingCheck& check : checks)
        settings.Set(check.setting, check.box->isChecked() ? 1 : 0);
}
