#pragma once
// An IPv4 address field: four numbers 0-255 of ASCII digits separated by dots. The address is read
// and set as a 32-bit number, the first field in the highest byte; blank fields read as 0.
//
// A keystroke (or a paste) that would make a number greater than 255 is refused, and a box
// says so at once and names the range: the keys typed on go to the box, not on into a field
// that no longer shows what was typed.

#include <QLineEdit>
#include <cstdint>

class IpAddressEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // The box of a refused number (the number that would have been).
    static QString RefusalText(const QString& number);
    static QString RefusalCaption();

    // The address; fields left blank count as 0 (so a blank edit gives 0.0.0.0).
    uint32_t GetAddress() const;
    void SetAddress(uint32_t address);
    // Empties every field.
    void ClearAddress() { clear(); }
    bool IsBlank() const { return text().trimmed().isEmpty(); }
    // Whether all four numbers are there (a blank or a missing one would read as 0).
    bool IsComplete() const;

    // The number of a text of up to four dot-separated fields, or false when a field is not
    // a number 0-255 (blank fields are 0).
    static bool ParseAddress(const QString& text, uint32_t* address);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The number the validator last refused for being greater than 255; empty when none.
    QString m_refusedNumber;
};
