#pragma once
// An IPv4 address field: four numbers 0-255 of ASCII digits separated by dots. The address is read
// and set as a 32-bit number, the first field in the highest byte; blank fields read as 0.
//
// The field never cuts what is typed or pasted, so it never shows another address than the one
// meant. Digits and dots are kept as they come; the moment they stop making an address (a
// number above 255 or of four digits, a fifth number) a box says why, at once, so the keys
// typed on go to the box, and the text stays for the administrator to mend (IsComplete is
// false until then). Any other character is refused whole, with the same kind of box. Blanks
// and line breaks around the address (as a copy from a terminal or a log brings) are dropped.
// A field given its name says it in its boxes.

#include <QLineEdit>
#include <cstdint>

class IpAddressEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // The box of a number too large for an address (the number as typed).
    static QString RefusalText(const QString& number);
    // The box of a text that cannot become an address (more than four numbers, or other
    // characters than digits and dots).
    static QString NotAnAddressText(const QString& text);
    static QString RefusalCaption();
    // The box of an address with a number missing (or none at all).
    static QString MissingNumbersText();

    // The name the field's boxes give it ("IP From"); none by default.
    void SetFieldName(const QString& name) { m_fieldName = name; }
    // Why the text is not a whole address, in the words of the field's box (a number too
    // large, more than four, or one missing); empty when it is whole.
    QString Fault() const;
    // Says Fault in the field's box, the one a refused key brings; nothing when it is whole.
    void SayFault();

    // The address; fields left blank count as 0 (so a blank edit gives 0.0.0.0), and a text
    // that is no address reads 0.
    uint32_t GetAddress() const;
    void SetAddress(uint32_t address);
    // Empties every field.
    void ClearAddress() { clear(); }
    bool IsBlank() const { return text().trimmed().isEmpty(); }
    // Whether all four numbers are there and each is 0-255 (a blank or a missing one would
    // read as 0).
    bool IsComplete() const;

    // The number of a text of up to four dot-separated fields, or false when a field is not
    // a number 0-255 (blank fields are 0).
    static bool ParseAddress(const QString& text, uint32_t* address);

protected:
    // Every edit the administrator makes arrives as an event (keys, the paste keys, the
    // middle button's paste, a drop, an input method): its refusal is said once it is done.
    bool event(QEvent* event) override;
    // The menu's Paste runs after the menu's event has ended.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Says in a box what the edit that changed before into the text now made wrong, or what
    // the validator refused meanwhile; nothing when the text was wrong before already.
    void SayWhatIsWrong(const QString& before);
    // The refusal's box: why, after the field's name.
    void Say(const QString& why);

    // The text the validator last refused; empty when none.
    QString m_refusedText;
    QString m_fieldName;
};
