#include "IpAddressEdit.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QStringList>
#include <QValidator>
#include <algorithm>
#include <utility>

#include "gui/framework/GuiServices.h"

namespace {

bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool IsDigitOrDot(QChar c) { return IsAsciiDigit(c) || c == QLatin1Char('.'); }

// text without the blanks and line breaks around it: an address copied from a terminal or a
// log comes with them. position moves with the text it stood in.
QString TrimAround(const QString& text, int& position) {
    qsizetype first = 0;
    while (first < text.size() && text[first].isSpace()) ++first;
    qsizetype end = text.size();
    while (end > first && text[end - 1].isSpace()) --end;
    position = static_cast<int>(std::clamp<qsizetype>(position - first, 0, end - first));
    return text.mid(first, end - first);
}

constexpr int kMaxFieldDigits = 3;
constexpr int kMaxFieldValue = 255;
// A box quotes at most this much of a text; a paste may be any length.
constexpr int kMaxQuotedChars = 40;

// text as a box quotes it: a line's length at most, control characters escaped as the log
// escapes them (a pasted line break would otherwise break the box's line, unseen).
QString Quoted(const QString& text) {
    const QString kept = text.size() > kMaxQuotedChars
                             ? text.left(kMaxQuotedChars - 1) + QChar(0x2026)  // ellipsis
                             : text;
    QString shown;
    for (const QChar c : kept) {
        if (c == QLatin1Char('\r'))
            shown += QStringLiteral("\\r");
        else if (c == QLatin1Char('\n'))
            shown += QStringLiteral("\\n");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += QStringLiteral("\\x") +
                     QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    return shown;
}

// Whether text of digits and dots shows all four numbers, each 0-255.
bool IsWholeAddress(const QString& text) {
    const QStringList fields = text.trimmed().split('.');
    uint32_t address = 0;
    return fields.size() == 4 &&
           std::none_of(fields.begin(), fields.end(),
                        [](const QString& field) { return field.trimmed().isEmpty(); }) &&
           IpAddressEdit::ParseAddress(text, &address);
}

// Why text of digits and dots can never become an address however it goes on, as its box
// says it; empty when it still can.
QString WhatIsWrong(const QString& text) {
    const QStringList fields = text.split('.');
    if (fields.size() > 4) return IpAddressEdit::NotAnAddressText(text);
    for (const QString& field : fields) {
        // More than three digits first: toInt cannot read every such number.
        if (field.size() > kMaxFieldDigits || (!field.isEmpty() && field.toInt() > kMaxFieldValue))
            return IpAddressEdit::RefusalText(field);
    }
    return QString();
}

// Takes digits and dots, however many; refuses any other character, and writes the text it
// refused to refused, for the edit to say so.
class CIpAddressValidator : public QValidator {
public:
    CIpAddressValidator(QObject* parent, QString& refused)
        : QValidator(parent), m_refused(refused) {}

    State validate(QString& input, int& position) const override {
        // Blanks around the address are dropped, and only they: one inside it is refused.
        int trimmedPosition = position;
        const QString trimmed = TrimAround(input, trimmedPosition);
        // Digits of other scripts are refused too: the address would read them as 0.
        if (!std::all_of(trimmed.begin(), trimmed.end(), IsDigitOrDot)) {
            m_refused = input;
            return Invalid;
        }
        if (trimmed != input) {
            input = trimmed;
            position = trimmedPosition;
        }
        return IsWholeAddress(input) ? Acceptable : Intermediate;
    }

private:
    QString& m_refused;
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent) {
    // No length limit: it would cut a paste, or drop a key, without a word.
    setValidator(new CIpAddressValidator(this, m_refusedText));
}

QString IpAddressEdit::RefusalText(const QString& number) {
    return tr("%1 is too large for an address: each of its four numbers is between 0 and 255.")
        .arg(Quoted(number));
}

QString IpAddressEdit::NotAnAddressText(const QString& text) {
    return tr("\"%1\" is not an address: an address is four numbers from 0 to 255, separated by "
              "dots.")
        .arg(Quoted(text));
}

QString IpAddressEdit::RefusalCaption() { return tr("Invalid Entry"); }

QString IpAddressEdit::MissingNumbersText() {
    return tr("Please enter all four numbers of the address, each between 0 and 255.");
}

QString IpAddressEdit::Fault() const {
    if (IsComplete()) return QString();
    const QString why = WhatIsWrong(text().trimmed());
    return why.isEmpty() ? MissingNumbersText() : why;
}

void IpAddressEdit::SayFault() {
    const QString why = Fault();
    if (!why.isEmpty()) Say(why);
}

void IpAddressEdit::Say(const QString& why) {
    const QString text = m_fieldName.isEmpty() ? why : tr("%1: %2").arg(m_fieldName, why);
    GuiServices::Prompts().MessageBox(this, text, RefusalCaption(), PromptIcon::Warning,
                                      PromptButtons::Ok);
}

bool IpAddressEdit::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonRelease:  // the selection's paste (middle button)
        case QEvent::Drop: break;
        default: return QLineEdit::event(event);
    }
    const QString before = text();
    m_refusedText.clear();
    const bool handled = QLineEdit::event(event);
    SayWhatIsWrong(before);
    return handled;
}

void IpAddressEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_refusedText.clear();
    // Connected after the menu's own connections, so these run once the action (a paste, an
    // undo) has changed the text.
    for (QAction* action : menu->actions())
        connect(action, &QAction::triggered, this,
                [this, before = text()] { SayWhatIsWrong(before); });
    menu->popup(event->globalPos());
}

void IpAddressEdit::SayWhatIsWrong(const QString& before) {
    QString why;
    if (!m_refusedText.isEmpty())
        why = NotAnAddressText(std::exchange(m_refusedText, QString()));
    else if (WhatIsWrong(before).isEmpty())
        why = WhatIsWrong(text());
    if (!why.isEmpty()) Say(why);
}

bool IpAddressEdit::IsComplete() const { return IsWholeAddress(text()); }

bool IpAddressEdit::ParseAddress(const QString& text, uint32_t* address) {
    const QStringList fields = text.trimmed().split('.');
    if (fields.size() > 4) return false;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const QString field = i < fields.size() ? fields[i].trimmed() : QString();
        if (field.size() > kMaxFieldDigits ||
            !std::all_of(field.begin(), field.end(), IsAsciiDigit))
            return false;
        const int number = field.isEmpty() ? 0 : field.toInt();
        if (number > kMaxFieldValue) return false;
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
