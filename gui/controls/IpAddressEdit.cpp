#include "IpAddressEdit.h"

#include <QKeyEvent>
#include <QStringList>
#include <QValidator>
#include <algorithm>
#include <utility>

#include "gui/framework/GuiServices.h"

namespace {

bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

constexpr int kMaxFieldDigits = 3;
constexpr int kMaxFieldValue = 255;

// Accepts what can still become an address: up to four fields of up to three digits, each at
// most 255. A field refused for its number (above 255, or more than three digits) is written
// to refused, for the edit to say so.
class CIpAddressValidator : public QValidator {
public:
    CIpAddressValidator(QObject* parent, QString& refused)
        : QValidator(parent), m_refused(refused) {}

    State validate(QString& input, int& /*position*/) const override {
        const QStringList fields = input.split('.');
        if (fields.size() > 4) return Invalid;
        for (const QString& field : fields) {
            // Digits of other scripts are refused: the address would read them as 0.
            if (!std::all_of(field.begin(), field.end(), IsAsciiDigit)) return Invalid;
            if (field.size() > kMaxFieldDigits ||
                (!field.isEmpty() && field.toInt() > kMaxFieldValue)) {
                m_refused = field;
                return Invalid;
            }
        }
        return fields.size() == 4 ? Acceptable : Intermediate;
    }

private:
    QString& m_refused;
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new CIpAddressValidator(this, m_refusedNumber));
    setMaxLength(15);
}

QString IpAddressEdit::RefusalText(const QString& number) {
    return tr("%1 is too large for an address: each of its four numbers is between 0 and 255.")
        .arg(number);
}

QString IpAddressEdit::RefusalCaption() { return tr("Invalid Entry"); }

void IpAddressEdit::keyPressEvent(QKeyEvent* event) {
    m_refusedNumber.clear();
    QLineEdit::keyPressEvent(event);
    // The validator refused the key (or the paste) for a number it would have made: the text
    // stays as it was, and the box says why before another key lands.
    if (m_refusedNumber.isEmpty()) return;
    const QString number = std::exchange(m_refusedNumber, QString());
    GuiServices::Prompts().MessageBox(this, RefusalText(number), RefusalCaption(),
                                      PromptIcon::Warning, PromptButtons::Ok);
}

bool IpAddressEdit::IsComplete() const {
    const QStringList fields = text().trimmed().split('.');
    uint32_t address = 0;
    return fields.size() == 4 &&
           std::none_of(fields.begin(), fields.end(),
                        [](const QString& field) { return field.trimmed().isEmpty(); }) &&
           ParseAddress(text(), &address);
}

bool IpAddressEdit::ParseAddress(const QString& text, uint32_t* address) {
    const QStringList fields = text.trimmed().split('.');
    if (fields.size() > 4) return false;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const QString field = i < fields.size() ? fields[i].trimmed() : QString();
        if (field.size() > 3 || !std::all_of(field.begin(), field.end(), IsAsciiDigit))
            return false;
        const int number = field.isEmpty() ? 0 : field.toInt();
        if (number > 255) return false;
        value = (value << 8) | static_cast<uint32_t>(number);
    }
    *address = value;
    return true;
}

uint32_t IpAddressEdit::GetAddress() const {
    uint32_t address = 0;
    return ParseAddress(text(), &address) ? address : 0;
}

void IpAddressEdit::SetAddress(uint32_t address) {
    setText(QStringLiteral("%1.%2.%3.%4")
                .arg(address >> 24)
                .arg((address >> 16) & 0xFF)
                .arg((address >> 8) & 0xFF)
                .arg(address & 0xFF));
}
