#include "IpAddressEdit.h"

#include <QStringList>
#include <QValidator>
#include <algorithm>

namespace {

bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Accepts what can still become an address: up to four fields of up to three digits, each at
// most 255.
class CIpAddressValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& /*position*/) const override {
        const QStringList fields = input.split('.');
        if (fields.size() > 4) return Invalid;
        for (const QString& field : fields) {
            if (field.size() > 3) return Invalid;
            // Digits of other scripts are refused: the address would read them as 0.
            for (QChar c : field)
                if (!IsAsciiDigit(c)) return Invalid;
            if (!field.isEmpty() && field.toInt() > 255) return Invalid;
        }
        return fields.size() == 4 ? Acceptable : Intermediate;
    }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new CIpAddressValidator(this));
    setMaxLength(15);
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
